// The emulated printer's reading of a firmware transfer out of its raw bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FirmwareReceiver.h"

namespace {

using tarn::emu::FirmwareLayout;
using tarn::emu::detail::FirmwareReceiver;
using Bytes = std::vector<uint8_t>;

// A unit is a 15-byte header (four lead bytes, the flag, a big-endian 32-bit length, four zeros,
// kind and sub) followed by length bytes of 0x77. The lead is 1B 23 6D 00 when first is set and 9s
// otherwise, so a reader can find the later units just by counting lengths.
Bytes unit(uint8_t kind, uint8_t sub, uint32_t length, uint8_t flag = 0, bool first = false) {
  Bytes b = first ? Bytes{0x1B, 0x23, 0x6D, 0x00} : Bytes{9, 9, 9, 9};
  b.push_back(flag);
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(length >> shift));
  b.insert(b.end(), {0, 0, 0, 0, kind, sub});
  b.resize(b.size() + length, 0x77);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FirmwareReceiver, CutsSectionsAndTrailerBlocksFromTheSignatureOn) {
  // A's second header is its 47-byte trailer block; the E group's FF
  // header is the trailer of E1.
  const Bytes transfer = cat({unit(0x20, 0, 30, 0, true), unit(0x20, 0, 32), unit(0x30, 1, 5), unit(0x50, 0, 3),
                              unit(0x50, 0, 32, 0xFF), unit(0x51, 0, 2)});
  // The 1B 23 ahead of the transfer is a false start: matching has to begin anew at the next 1B,
  // and the nine bytes before it do not count in bytes().
  const Bytes stream = cat({{'K', 'V', 'L', 1, 0, 2, 'x', 0x1B, 0x23}, transfer});
  FirmwareReceiver r(FirmwareLayout::Sectioned);
  for (uint8_t b : stream)  // one byte at a time, the signature split too
    r.feed(&b, 1, 0, UINT64_MAX);
  EXPECT_EQ(r.bytes(), transfer.size());
  const auto& s = r.sections();
  ASSERT_EQ(s.size(), 6u);
  // Sizes include the header: 15 + 30 = 45, 15 + 32 = 47 for both trailers.
  const std::vector<std::pair<bool, size_t>> shape = {{false, 45}, {true, 47}, {false, 20},
                                                      {false, 18}, {true, 47}, {false, 17}};
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].trailer, shape[i].first) << i;
    EXPECT_EQ(s[i].bytes.size(), shape[i].second) << i;
    EXPECT_TRUE(s[i].complete) << i;
  }
  EXPECT_EQ(Bytes(s[0].bytes.begin(), s[0].bytes.begin() + 4), (Bytes{0x1B, 0x23, 0x6D, 0x00}));
}

TEST(FirmwareReceiver, ThreeSectionLayoutKnowsNoTrailersAndALimitStopsTheTaking) {
  // The units are 25 bytes long, so a limit of 40 takes the first whole and 15 bytes of the
  // second; the third is not begun.
  const Bytes transfer = cat({unit(0x20, 0, 10, 0x40, true), unit(0x20, 0, 10), unit(0x20, 0, 10)});
  FirmwareReceiver r(FirmwareLayout::ThreeSection);
  EXPECT_EQ(r.feed(transfer.data(), transfer.size(), 5, 40), 40u);
  EXPECT_EQ(r.bytes(), 40u);
  ASSERT_EQ(r.sections().size(), 2u);
  EXPECT_TRUE(r.sections()[0].complete);
  EXPECT_FALSE(r.sections()[1].complete);
  EXPECT_FALSE(r.sections()[1].trailer);
  ASSERT_EQ(r.bursts().size(), 1u);
  EXPECT_EQ(r.bursts()[0].atMs, 5);
  EXPECT_EQ(r.bursts()[0].size, 40u);
}

}  // namespace
