// Runs every line of cases.txt: one test per line, failures print the line,
// the expected and the actual bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/codepages/Arabic.h"
#include "tarn/codepages/CKVLCharacterset.h"
#include "tarn/codepages/TextLine.h"

namespace {

// Turns a text table into a parameterised test. Before the tests run, loadCases splits each line
// of the form "op args: hex -> hex" into a Case; later run carries out the op and expectedText
// brings the right-hand side into the same spelling. Both meet as strings of two-digit hex, so a
// mismatch can be read directly. A line without a colon ahead of its arrow stays in the list as
// "malformed", an op run has no branch for, so it fails instead of dropping out unnoticed.
struct Case {
  int line = 0;
  std::string text;  // the line as written
  std::string op;
  std::vector<std::string> args;
  std::string input;
  std::string expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << "cases.txt:" << c.line << ": " << c.text; }

std::vector<unsigned> parseHex(const std::string& s) {
  std::vector<unsigned> out;
  std::istringstream in(s);
  std::string tok;
  while (in >> tok) out.push_back(static_cast<unsigned>(std::stoul(tok, nullptr, 16)));
  return out;
}

std::string bytesText(const std::vector<unsigned>& bytes) {
  std::string s;
  char buf[4];
  for (unsigned b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

std::string bytesText(const char* p, int32_t n) {
  std::vector<unsigned> v;
  // Without the cast through unsigned char, a signed char A7 would widen to FFFFFFA7.
  for (int32_t i = 0; i < n; ++i) v.push_back(static_cast<unsigned char>(p[i]));
  return bytesText(v);
}

XStringA bytesString(const std::string& hex) {
  XStringA s;
  for (unsigned b : parseHex(hex)) {
    const char c = static_cast<char>(b);
    s.Append(&c, 1);
  }
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::vector<Case> loadCases() {
  std::vector<Case> cases;
  std::ifstream file(TARN_CODEPAGE_CASES);
  std::string text;
  // n counts skipped lines too, so it matches the line number in the file.
  for (int n = 1; std::getline(file, text); ++n) {
    if (trim(text).empty() || text[0] == '#') continue;
    const auto colon = text.find(':');
    const auto arrow = text.find("->");
    Case c;
    c.line = n;
    c.text = text;
    if (colon == std::string::npos || arrow == std::string::npos || arrow < colon) {
      c.op = "malformed";
      cases.push_back(c);
      continue;
    }
    std::istringstream head(text.substr(0, colon));
    head >> c.op;
    for (std::string a; head >> a;) c.args.push_back(a);
    // For "trim: 20 41 -> 41" the colon is at 4 and the arrow at 12, so the seven characters from
    // 5 on hold the input.
    c.input = trim(text.substr(colon + 1, arrow - colon - 1));
    c.expected = trim(text.substr(arrow + 2));
    cases.push_back(c);
  }
  return cases;
}

// The bytes the label printer receives for the text, following its protocol.
std::string convert(int32_t page, const std::vector<unsigned>& units) {
  // Each number becomes one UTF-16 unit, so a character beyond U+FFFF needs its two surrogates
  // written out.
  std::u16string text(units.begin(), units.end());
  auto cs = createCharacterset(page);
  cs->m_defaultChar = '?';
  cs->SetInputText(text.data(), static_cast<int32_t>(text.size()));
  // createCharacterset only picks the class; m_codePage is still 0 until set here, before
  // converting.
  cs->m_codePage = static_cast<uint32_t>(page);
  const int32_t n = cs->ConvertUni2Codepage();
  const CKVLQueue& q = cs->OutputQueue();
  EXPECT_EQ(static_cast<uint32_t>(n), q.length) << "returned count differs from the queue";
  return bytesText(reinterpret_cast<const char*>(q.data), static_cast<int32_t>(q.length));
}

// Lets the table use lower case or loose spacing: "a  c3" becomes "0A C3".
std::string normalised(const std::string& hex) { return bytesText(parseHex(hex)); }

std::string run(const Case& c) {
  if (c.op == "convert") return convert(std::stoi(c.args.at(0)), parseHex(c.input));
  XStringA input = bytesString(c.input);
  if (c.op == "reverse-arabic") {
    Arabic arabic;
    const XStringA out = arabic.ReverseArabic(input);
    return bytesText(out.GetText(), out.GetLength());
  }
  if (c.op == "reverse") {
    reverseText(input);
    return bytesText(input.GetText(), input.GetLength());
  }
  if (c.op == "trim") {
    trimLeadingBlanks(input);
    return bytesText(input.GetText(), input.GetLength());
  }
  if (c.op == "split") {
    // Arguments are split at blanks, so the separator is a single hex number and thus one byte.
    XStringA sep = bytesString(c.args.at(0));
    auto list = splitText(input, sep, c.args.at(1) == "1");
    std::string out;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      const XStringA piece = list->GetAt(i);
      if (i > 0) out += " | ";
      out += bytesText(piece.GetText(), piece.GetLength());
    }
    // An empty first piece leaves " | 41"; both sides trim the outer blank, so they still compare
    // equal.
    return trim(out);
  }
  return "cannot run: " + c.op;
}

std::string expectedText(const Case& c) {
  if (c.op != "split") return normalised(c.expected);
  std::string out;
  std::string rest = c.expected;
  if (rest.empty()) return "";
  for (size_t start = 0;;) {
    const auto bar = rest.find('|', start);
    out += normalised(rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    out += " | ";
    start = bar + 1;
  }
  return trim(out);
}

class CaseTable : public testing::TestWithParam<Case> {};

TEST_P(CaseTable, GivesExpectedBytes) {
  const Case& c = GetParam();
  EXPECT_EQ(expectedText(c), run(c)) << "cases.txt:" << c.line << ": " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseTable, testing::ValuesIn(loadCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, which the raw line text would not satisfy.
                           return "line" + std::to_string(info.param.line);
                         });

}  // namespace
