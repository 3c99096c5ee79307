// Runs the Unicode conformance files of the installed unicode-data package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BidiReference.h"

namespace {

using namespace tarn;

// Stands for the "x" of the data files. Real levels come from unsigned bytes, so -1 cannot be
// mistaken for one.
constexpr int kRemoved = -1;

const char* dataDir() {
  const char* dir = std::getenv("TARN_UNICODE_DATA");
  return dir ? dir : "/usr/share/unicode";
}

// Opens a conformance file; a missing file fails under CI and skips elsewhere.
bool openData(const std::string& name, std::ifstream& in) {
  const std::string path = std::string(dataDir()) + "/" + name;
  in.open(path);
  if (in) return true;
  const char* ci = std::getenv("CI");
  if (ci && std::string(ci) == "true") {
    // Records a failure without leaving the function. The caller goes on to GTEST_SKIP, but a test
    // with a recorded failure still counts as failed.
    ADD_FAILURE() << path << " is missing: install unicode-data (scripts/install-deps)";
  }
  return false;
}

// "x 1 2" becomes {-1, 1, 2}. A token that is neither "x" nor a number makes std::stoi throw.
std::vector<int> parseLevels(const std::string& text) {
  std::vector<int> levels;
  std::istringstream in(text);
  std::string token;
  while (in >> token) levels.push_back(token == "x" ? kRemoved : std::stoi(token));
  return levels;
}

// Reading stops at the first token that is not a number; empty text gives an empty order, which is
// the right expectation when all characters are removed.
std::vector<size_t> parseOrder(const std::string& text) {
  std::vector<size_t> order;
  std::istringstream in(text);
  size_t v;
  while (in >> v) order.push_back(v);
  return order;
}

// Also strips a carriage return at the end, so " 7\r" gives "7". Text of blanks alone is caught by
// the npos check; for a lone "\r", b - a + 1 wraps to 0 and the result is empty.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  const size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

template <typename T>
std::string join(const std::vector<T>& v) {
  std::ostringstream out;
  for (size_t i = 0; i < v.size(); ++i) out << (i ? " " : "") << v[i];
  return out.str();
}

// Levels with removed characters as -1, and the visual order without them.
struct Outcome {
  std::vector<int> levels;
  std::vector<size_t> order;
};

// Takes the whole input as one line, with its end as the single break. The reference gives removed
// characters a level and a place in the order too, so both lists are filtered by the initial
// class: for {L, LRE, R}, position 1 gets -1 in the levels and index 1 is left out of the order.
Outcome outcomeOf(const BidiReference& ref, const std::vector<uint8_t>& initialTypes) {
  const std::vector<size_t> breaks = {initialTypes.size()};
  const auto levels = ref.getLevels(breaks);
  Outcome out;
  for (size_t i = 0; i < levels.size(); ++i) {
    out.levels.push_back(BidiUtil::isRemoveByX9(initialTypes[i]) ? kRemoved : levels[i]);
  }
  for (size_t i : ref.getReordering(breaks)) {
    if (!BidiUtil::isRemoveByX9(initialTypes[i])) out.order.push_back(i);
  }
  return out;
}

struct Tally {
  size_t passed = 0;
  size_t failed = 0;
  size_t skipped = 0;
  std::vector<std::string> firstFailures;

