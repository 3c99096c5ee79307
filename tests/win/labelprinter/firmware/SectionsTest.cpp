// Splitting firmware files into their slots, and the chunked send loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures.h"
#include "tarn/labelprinter/FirmwareDownload.h"
#include "tarn/labelprinter/FirmwareSections.h"
#include "tarn/platform/clock.h"

namespace {

using namespace tarn::labelprinter;
using namespace fwtest;

TEST(FirmwareSections, SectionedFileSortsIntoSlotsInSendingOrder) {
  const Bytes file = readFixture("sectioned.fls");
  const auto units = readUnits("sectioned.fls");
  ASSERT_EQ(units.size(), 11u);
  FirmwarePlan plan;
  ASSERT_EQ(scanFirmware(file.data(), file.size(), FirmwareLayout::Sectioned, plan), FirmwareScanResult::Ok);
  std::vector<Unit> got;
  // Flattens the plan into the order of sending: each slot's section, directly followed by its
  // trailer if it has one. The .units file lists the units in that same order, so both lists can
  // be compared by index.
  for (const FirmwareSlot& slot : plan.slots) {
    ASSERT_TRUE(slot.filled);
    got.push_back({file[slot.section.offset + 13], file[slot.section.offset + 14], file[slot.section.offset + 4],
                   slot.section.offset, slot.section.size, false});
    if (slot.hasTrailer)
      got.push_back({file[slot.trailer.offset + 13], file[slot.trailer.offset + 14], file[slot.trailer.offset + 4],
                     slot.trailer.offset, slot.trailer.size, true});
  }
  // The counts have to agree before the loop below indexes both lists.
  ASSERT_EQ(got.size(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(got[i].offset, units[i].offset) << "unit " << i;
    EXPECT_EQ(got[i].size, units[i].size) << "unit " << i;
    EXPECT_EQ(got[i].trailer, units[i].trailer) << "unit " << i;
  }
  EXPECT_FALSE(plan.noPauses);
}

TEST(FirmwareSections, ThreeSectionFileTakesThemInFileOrder) {
  // Both files must give the same kind of plan; they differ in the noPauses flag, which is
  // expected for the second name alone.
  for (const std::string name : {"three.fls", "three_nopause.fls"}) {
    const Bytes file = readFixture(name);
    const auto units = readUnits(name);
    FirmwarePlan plan;
    ASSERT_EQ(scanFirmware(file.data(), file.size(), FirmwareLayout::ThreeSection, plan), FirmwareScanResult::Ok);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(plan.slots[i].section.offset, units[i].offset) << name << " " << i;
      EXPECT_EQ(plan.slots[i].section.size, units[i].size) << name << " " << i;
    }
    // This layout fills the first three slots and leaves this one empty, whereas the sectioned
    // file above fills every slot.
    EXPECT_FALSE(plan.slots[kSlotD].filled);
    EXPECT_EQ(plan.noPauses, name == "three_nopause.fls");
  }
}

TEST(FirmwareSections, BrokenFilesAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* name;
    FirmwareLayout layout;
    FirmwareScanResult want;
  };
  const Case cases[] = {
      {"lying_length.fls", FirmwareLayout::Sectioned, FirmwareScanResult::SectionPastEnd},
      {"lying_length.fls", FirmwareLayout::ThreeSection, FirmwareScanResult::SectionPastEnd},
      {"truncated.fls", FirmwareLayout::Sectioned, FirmwareScanResult::TrailerPastEnd},
      {"fifth_group.fls", FirmwareLayout::Sectioned, FirmwareScanResult::FifthGroup},
      {"many_headers.fls", FirmwareLayout::Sectioned, FirmwareScanResult::TooManyHeaders},
      {"continuation_first.fls", FirmwareLayout::Sectioned, FirmwareScanResult::ContinuationFirst},
      {"two_sections.fls", FirmwareLayout::ThreeSection, FirmwareScanResult::HeaderPastEnd},
  };
  for (const auto& c : cases) {
    // An exact-size copy, so a read past the end shows under the sanitizers.
    const Bytes file = readFixture(c.name);
    // readFixture gives empty bytes for a missing file. Without this check that would look like a
    // wrong scan result.
    ASSERT_FALSE(file.empty()) << c.name;
    FirmwarePlan plan;
    EXPECT_EQ(scanFirmware(file.data(), file.size(), c.layout, plan), c.want) << c.name;
  }
  // Every prefix of a good file is either fine or refused, never read past.
  const Bytes file = readFixture("sectioned.fls");
  // Steps through the lengths 0, 7, 14 and so on, stopping short of the whole file. Each prefix is
  // copied to a vector of its own so that its end is the end of the allocation.
  for (size_t n = 0; n < file.size(); n += 7) {
    const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(n));
    FirmwarePlan plan;
    // The results are left unchecked because a cut may or may not leave a valid file. What counts
    // is that both layouts stay inside the prefix, which a sanitizer build shows.
    scanFirmware(prefix.data(), prefix.size(), FirmwareLayout::Sectioned, plan);
    scanFirmware(prefix.data(), prefix.size(), FirmwareLayout::ThreeSection, plan);
  }
  // A signature without one whole header is no firmware rather than an empty one.
  FirmwarePlan plan;
  // 14 bytes hold the signature but end just before index 14, the highest header byte that the
  // first test reads from a section.
  EXPECT_EQ(scanFirmware(file.data(), 14, FirmwareLayout::Sectioned, plan), FirmwareScanResult::TooShort);
}

