// Where the answer forms find their answer in some bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Harness.h"

namespace tarn::answer::test {
namespace {

using namespace std::string_view_literals;

// One row of the table: `find` searches `bytes` from index `from`. The expected Match is written
// as begin, end (one past the last byte) and whether the answer is whole; nullopt means not even a
// beginning was found.
struct FormCase {
  const char* name;
  Form form;
  std::string_view bytes;
  size_t from;
  std::optional<Match> found;
};

// Rows with a zero byte use the sv suffix, because a plain literal would be cut at its first zero.
// In "xx_KL-LAB\0yy" the marker is at 2 and the zero at 9, so the match is 2 to 10 and "yy" stays
// outside.
const FormCase kFormCases[] = {
    {"QuietEndedTakesWhateverCameAndIsNeverWhole", Form::quietEnded(), "@\x03[>", 1, Match{1, 4, false}},
    {"QuietEndedFindsNothingInNothing", Form::quietEnded(), "ab", 2, std::nullopt},
    {"CountWholeReadIsBegunUntilItsCountCame", Form::countWholeRead(6), "\x01\x02\x03", 0, Match{0, 3, false}},
    {"CountWholeReadTakesTheRestOfTheCompletingRead", Form::countWholeRead(6), "\x01\x02\x03\x04\x05\x06\x07\x08", 0,
     Match{0, 8, true}},
    {"MarkedTextLeavesTheBytesBeforeItsMarker", Form::markedText(bytes("_")), "xx_KL-LAB\0yy"sv, 0, Match{2, 10, true}},
    {"MarkedTextWithoutItsZeroIsBegun", Form::markedText(bytes("_")), "x_KL-LAB", 0, Match{1, 8, false}},
    {"MarkedTextTakesItsMarkersBytesInOrder", Form::markedText(bytes("~M")), "a~bM12\0"sv, 0, Match{1, 7, true}},
    {"MarkedTextHalfAMarkerIsBegun", Form::markedText(bytes("~M")), "a~b", 0, Match{1, 3, false}},
    {"MarkedTextWithoutItsMarkersFirstByteIsNotThere", Form::markedText(bytes("~M")), "abM\0"sv, 0, std::nullopt},
    {"MarkedTextWithNoMarkerIsTextUpToZero", Form::markedText({}), "ab\0c"sv, 0, Match{0, 3, true}},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the object's raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormFinds : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormFinds, ItsAnswer) {
  const auto& c = GetParam();
  const Bytes b = bytes(c.bytes);
  EXPECT_EQ(c.form.find(b, c.from), c.found);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FormFinds, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tests that use a default Harness instead show what happens without these settings.
Bounds exportBounds() {
  Bounds b;
  b.quietEndsWait = std::chrono::milliseconds(300);
  b.stale = std::chrono::milliseconds(500);
  b.holdWhileWaiting = false;
  return b;
}

TEST(MatcherQuietEndsWait, ABegunAnswerIsWhatCameOnceTheDeviceFellQuiet) {
  struct Script {
    const char* name;
    Form form;
    const char* decisions;
  };
  const Script scripts[] = {
      {"no end of its own", Form::quietEnded(), "a1[@\\x03[>\\x0A\\x5C] app[zz]"},
      {"a line cut before its CR", Form::line(), "a1[@\\x03[>\\x0A\\x5C] app[zz]"},
  };
  for (const auto& s : scripts) {
    Harness h(exportBounds());
    h.ask(s.form);
    h.in("@\x03[>");
    h.after(std::chrono::milliseconds(299));
    // Bytes within the gap go on the same answer.
    h.in("\x0A\\");
    // This makes 598 ms since the first read but 299 since the second. The request still waits
    // only because each read starts the 300 ms gap anew.
    h.after(std::chrono::milliseconds(299));
    EXPECT_EQ(h.m.state(1), State::Waiting) << s.name;
    h.after(std::chrono::milliseconds(1));
    h.in("zz");
    EXPECT_EQ(h.log, s.decisions) << s.name;
  }
}

TEST(MatcherQuietEndsWait, WithoutTheBoundARequestWaitsForItsWholeAnswer) {
  Harness h;
  h.ask(Form::line());
  h.in("V1.2");
  // No gap is set here, so five silent seconds leave "V1.2" begun and the CR can still complete
  // it.
  h.after(std::chrono::seconds(5));
  h.in("3\r");
  EXPECT_EQ(h.log, "a1[V1.23\\x0D]");
}

TEST(MatcherQuietEndsWait, NothingCameNothingEnds) {
  Harness h(exportBounds());
  h.ask(Form::quietEnded());
  // Both the 300 ms gap and the 500 ms stale bound pass, yet a request with no byte received keeps
  // waiting.
  h.after(std::chrono::seconds(5));
  EXPECT_EQ(h.m.state(1), State::Waiting);
  EXPECT_EQ(h.log, "");
}

TEST(MatcherQuietEndsWait, AnOlderRequestsBegunAnswerEndsFirstAndTheNextTakesWhatFollows) {
  Harness h(exportBounds());
  h.ask(Form::quietEnded());
  h.ask(Form::markedText(bytes("_")));
  h.in("LIST");
  // Entry 1 must be finished here, or its form, which takes whatever comes, would also swallow
  // "x_FW".
  h.after(std::chrono::milliseconds(300));
  h.in("x_FW\0"sv);
  EXPECT_EQ(h.log, "a1[LIST] app[x] a2[_FW\\x00]");
}

TEST(MatcherQuietEndsWait, AnAnswerTheLinkCutBeforeTheGapIsNoAnswer) {
  Harness h(exportBounds());
  h.ask(Form::line());
  h.in("KL-LAB");
  h.after(std::chrono::milliseconds(1));
  h.m.linkEnded(std::nullopt, h.now);
  // The matcher was called directly, so its decisions have to be fetched into the log by hand.
  h.collect();
  h.after(std::chrono::seconds(1));
  EXPECT_EQ(h.m.state(1), State::Ended);
  // What came of it was cut: neither an answer nor the application's.
  EXPECT_EQ(h.log, "wait1:ended end1:ended drop[KL-LAB]");
}

// "scan" holds no marker byte, so it cannot belong to the request; only the hold setting decides
// when it is passed on.
TEST(MatcherHoldWhileWaiting, OffTheApplicationsBytesGoAtOnceWhileARequestWaits) {
  Harness held;
  held.ask(Form::markedText(bytes("_")));
  held.in("scan");
  EXPECT_EQ(held.log, "");
  Harness atOnce(exportBounds());
  atOnce.ask(Form::markedText(bytes("_")));
  atOnce.in("scan");
  EXPECT_EQ(atOnce.log, "app[scan]");
}

TEST(MatcherCountWholeRead, TakesWhatCameWithItsLastByteInThatRead) {
  Harness h(exportBounds());
  h.ask(Form::countWholeRead(6));
  h.in("\x01\x02\x03");
  // The sixth byte arrives in the middle of this read, and the two bytes after it still belong to
  // the answer.
  h.in("\x04\x05\x06\x07\x08");
  h.in("zz");
  EXPECT_EQ(h.log, "a1[\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08] app[zz]");
}

}  // namespace
}  // namespace tarn::answer::test