  // Counts each failure but keeps the text of the first 20, so a broken rule that fails thousands
  // of lines still gives a readable report.
  void fail(const std::string& what) {
    ++failed;
    if (firstFailures.size() < 20) firstFailures.push_back(what);
  }
  void report(const char* name) {
    std::printf("%s: %zu passed, %zu failed, %zu skipped\n", name, passed, failed, skipped);
    for (const auto& f : firstFailures) ADD_FAILURE() << f;
    EXPECT_EQ(failed, 0u);
  }
};

// The file is stateful: an @Levels or @Reorder line holds for the data lines after it until the
// next one replaces it. That is why expected lives outside the loop and is not reset per line.
TEST(BidiConformance, ClassSequencesOfBidiTest) {
  std::ifstream in;
  if (!openData("BidiTest.txt", in)) GTEST_SKIP() << "BidiTest.txt not installed";
  // The numbers go straight into BidiReference as class codes, so they must stay equal to the
  // BidiClass values.
  const std::map<std::string, uint8_t> classes = {
      {"L", 0},  {"LRE", 1}, {"LRO", 2}, {"R", 3},    {"AL", 4},   {"RLE", 5},  {"RLO", 6}, {"PDF", 7},
      {"EN", 8}, {"ES", 9},  {"ET", 10}, {"AN", 11},  {"CS", 12},  {"NSM", 13}, {"BN", 14}, {"B", 15},
      {"S", 16}, {"WS", 17}, {"ON", 18}, {"LRI", 19}, {"RLI", 20}, {"FSI", 21}, {"PDI", 22}};
  Tally tally;
  Outcome expected;
  std::string line;
  size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@Levels:", 0) == 0) {
      expected.levels = parseLevels(line.substr(8));
      continue;
    }
    if (line.rfind("@Reorder:", 0) == 0) {
      expected.order = parseOrder(line.substr(9));
      continue;
    }
    // Must come after the two checks above, which also match lines starting with "@"; other
    // directives carry nothing that is compared here.
    if (line[0] == '@') continue;
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::vector<uint8_t> types;
    std::istringstream names(line.substr(0, semi));
    std::string name;
    while (names >> name) types.push_back(classes.at(name));
    // The field after the semicolon is a hexadecimal set of paragraph directions, hence base 16.
    const int bitset = std::stoi(trim(line.substr(semi + 1)), nullptr, 16);
    // Bit 1 asks for level 2 (direction taken from the text), bit 2 for level 0 and bit 4 for
    // level 1. A bitset of 3 thus runs the line twice, automatic and left-to-right, against the
    // same expected levels and order.
    for (const auto& [bitValue, level] : {std::pair{1, 2}, std::pair{2, 0}, std::pair{4, 1}}) {
      if (!(bitset & bitValue)) continue;
      const BidiReference ref(types, static_cast<uint8_t>(level));
      const Outcome got = outcomeOf(ref, types);
      if (got.levels == expected.levels && got.order == expected.order) {
        ++tally.passed;
      } else {
        tally.fail("line " + std::to_string(lineNo) + " level " + std::to_string(level) + ": " + line +
                   "\n  expected levels " + join(expected.levels) + " order " + join(expected.order) +
                   "\n  got      levels " + join(got.levels) + " order " + join(got.order));
      }
    }
  }
  tally.report("BidiTest.txt");
}

// Lines whose characters the fixed class and bracket data treat apart from
// current Unicode: the isolate controls and U+061C (left-to-right here), and
// the angle brackets that are only canonically equivalent.
bool usesDifferingData(const std::u16string& text) {
  bool oldAngle = false, cjkAngle = false;
  for (char16_t u : text) {
    if ((u >= 0x2066 && u <= 0x2069) || u == 0x061C) return true;
    oldAngle = oldAngle || u == 0x2329 || u == 0x232A;
    cjkAngle = cjkAngle || u == 0x3008 || u == 0x3009;
  }
  // Needs both kinds in one line: U+2329 closed by U+3009 would pair under canonical equivalence
  // but not here, while U+2329 with U+232A pairs either way and stays in the test.
  return oldAngle && cjkAngle;
}