TEST(FirmwareSections, SignatureIsTheFirstFourBytes) {
  const Bytes good = readFixture("sectioned.fls");
  const Bytes bad = readFixture("nosig.fls");
  EXPECT_TRUE(hasFirmwareSignature(good.data(), good.size()));
  EXPECT_FALSE(hasFirmwareSignature(bad.data(), bad.size()));
  // Three bytes of a good file match as far as they go, yet must be refused: the length has to be
  // checked before the four bytes are compared.
  EXPECT_FALSE(hasFirmwareSignature(good.data(), 3));
}

// The pauses asked of the sleep seam, taken in no time.
struct SleepLog {
  // Static because the seam takes a plain function with a context pointer; ctx is the SleepLog
  // given in ops.
  static void sleep(void* ctx, int64_t ms) { static_cast<SleepLog*>(ctx)->pauses.push_back(ms); }
  // Hands out a pointer to the member ops, which is already initialised when the constructor body
  // runs. The object must stay where it is while installed: a copy would still log to the
  // original, and its destructor would take the seam away.
  SleepLog() { tarn::platform::setSleepOps(&ops); }
  // Null removes this log again, so later tests don't call into a dead object.
  ~SleepLog() { tarn::platform::setSleepOps(nullptr); }
  std::vector<int64_t> pauses;
  tarn::platform::SleepOps ops{&SleepLog::sleep, this};
};

TEST(FirmwareChunks, PausesFollowEveryWriteAndTheEnd) {
  SleepLog log;
  const Bytes data(10, 0x11);
  std::vector<int32_t> asked;
  // The second write takes only part of its chunk; the next one goes on from there.
  const auto write = [&](const uint8_t*, int32_t n) {
    // The size is recorded before the return value is chosen, so asked.size() is 2 during the
    // second call.
    asked.push_back(n);
    return asked.size() == 2 ? 1 : n;
  };
  // Trace for 10 bytes in chunks of 4: the first write takes 4 and leaves 6, the second takes 1
  // and leaves 5, the third takes 4 and leaves 1, the fourth is asked for that 1. Four pauses of
  // 25 follow, then the final 1000.
  EXPECT_EQ(sendInChunks(data.data(), data.size(), 4, 25, 1000, write), 10u);
  EXPECT_EQ(asked, (std::vector<int32_t>{4, 4, 4, 1}));
  EXPECT_EQ(log.pauses, (std::vector<int64_t>{25, 25, 25, 25, 1000}));

  log.pauses.clear();
  EXPECT_EQ(sendInChunks(data.data(), 0, 4, 25, 10000, write), 0u);
  EXPECT_EQ(log.pauses, (std::vector<int64_t>{10000})) << "the final pause also without data";
}

TEST(FirmwareChunks, TheTwoHundredFirstWriteInARowThatTakesNothingEndsTheSend) {
  SleepLog log;
  const Bytes data(100, 0x11);
  int calls = 0;
  // 199 empty writes, one that takes 10 bytes, then nothing any more.
  const auto write = [&](const uint8_t*, int32_t n) {
    ++calls;
    // The chunk asked for is 64 bytes, so call 200 takes 10 and sets the count of empty writes
    // back to zero.
    return calls == 200 ? std::min(n, 10) : 0;
  };
  EXPECT_EQ(sendInChunks(data.data(), data.size(), 64, 5, 7, write), 10u);
  // Calls 1 to 199 take nothing and stay under the limit, call 200 takes 10 bytes, and the next
  // 201 empty writes end the send, 401 calls in all.
  EXPECT_EQ(calls, 200 + 201) << "the count starts again after a write that took bytes";
  // 400 of the 401 calls are followed by the pause of 5, and the final pause of 7 makes up the
  // number. The final pause is thus taken even when the send gives up with data left.
  ASSERT_EQ(log.pauses.size(), size_t(calls - 1 + 1)) << "no pause after the write that ends the send";
  EXPECT_EQ(log.pauses.back(), 7);
}

}  // namespace
