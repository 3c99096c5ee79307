// The answer forms every request of the controller libraries reads its
// answer by, fed as a link may cut the answer.
#include "tarn/core/AnswerForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarn::exchange::AnswerForm;

// Feeds AnswerForm byte pieces and checks how many bytes take() consumes, what it stores, and
// whether the answer is whole or its end seen. A table runs the line, count, zero-ended and open
// forms with answers cut at awkward places; each row works on a copy of its form, since take()
// advances the form's state. Two further tests cover the storage cap and carrying a half-read form
// through record() and fromRecord().
struct Case {
  const char* name;
  AnswerForm form;
  std::vector<std::string> pieces;
  std::vector<size_t> taken;  // of each piece
  std::string kept;
  bool whole;
  bool endSeen;
};

const uint8_t kModelMarker[] = {0x50, 0x00, 0x5F};

// The length is explicit because these texts contain zero bytes, at which a std::string built from
// the pointer alone would stop.
std::string z(const char* s, size_t n) { return std::string(s, n); }

TEST(AnswerForm, EachFormEndsWhereItsAnswerEnds) {
  const Case cases[] = {
      {"line in two pieces", AnswerForm::line(), {"LP-MO", "DEL\r\nV9"}, {5, 5}, "LP-MODEL\r\n", true, true},
      {"CR and LF apart", AnswerForm::line(), {"V9.87\r", "\n^"}, {6, 1}, "V9.87\r\n", true, true},
      {"CR alone, then another answer", AnswerForm::line(), {"V1\r", "^"}, {3, 0}, "V1\r", true, true},
      {"CR last: all but a possible LF", AnswerForm::line(), {"V1\r"}, {3}, "V1\r", false, true},
      {"no line end yet", AnswerForm::line(), {"V1.23 build 7"}, {13}, "V1.23 build 7", false, false},
      {"status byte by byte", AnswerForm::count(2), {z("\0", 1), " \r\n"}, {1, 1}, z("\0 ", 2), true, true},
      {"status short", AnswerForm::count(2), {" "}, {1}, " ", false, false},
      {"hub reply takes its frame",
       AnswerForm::count(6, true),
       {"E\x05\x5B>\x0A\\\x01"},
       {7},
       "E\x05\x5B>\x0A\\\x01",
       true,
       true},
      {"hub reply over two frames",
       AnswerForm::count(8, true),
       {z("\x0D\x05\0", 3), z("\x03\0\0\x02\x01", 5)},
       {3, 5},
       z("\x0D\x05\0\x03\0\0\x02\x01", 8),
       true,
       true},
      {"marker, text, zero",
       AnswerForm::zeroEnded(kModelMarker, 3),
       {z("xP\0", 3), z("_AB\0tail", 8)},
       {3, 4},
       z("P\0_AB\0", 6),
       true,
       true},
      {"open answer", AnswerForm::open(), {"@\x03[>", "\x0A\\"}, {4, 2}, "@\x03[>\x0A\\", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerForm form = c.form;
    std::vector<size_t> taken;
    std::vector<uint8_t> kept;
    for (const auto& p : c.pieces)
      taken.push_back(form.take(reinterpret_cast<const uint8_t*>(p.data()), p.size(), &kept, 64));
    // A count below the piece's size leaves the rest to the next reader: of "DEL\r\nV9" 5 bytes
    // are taken and "V9" is not.
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), c.kept);
    EXPECT_EQ(form.whole(), c.whole);
    EXPECT_EQ(form.endSeen(), c.endSeen);
  }
}

TEST(AnswerForm, KeepsToItsCapAndAZeroEndedAnswerKeepsItsZero) {
  std::vector<uint8_t> kept;
  auto form = AnswerForm::zeroEnded(kModelMarker + 2, 1);
  const std::string reply = "_" + std::string(100, 'A') + std::string(1, '\0');
  // All 102 bytes (marker, 100 letters, zero) are consumed though the cap is 63; the closing zero
  // is stored beyond the cap, which makes 64.
  EXPECT_EQ(form.take(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), &kept, 63), reply.size());
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.back(), 0);
  EXPECT_TRUE(form.whole());
}

// An answer handed to another library of the process as its record goes on
// where it stood.
TEST(AnswerForm, ARecordGoesOnWhereTheAnswerStood) {
  const auto feed = [](AnswerForm& form, const std::string& s) {
    return form.take(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  AnswerForm line = AnswerForm::line();
  feed(line, "V1.2\r");
  AnswerForm count = AnswerForm::count(5);
  feed(count, "ab");
  AnswerForm zero = AnswerForm::zeroEnded(kModelMarker, 3);
  feed(zero, z("P\0", 2));
  for (auto* form : {&line, &count, &zero}) {
    // Each form is partway here: the line has its CR, the count 2 of 5 bytes, the zero-ended form
    // 2 of 3 marker bytes. The rebuilt form has to ask for the remainder only.
    const auto record = form->record();
    auto back = AnswerForm::fromRecord(record.data(), record.size());
    ASSERT_TRUE(back.has_value());
    *form = *back;
  }
  EXPECT_EQ(feed(line, "\n^"), 1u);
  EXPECT_TRUE(line.whole());
  // Three more bytes complete the count of 5; a form that had lost its progress would take all
  // five offered.
  EXPECT_EQ(feed(count, "cdefg"), 3u);
  EXPECT_TRUE(count.whole());
  // The "x" between the second and third marker bytes is passed over without restarting the match.
  EXPECT_EQ(feed(zero, z("x_T\0", 4)), 4u);
  EXPECT_TRUE(zero.whole());

  // Bytes that are no record, and an empty record, give no form at all rather than a fresh one.
  const uint8_t junk[] = {9, 9, 9};
  EXPECT_FALSE(AnswerForm::fromRecord(junk, sizeof junk).has_value());
  EXPECT_FALSE(AnswerForm::fromRecord(nullptr, 0).has_value());
}

}  // namespace