// The printed line as the resolved order gives it, without mirroring: the
// explicit controls and the marks U+200E and U+200F left out.
std::u16string visualLine(const BidiReference& ref, const std::u16string& text) {
  using C = BidiClass;
  std::u16string out;
  const std::vector<size_t> breaks = {text.size()};
  for (size_t i : ref.getReordering(breaks)) {
    // The order holds indexes into the text, so class and character are looked up at the same i.
    // The two marks have ordinary strong classes and can be told apart from letters by their code
    // alone.
    const uint8_t c = ref.getInitialTypes()[i];
    const bool dropped = c == C::LRE || c == C::LRO || c == C::RLE || c == C::RLO || c == C::PDF || c == C::LRI ||
                         c == C::RLI || c == C::FSI || c == C::PDI || text[i] == 0x200E || text[i] == 0x200F;
    if (!dropped) out.push_back(text[i]);
  }
  return out;
}

// Besides the levels and order, each line checks the printed-line path
// (getReorderedText), which resolves paragraphs without explicit controls
// its own way, against the order of the full algorithm.
TEST(BidiConformance, CharacterSequencesOfBidiCharacterTest) {
  std::ifstream in;
  if (!openData("BidiCharacterTest.txt", in)) GTEST_SKIP() << "BidiCharacterTest.txt not installed";
  Tally tally;
  Tally printed;
  std::string line;
  size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    // Fields by position: 0 code points in hex, 1 paragraph direction, 2 expected paragraph level,
    // 3 expected levels, 4 expected visual order.
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, ';')) fields.push_back(field);
    if (fields.size() < 5) continue;
    std::u16string text;
    std::istringstream cps(fields[0]);
    std::string cp;
    while (cps >> cp) text.push_back(static_cast<char16_t>(std::stoul(cp, nullptr, 16)));
    if (usesDifferingData(text)) {
      ++tally.skipped;
      continue;
    }
    const int direction = std::stoi(fields[1]);
    // Directions 0 and 1 are already the levels to use; 2 asks for the level to be found from the
    // text.
    const uint8_t level = direction == 2 ? BidiReference::kImplicitEmbeddingLevel : static_cast<uint8_t>(direction);
    const BidiReference ref = BidiReference::initWithText(text, level);
    const Outcome expected{parseLevels(fields[3]), parseOrder(fields[4])};
    // The classes come from the reference itself here, as the input is characters and not class
    // names.
    const Outcome got = outcomeOf(ref, ref.getInitialTypes());
    const bool ok =
        ref.getBaseLevel() == std::stoi(fields[2]) && got.levels == expected.levels && got.order == expected.order;
    if (ok) {
      ++tally.passed;
    } else {
      tally.fail("line " + std::to_string(lineNo) + ": " + line + "\n  expected para " + fields[2] + " levels " +
                 join(expected.levels) + " order " + join(expected.order) + "\n  got      para " +
                 std::to_string(ref.getBaseLevel()) + " levels " + join(got.levels) + " order " + join(got.order));
    }
    // One paragraph per line only: the printed-line path splits at separators.
    const auto& types = ref.getInitialTypes();
    if (std::find(types.begin(), types.end(), BidiClass::B) != types.end()) {
      ++printed.skipped;
      continue;
    }
    const std::u16string expectedLine = visualLine(ref, text);
    // Mirroring is off because visualLine copies characters unchanged; with it on, a bracket at an
    // odd level would differ although the order is right.
    const std::u16string gotLine = BidiReference::getReorderedText(text, level, false);
    if (gotLine == expectedLine) {
      ++printed.passed;
    } else {
      // Widened to unsigned so that join prints the code units as numbers.
      std::vector<unsigned> e(expectedLine.begin(), expectedLine.end());
      std::vector<unsigned> g(gotLine.begin(), gotLine.end());
      printed.fail("line " + std::to_string(lineNo) + " printed: " + line + "\n  expected " + join(e) +
                   "\n  got      " + join(g));
    }
  }
  // Two tallies keep the causes apart: a line can have correct levels and order and still fail in
  // the printed-line path. Lines skipped for differing data count in the first tally alone.
  tally.report("BidiCharacterTest.txt");
  printed.report("BidiCharacterTest.txt, printed lines");
}

}  // namespace
