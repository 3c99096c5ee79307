// The answer matcher's rules, one case each: a script of what the link
// layer tells it, and the decisions it must give, in order (Harness.h
// explains the notation).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "Harness.h"

namespace tarn::answer::test {
namespace {

using namespace std::string_view_literals;

// Only jobEnd is set, so the other bounds keep their defaults. The cases that set the jobEnd flag
// run with these bounds; the rest run with plain Bounds{}.
Bounds receiptBounds() {
  Bounds b;
  b.jobEnd = Form::endOfJobMarker();
  return b;
}

// One row of the table. The script drives a fresh Harness, and the harness log afterwards must
// equal decisions as a whole, so an extra, missing or reordered decision fails the case.
struct Case {
  const char* name;
  bool jobEnd;  // the receipt printer's end-of-job marker is watched
  std::function<void(Harness&)> script;
  const char* decisions;
};

// Numbers in the decisions are entry ids in the order the script adds them: a2 is the answer of
// the second entry, and a0 or job0 belongs to no entry. Literals holding a NUL need the sv suffix,
// since a plain C string would end at the first NUL; "_FW\0"sv is four bytes long.
const Case kCases[] = {
    {"AnswersInOrderGoToTheirRequests", false,
     [](Harness& h) {
       h.ask(Form::identification());
       h.ask(Form::block());
       // The literal is split because \0 directly before 7 would be read as the octal escape \07,
       // which would lose both the NUL and the digit.
       h.in(
           "_FW1\0"
           "7ab\0"sv);
     },
     "a1[_FW1\\x00] a2[7ab\\x00]"},
    {"BytesNoEntryTakesAreTheApplications", false, [](Harness& h) { h.in("xy"); }, "app[xy]"},
    {"AnAnswerInPiecesWaitsForItsRest", false,
     [](Harness& h) {
       h.ask(Form::identification());
       h.in("_F");
       // The first piece has begun the answer but lacks the closing NUL, so nothing is logged
       // until this second piece ends it, and both come out joined.
       h.in("W\0"sv);
     },
     "a1[_FW\\x00]"},
    {"AnEmptyIdentificationAnswersAtOnce", false,
     [](Harness& h) {
       h.ask(Form::identification());
       h.in("_\0"sv);
     },
     "a1[_\\x00]"},
    {"BytesInsideABegunAnswerAreThatAnswers", false,
     [](Harness& h) {
       h.ask(Form::block());
       h.ask(Form::realtimeStatus());
       h.in("7");
       // A status request is pending too, but the 7 has already begun the block, so both 0x12
       // bytes count as block data and entry 2 gets nothing.
       h.in("\x12\x12\0"sv);
     },
     "a1[7\\x12\\x12\\x00]"},
    {"AFollowerByteGoesWithItsAnswer", false,
     [](Harness& h) {
       // The line ends at the carriage return. The 0x0A given here as its follower is then
       // swallowed (f in the log) instead of reaching the application in front of xy.
       h.ask(Form::line(), std::nullopt, 0x0A);
       h.in("OK\r\nxy");
     },
     "a1[OK\\x0D] f app[xy]"},
    {"ALateAnswerIsTakenSilentlyWithinTheStaleBound", false,
     [](Harness& h) {
       h.giveUp(h.ask(Form::identification()));
       // 2 s is inside the stale bound, so the late answer still goes to the entry that gave up
       // and the application never sees it.
       h.after(2s);
       h.in("_FW\0"sv);
     },
     "wait1:owed a1[_FW\\x00]"},
    {"AnOwedAnswerExpiresAfterTheStaleBound", false,
     [](Harness& h) {
       h.giveUp(h.ask(Form::identification()));
       // 11 s is past the stale bound. The entry expires first, so the same bytes now belong to
       // the application.
       h.after(11s);
       h.in("_FW\0"sv);
     },
     "wait1:owed end1:expired app[_FW\\x00]"},
    {"AStaleEntryTakesOnlyAnAnswerBeforeTheNextOnes", false,
     [](Harness& h) {
       h.giveUp(h.ask(Form::identification()));
       // Settling makes the abandoned entry stale. The next answer therefore goes to the newer
       // entry 2, and only the one after it goes to entry 1.
       h.settle();
       h.ask(Form::identification());
       h.in("_B\0"sv);
       h.in("_X\0"sv);
     },
     "wait1:owed a2[_B\\x00] a1[_X\\x00]"},
    {"ABegunAnswerNobodyWaitsForIsLetGoWhenTheDeviceFallsQuiet", false,
     [](Harness& h) {
       h.giveUp(h.ask(Form::identification()));
       h.in("_FW");
       // 600 ms of silence is enough to give up on an answer with no closing NUL whose caller has
       // gone. The three bytes are passed on to the application, not dropped.
       h.after(600ms);
     },
     "wait1:owed end1:let go app[_FW]"},
    {"HeldBytesAreReleasedInOrderWhenTheWaitEnds", false,
     [](Harness& h) {
       h.ask(Form::identification());
       // xy cannot start an identification, but it is held while entry 1 waits. Once the answer
       // ends the wait, xy is released ahead of z, which keeps the application's bytes in order.
       h.in("xy_FW\0z"sv);
     },
     "a1[_FW\\x00] rel[xy] app[z]"},
    {"TheCallersHoldKeepsBytesUntilItsEnd", false,
     [](Harness& h) {
       // No entry is waiting here; the hold alone keeps xy back. It runs out after exactly 1 s, so
       // the later z goes straight through.
       h.m.hold(true, h.now + 1s, h.now);
       h.in("xy");
       h.after(1s);
       h.in("z");
     },
     "rel[xy] app[z]"},
    {"AMarkerNoJobTakesIsStillAJobsEndAndNoData", true, [](Harness& h) { h.in("ab_KAVELOR\0cd"sv); },
     "app[ab] a0[_KAVELOR\\x00] job0 app[cd]"},
    {"AJobAnsweredTwiceTellsBothMarkers", true,
     [](Harness& h) {
       h.job();
       h.in("_KAVELOR\0"sv);
       // The job has already ended with the first marker. The second one is still reported as a
       // job end, with id 0, and not as application data.
       h.in("_KAVELOR\0"sv);
     },
     "a1[_KAVELOR\\x00] job1 a0[_KAVELOR\\x00] job0"},
    {"TheMarkerGoesToTheJobBeforeABegunBlockThatWouldEndAtIt", true,
     [](Harness& h) {
       h.ask(Form::block());
       h.job();
       // The marker closes with a NUL, which would also end the block begun by 7ab. The job takes
       // the marker, the block starts afresh with 7c, and 7ab stays held until entry 1's wait is
       // over, so it is logged last.
       h.in("7ab_KAVELOR\0"sv);
       h.in("7c\0"sv);
     },
     "a2[_KAVELOR\\x00] job2 a1[7c\\x00] rel[7ab]"},
    {"AReplyToldByItsLengthKeepsAMarkerInsideIt", true,
     [](Harness& h) {
       h.giveUp(h.ask(Form::lengthFramed({0x02})));
       h.settle();
       h.job();
       // The nine marker bytes lie inside the framed reply, so all thirteen bytes go to entry 1 as
       // one answer and job 2 stays open.
       h.in("\x02\x0A_KAVELOR\0\x90\xFF"sv);
     },
     "wait1:owed a1[\\x02\\x0A_KAVELOR\\x00\\x90\\xFF]"},
    {"ACutRequestsBoundRunsFromWhenItsRestLeft", false,
     [](Harness& h) {
       const Id r = h.add(Kind::Request, Form::identification());
       h.m.cutWithRestKept(r, WrittenAt{1, 0}, false, h.now);
       // The 12 s before the rest is sent exceed the stale bound, yet the entry survives because
       // its bound has not started. It starts at restSent, so the answer 9 s later is in time.
       h.after(12s);
       h.m.restSent(h.now);
       h.after(9s);
       h.in("_FW1\0"sv);
     },
     "wait1:cut, rest pending a1[_FW1\\x00]"},
    {"ACutRequestsAnswerExpiresTheBoundAfterItsRestLeft", false,
     [](Harness& h) {
       const Id r = h.add(Kind::Request, Form::identification());
       h.m.cutWithRestKept(r, WrittenAt{1, 0}, false, h.now);
       h.after(12s);
       h.ask(Form::count(1));  // the next write sends the rest first
       // Counted from the write above, 11 s is past the bound, so entry 1 expires without an
       // answer.
       h.after(11s);
     },
     "wait1:cut, rest pending end1:expired"},
    {"AReaderTakesAnAnswerThatCameBeforeItAsked", false,
     [](Harness& h) {
       // Tells the matcher that the application itself wrote to the device. The answer then goes
       // to the application as usual, and a reader asking 1.5 s later is given the same bytes
       // again.
       h.m.applicationWrites(h.now);
       h.in("_APP\0"sv);
       h.after(1500ms);
       h.add(Kind::Reader, Form::identification());
     },
     "app[_APP\\x00] a1[_APP\\x00]"},
    {"AReaderTakesAnAnswerAnOwedEntryTookAfterTheApplicationWrote", false,
     [](Harness& h) {
       h.giveUp(h.ask(Form::identification()));
       h.m.applicationWrites(h.now);
       // The owed entry takes this answer, so the application gets nothing, but the reader added
       // half a second later still receives a copy.
       h.in("_APP\0"sv);
       h.after(500ms);
       h.add(Kind::Reader, Form::identification());
     },
     "wait1:owed a1[_APP\\x00] a2[_APP\\x00]"},
    {"AReadersAnswerBegunBeforeItAskedEndsInLaterBytes", false,
     [](Harness& h) {
       h.m.applicationWrites(h.now);
       h.in("_AP");
       // _AP has already gone to the application when the reader asks. The reader still gets the
       // whole answer, and the closing bytes are not passed on a second time.
       h.add(Kind::Reader, Form::identification());
       h.in("P\0"sv);
     },
     "app[_AP] a1[_APP\\x00]"},
    {"AMarkerBegunBeforeAPresenceFlapEndsItsJobAfterIt", true,
     [](Harness& h) {
       h.job();
       h.in("_KAVE");
       // Both points are numbered after the reads so far, so the half marker came in before the
       // device went. It is kept across the gap, and LOR completes it for job 1.
       h.m.deviceGone(h.reads + 1, h.now);
       h.m.linkBack(h.reads + 2, h.now);
       h.in("LOR\0"sv);
     },
     "wait1:lost a1[_KAVELOR\\x00] job1"},
    {"ALostConnectionEndsWaitsAndDropsBegunAnswers", false,
     [](Harness& h) {
       h.ask(Form::identification());
       h.in("_F");
       // Ends connection 1 while an answer is half received. The begun bytes are dropped, not
       // released, since their rest cannot come over a new connection.
       h.m.linkEnded(1, h.now);
       h.collect();
     },
     "wait1:ended end1:ended drop[_F]"},
    {"ALostJobsAnswerIsOwedForTheSettleBoundAfterTheLinkIsBack", false,
     [](Harness& h) {
       h.job();
       h.m.linkEnded(1, h.now);
       h.after(5s);
       h.m.linkBack(0, h.now);
       // 600 ms after the link returns is past the settle bound, so the lost job is given up.
       h.after(600ms);
     },
     "wait1:lost end1:expired"},
    {"ARequestNotOutYetOutlivesALostConnection", false,
     [](Harness& h) {
       // add only enters the request; ask would also write it. Not being out yet, it is untouched
       // by the end of connection 1 and is written on connection 2.
       const Id r = h.add(Kind::Request, Form::identification());
       h.m.linkEnded(1, h.now);
       h.connection = 2;
       h.write(r);
       h.in("_FW\0"sv);
     },
     "a1[_FW\\x00]"},
    {"ARequestOutBeforeTheDeviceWentEnds", false,
     [](Harness& h) {
       h.ask(Form::identification());
       h.m.deviceGone(h.reads + 1, h.now);
       h.collect();
     },
     "wait1:ended end1:ended"},
    {"ARequestOutAfterTheListThatDroppedTheDeviceIsOwedWhenJudged", false,
     [](Harness& h) {
       h.in("x");
       h.m.deviceGone(1, h.now);
       // Read 1 came before the device was reported gone, and this request goes out after that
       // report. When handedOn has it judged, it becomes owed instead of ended, so its answer is
       // still taken.
       const Id r = h.ask(Form::identification());
       h.m.handedOn(h.reads, h.now);
       h.in("_FW\0"sv);
       (void)r;
     },
     "app[x] wait1:owed a1[_FW\\x00]"},
    {"AClosedRequestsAnswerIsStillTaken", false,
     [](Harness& h) {
       h.ask(Form::identification());
       h.m.close(h.now);
       h.in("_FW\0"sv);
     },
     "wait1:owed a1[_FW\\x00]"},
    {"ACancelledRequestTakesNothing", false,
     [](Harness& h) {
       const Id r = h.add(Kind::Request, Form::identification());
       // The request was never written, so no answer can be owed. It ends at once, and the bytes
       // that follow are the application's.
       h.m.cancel(r, h.now);
       h.in("_FW\0"sv);
     },
     "wait1:ended end1:ended app[_FW\\x00]"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure;
// without it the parameter would show as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MatcherRules : public ::testing::TestWithParam<Case> {};

TEST_P(MatcherRules, GivesItsDecisions) {
  Harness h(GetParam().jobEnd ? receiptBounds() : Bounds{});
  GetParam().script(h);
  // Picks up decisions still outstanding when the script ends, so scripts need not finish with a
  // collect of their own.
  h.collect();
  EXPECT_EQ(h.log, GetParam().decisions);
}

// The case name becomes the test name unchanged, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MatcherRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatcherTable, EveryRuleLeadsFromALiveStateAndNoneRepeatsAnother) {
  const auto& rules = Matcher::rules();
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_TRUE(live(rules[i].from)) << i;
    for (size_t j = 0; j < i; ++j) {
      // Two rows clash when they share event, state and at least one kind. Overlap alone is
      // allowed: a row for kinds 0011 after one for 0001 still serves 0010, while 0011 after 0111
      // leaves nothing and fails.
      const bool same =
          rules[i].event == rules[j].event && rules[i].from == rules[j].from && (rules[i].kinds & rules[j].kinds) != 0;
      // An earlier row for the same kinds would hide this one.
      EXPECT_FALSE(same && (rules[i].kinds & ~rules[j].kinds) == 0) << i << " after " << j;
    }
  }
}

// These words are part of the table compared with the design notes, so a change here needs the
// same change there. With no default in the switch, compilers can warn about an event left out.
const char* eventName(Matcher::Event e) {
  using E = Matcher::Event;
  switch (e) {
    case E::Written: return "written";
    case E::CutTold: return "cut, caller told";
    case E::CutWaits: return "cut, caller waits";
    case E::RestSent: return "rest sent";
    case E::GiveUp: return "give-up";
    case E::Cancel: return "cancel";
    case E::Settle: return "settle";
    case E::Close: return "close";
    case E::LinkLost: return "link lost";
    case E::LateLoss: return "late loss";
    case E::LinkBack: return "link back";
    case E::Expire: return "deadline";
    case E::Begins: return "begins";
    case E::Stops: return "stops";
    case E::Quiet: return "quiet";
  }
  return "?";
}

// The table as docs/design.md shows it: a row per event, a column per live
// state; a cell gives the next state for the kinds it names (q request, j
// job, o owed, r reader), "+bound" where the stale bound starts (unless it runs), "+settle"
// where the settle bound starts.
std::string tableText() {
  const auto& rules = Matcher::rules();
  const State states[] = {State::Unsent, State::Waiting, State::CutRestPending, State::Owed, State::Begun,
                          State::Stale,  State::Lost};
  const Kind kinds[] = {Kind::Request, Kind::Job, Kind::Owed, Kind::Reader};
  // Runs parallel to kinds above: letters[k] stands for kinds[k], so both must keep the same order
  // and length.
  const char letters[] = {'q', 'j', 'o', 'r'};
  std::ostringstream out;
  out << "| event |";
  for (const State s : states) out << ' ' << name(s) << " |";
  out << "\n|---|";
  for (size_t i = 0; i < std::size(states); ++i) out << "---|";
  out << "\n";
  // Relies on the events being numbered from 0 without gaps and on Quiet being the last; an event
  // added after it would get no row.
  for (int ev = 0; ev <= int(Matcher::Event::Quiet); ++ev) {
    const auto event = Matcher::Event(ev);
    out << "| " << eventName(event) << " |";
    for (const State s : states) {
      std::vector<std::pair<std::string, std::string>> cells;  // outcome, kinds
      for (size_t k = 0; k < std::size(kinds); ++k) {
        // The first matching row wins, so the order of the rules matters. kinds is a bit set in
        // which bit n stands for the Kind with value n.
        const auto rule = std::find_if(rules.begin(), rules.end(), [&](const Matcher::Rule& r) {
          return r.event == event && r.from == s && (r.kinds & (1u << unsigned(kinds[k]))) != 0;
        });
        if (rule == rules.end()) continue;
        std::string outcome = event == Matcher::Event::Stops ? "back" : name(rule->to);
        if (rule->deadline == Matcher::Deadline::Stale) outcome += "+bound";
        if (rule->deadline == Matcher::Deadline::Settle) outcome += "+settle";
        // Kinds with the same outcome share one entry. If q and j lead to X and r to Y, the cell
        // reads "X (qj); Y (r)".
        const auto same = std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return c.first == outcome; });
        if (same == cells.end()) {
          cells.emplace_back(outcome, std::string(1, letters[k]));
        } else {
          same->second += letters[k];
        }
      }
      out << ' ';
      if (cells.empty()) out << "·";
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out << "; ";
        out << cells[i].first;
        // The letters are left out only when a single outcome holds for all four kinds.
        if (cells.size() > 1 || cells[i].second.size() < 4) out << " (" << cells[i].second << ")";
      }
      out << " |";
    }
    out << "\n";
  }
  return out.str();
}

TEST(MatcherTable, IsTheTableOfTheDesignNotes) {
  std::ifstream file(TARN_DESIGN_MD);
  std::stringstream text;
  text << file.rdbuf();
  // The table must appear in the document byte for byte, spaces included. A file that cannot be
  // opened gives empty text and fails too. The message prints the current table, ready to be put
  // into the notes.
  EXPECT_NE(text.str().find(tableText()), std::string::npos) << "docs/design.md should hold:\n" << tableText();
}

}  // namespace
}  // namespace tarn::answer::test
