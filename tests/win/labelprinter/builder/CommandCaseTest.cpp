// Runs the (calls, expected bytes) cases of the *_cases.txt files, one test
// per case. Each case starts with a new builder. Steps:
//   <operation> <args...> [= <result>]   call; the result defaults to 0
//   buffer "<bytes>"                     the whole command buffer so far
//   page <n>                             the conversion code page
//   job <copies> "<bytes>"               printBuffer: result 0, these bytes,
//                                        and an empty command buffer after it
//   job <copies> = <result>              printBuffer refused: nothing out
//   fail page <n> | fail line "<prefix>" (first step) the converter gives no
//                                        bytes for that page / those lines
// Arguments: integers, "text" (UTF-8; \r \n \" \\ \uXXXX), 'c' (the
// letter's code) and null. Expected bytes: ASCII, \r \n \" \\ and \xHH.
// Every call with a result other than 0 must leave the buffer, the code page
// and every setting exactly as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/labelprinter/CLabelPrinterImpl.h"

using tarn::labelprinter::convertWithCharacterset;

namespace {

// One argument or word of a step. The number is meaningful for Number only and stays 0 otherwise,
// and the kind tells the word null from a quoted "null".
struct Token {
  enum Kind { Number, Text, Null, Word } kind = Word;
  int64_t number = 0;
  std::string text;  // Text: the raw bytes after escapes; Word: the word
};

// Line number and source text are kept for the failure trace; the test itself works on the tokens.
struct Step {
  int line = 0;
  std::string source;
  std::vector<Token> tokens;
};

// One test parameter: the steps between two "case" lines, run in file order on a single builder.
struct Case {
  std::string file;
  std::string name;
  std::vector<Step> steps;
  // Cases are gathered before any test runs, so a reading problem is stored here and reported when
  // the case is executed.
  std::string error;  // a malformed case fails with this
};

// GoogleTest finds this by its name and signature and uses it to print the parameter instead of a
// dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ": " << c.name; }

// Encodes values up to 0xFFFF, which is all that four hex digits can give. For example, 0x416
// becomes 0xC0 | 0x10 and 0x80 | 0x16, the bytes D0 96. Half of a surrogate pair is encoded as
// three bytes like any other value, and utf16 turns it back into the same unit.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Splits a step into tokens; returns an error text for a malformed one.
std::string tokenize(const std::string& s, std::vector<Token>& out) {
  // Each pass of the loop skips one blank or reads one token, and leaves the index just behind
  // what it used.
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    Token t;
    if (s[i] == '"') {
      t.kind = Token::Text;
      for (++i;; ++i) {
        if (i >= s.size()) return "unterminated text";
        // The index stays on the closing quote here and is moved past it after the loop.
        if (s[i] == '"') break;
        if (s[i] != '\\') {
          t.text += s[i];
          continue;
        }
        if (++i >= s.size()) return "dangling escape";
        switch (s[i]) {
          case 'r': t.text += '\r'; break;
          case 'n': t.text += '\n'; break;
          case 'x':
            // Puts in one raw byte, with no UTF-8 encoding. The index stands on the "x", so adding
            // 2 brings it to the second digit and the loop's own step moves it on.
            t.text += static_cast<char>(std::stoul(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
          case 'u':
            appendUtf8(t.text, static_cast<uint32_t>(std::stoul(s.substr(i + 1, 4), nullptr, 16)));
            i += 4;
            break;
          // Covers the escaped quote and backslash, which stand for themselves.
          default: t.text += s[i]; break;
        }
      }
      ++i;
    } else if (s[i] == '\'' && i + 2 < s.size() && s[i + 2] == '\'') {
      t.kind = Token::Number;
      // A quoted letter is a number from here on: 'A' is the same argument as 65. The cast keeps
      // bytes above 0x7F from turning negative.
      t.number = static_cast<unsigned char>(s[i + 1]);
      i += 3;
    } else {
      const size_t end = s.find_first_of(" \t", i);
      t.text = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? s.size() : end;
      if (t.text == "null") {
        t.kind = Token::Null;
      } else if (t.text.find_first_not_of("-0123456789") == std::string::npos && t.text != "-") {
        // Digits and minus signs alone make a number. A single "-" stays a word, and so does "=",
        // which expectResult looks for.
        t.kind = Token::Number;
        t.number = std::stoll(t.text);
      }
    }
    out.push_back(std::move(t));
  }
  return "";
}

// Reads one file into cases and reports nothing itself. Whatever goes wrong becomes the error text
// of a case, so a missing file shows up as a failed test instead of an empty suite.
std::vector<Case> loadCases(const std::string& path) {
  std::vector<Case> cases;
  std::ifstream file(path);
  const std::string fileName = path.substr(path.find_last_of('/') + 1);
  if (!file) {
    cases.push_back({fileName, "unreadable", {}, "cannot open " + path});
    return cases;
  }
  std::string text;
  for (int n = 1; std::getline(file, text); ++n) {
    const size_t first = text.find_first_not_of(" \t");
    // Blank lines and comments are skipped but still counted, so the number in a step matches the
    // line in the file.
    if (first == std::string::npos || text[first] == '#') continue;
    if (text.compare(first, 5, "case ") == 0) {
      cases.push_back({fileName, text.substr(first + 5), {}, ""});
      continue;
    }
    if (cases.empty()) {
      // This opens a case of its own, and further steps before the first "case" line are added to
      // it. The test fails on the error text before it looks at any step.
      cases.push_back({fileName, "line" + std::to_string(n), {}, "step before any case"});
      continue;
    }
    Step step{n, text, {}};
    const std::string err = tokenize(text, step.tokens);
    // A later malformed line replaces the message of an earlier one, so the last one is reported.
    if (!err.empty()) cases.back().error = fileName + ":" + std::to_string(n) + ": " + err;
    cases.back().steps.push_back(std::move(step));
  }
  return cases;
}

// Renders bytes as readable text in which different inputs stay different. A backslash is written
// as \x5C, so it cannot be confused with the start of an escape. The bytes 1B 41 0D come out as
// \x1BA\r.
std::string shown(const uint8_t* data, size_t n) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (b == '\r') {
      s += "\\r";
    } else if (b == '\n') {
      s += "\\n";
    } else if (b >= 0x20 && b < 0x7F && b != '\\') {
      s += static_cast<char>(b);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      s += buf;
    }
  }
  return s;
}
std::string shown(const std::string& s) { return shown(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string shown(const CKVLQueue& q) { return shown(q.data, q.length); }

// Reverses appendUtf8 for sequences of one to three bytes, writing one UTF-16 unit for each. D0 96
// gives (0x10 << 6) | 0x16 = 0x416.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    // The second condition ends the loop when the text stops in the middle of a sequence, so
    // nothing is read past its end.
    for (size_t k = 1; k < len && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out += static_cast<char16_t>(cp);
    i += len;
  }
  return out;
}

// The arguments of one call, read by position.
class Args {
 public:
  // Copies the tokens from first on into three parallel lists, so one position has the same
  // meaning in all of them. The caller must have checked that enough tokens exist.
  Args(const std::vector<Token>& tokens, size_t first, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      const Token& t = tokens[first + k];
      // Only quoted text gets a value here. An empty text is therefore still a text, distinct from
      // null.
      texts_.push_back(t.kind == Token::Text ? std::optional(utf16(t.text)) : std::nullopt);
      numbers_.push_back(static_cast<int32_t>(t.number));
      kinds_.push_back(t.kind);
    }
  }
  int32_t i(size_t n) const {
    // The failure is recorded without stopping, so the call still runs, with 0 in place of the
    // number. A position beyond the arity makes at() throw.
    if (kinds_.at(n) != Token::Number) ADD_FAILURE() << "argument " << n + 1 << " is no number";
    return numbers_.at(n);
  }
  // The pointer refers to storage inside this object and is valid only as long as the object
  // lives. In the test that is the full expression of the call.
  const char16_t* t(size_t n) const {
    // The word null reaches the builder as a null pointer and is not a mistake in the case.
    if (kinds_.at(n) == Token::Null) return nullptr;
    if (kinds_.at(n) != Token::Text) ADD_FAILURE() << "argument " << n + 1 << " is no text";
    return texts_.at(n) ? texts_.at(n)->c_str() : nullptr;
  }

 private:
  std::vector<std::optional<std::u16string>> texts_;
  std::vector<int32_t> numbers_;
  std::vector<Token::Kind> kinds_;
};

using B = CLabelPrinterImpl;
// The arity is the number of arguments after the operation's name. It also tells the test where an
// "= <result>" may begin.
struct Op {
  size_t arity;
  std::function<int32_t(B&, const Args&)> call;
};

const std::map<std::string, Op>& operations() {
  // Built once, on the first call. In each entry the arity must be one more than the highest
  // position its function reads: a smaller value makes Args throw, and a larger one demands an
  // argument that is never used.
  static const std::map<std::string, Op> table = {
      {"setCharacterset", {2, [](B& b, const Args& a) { return b.setCharacterset(a.i(0), a.i(1)); }}},
      {"setPrintingType", {1, [](B& b, const Args& a) { return b.setPrintingType(a.i(0)); }}},
      {"setMargin", {2, [](B& b, const Args& a) { return b.setMargin(a.i(0), a.i(1)); }}},
      {"setLength", {4, [](B& b, const Args& a) { return b.setLength(a.i(0), a.i(1), a.t(2), a.i(3)); }}},
      {"setWidth", {1, [](B& b, const Args& a) { return b.setWidth(a.i(0)); }}},
      {"setSpeed", {1, [](B& b, const Args& a) { return b.setSpeed(a.i(0)); }}},
      {"setDensity", {1, [](B& b, const Args& a) { return b.setDensity(a.i(0)); }}},
      {"setOrientation", {1, [](B& b, const Args& a) { return b.setOrientation(a.i(0)); }}},
      {"setOffset", {1, [](B& b, const Args& a) { return b.setOffset(a.i(0)); }}},
      {"setCuttingPosition", {1, [](B& b, const Args& a) { return b.setCuttingPosition(a.i(0)); }}},
      {"setRewinder", {1, [](B& b, const Args& a) { return b.setRewinder(a.i(0)); }}},
      {"setAutoCutter", {2, [](B& b, const Args& a) { return b.setAutoCutter(a.i(0), a.i(1)); }}},
      {"drawTextDeviceFont",
       {12,
        [](B& b, const Args& a) {
          return b.drawTextDeviceFont(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8), a.i(9),
                                      a.i(10), a.i(11));
        }}},
      {"drawTextVectorFont",
       {13,
        [](B& b, const Args& a) {
          return b.drawTextVectorFont(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8), a.i(9),
                                      a.i(10), a.i(11), a.i(12));
        }}},
      {"drawBarcode1D",
       {10,
        [](B& b, const Args& a) {
          return b.drawBarcode1D(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8), a.i(9));
        }}},
      {"drawBarcodeMaxiCode",
       {4, [](B& b, const Args& a) { return b.drawBarcodeMaxiCode(a.t(0), a.i(1), a.i(2), a.i(3)); }}},
      {"drawBarcodePDF417",
       {12,
        [](B& b, const Args& a) {
          return b.drawBarcodePDF417(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8), a.i(9),
                                     a.i(10), a.i(11));
        }}},
      {"drawBarcodeQRCode",
       {7, [](B& b,
              const Args& a) { return b.drawBarcodeQRCode(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6)); }}},
      {"drawBarcodeDataMatrix",
       {6,
        [](B& b, const Args& a) { return b.drawBarcodeDataMatrix(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5)); }}},
      {"drawBarcodeAztec",
       {10,
        [](B& b, const Args& a) {
          // Position 8 is a second text between numbers, so a case has to give it as quoted text
          // or null.
          return b.drawBarcodeAztec(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.t(8), a.i(9));
        }}},
      {"drawBarcodeCode49",
       {9,
        [](B& b, const Args& a) {
          return b.drawBarcodeCode49(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8));
        }}},
      {"drawBarcodeCodaBlock",
       {10,
        [](B& b, const Args& a) {
          return b.drawBarcodeCodaBlock(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8), a.i(9));
        }}},
      {"drawBarcodeMicroPDF",
       {7,
        [](B& b, const Args& a) {
          return b.drawBarcodeMicroPDF(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6));
        }}},
      {"drawBarcodeIMB",
       {5, [](B& b, const Args& a) { return b.drawBarcodeIMB(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4)); }}},
      {"drawBarcodeMSI",
       {10,
        [](B& b, const Args& a) {
          return b.drawBarcodeMSI(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8), a.i(9));
        }}},
      {"drawBarcodePlessey",
       {9,
        [](B& b, const Args& a) {
          return b.drawBarcodePlessey(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8));
        }}},
      {"drawBarcodeTLC39",
       {9,
        [](B& b, const Args& a) {
          return b.drawBarcodeTLC39(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8));
        }}},
      {"drawBarcodeRSS",
       {9,
        [](B& b, const Args& a) {
          return b.drawBarcodeRSS(a.t(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8));
        }}},
      {"drawBlock",
       {6, [](B& b, const Args& a) { return b.drawBlock(a.i(0), a.i(1), a.i(2), a.i(3), a.t(4), a.i(5)); }}},
      {"drawCircle", {4, [](B& b, const Args& a) { return b.drawCircle(a.i(0), a.i(1), a.i(2), a.i(3)); }}},
      {"setupRFID", {4, [](B& b, const Args& a) { return b.setupRFID(a.i(0), a.i(1), a.i(2), a.i(3)); }}},
      {"setEPCDataStructure", {2, [](B& b, const Args& a) { return b.setEPCDataStructure(a.i(0), a.t(1)); }}},
      {"setRFIDPosition", {1, [](B& b, const Args& a) { return b.setRFIDPosition(a.i(0)); }}},
      {"calibrateRFID", {0, [](B& b, const Args&) { return b.calibrateRFID(); }}},
      {"writeRFID", {4, [](B& b, const Args& a) { return b.writeRFID(a.i(0), a.i(1), a.i(2), a.t(3)); }}},
      {"setRFIDPassword", {4, [](B& b, const Args& a) { return b.setRFIDPassword(a.t(0), a.t(1), a.t(2), a.t(3)); }}},
      {"lockRFID", {0, [](B& b, const Args&) { return b.lockRFID(); }}},
  };
  return table;
}

// What the converter refuses in the current case (it has no context pointer).
std::optional<int32_t> gFailPage;
// Both are globals because the converter is a plain function. They are set before the builder is
// created and cleared in TearDown.
std::optional<std::u16string> gFailPrefix;

uint32_t failingConverter(const char16_t* line, int32_t count, int32_t page, CKVLQueue& out) {
  // An empty optional equals no number, so without a "fail page" step this line refuses nothing.
  if (gFailPage == page) return 0;
  // The line is compared by its count, not by a terminator. An empty prefix would refuse every
  // line.
  if (gFailPrefix && std::u16string_view(line, count).starts_with(*gFailPrefix)) return 0;
  // Other lines go through the real conversion, so a case can have its first lines succeed and a
  // later one fail.
  return convertWithCharacterset(line, count, page, out);
}

// Everything a refused call must leave as it was.
std::string state(const B& b) {
  std::ostringstream s;
  s << shown(b.commandBuffer) << '|' << b.conversionCodepage << '|' << b.labelLength << ',' << b.gapLength << ','
    << b.offsetLength << ',' << b.horizontalMargin << ',' << b.verticalMargin << ',' << b.printWidth << ',' << b.speed
    << ',' << b.density << ',' << b.cuttingPosition << ',' << b.cutPeriod << ',' << b.codepageIndex << ','
    << b.internationalCharset << ',' << b.codepageNumber << '|';
  // The texts are written as the numbers of their units, so a zero or an unprintable character
  // also shows as a difference.
  for (const XStringW* t : {&b.mediaType, &b.printingType, &b.orientation, &b.autoCutText}) {
    for (int32_t k = 0; k < t->GetLength(); ++k) s << static_cast<int>(t->GetText()[k]) << ' ';
    s << '|';
  }
  return s.str();
}

// Reads the optional end of a step, starting at the token after the arguments. For "setWidth 5 =
// 2" the start is 2 and exactly two tokens remain, which gives 2. Nothing left means 0. Any other
// remainder returns false, so a surplus argument fails the case instead of being ignored.
bool expectResult(const std::vector<Token>& tk, size_t at, int32_t& result) {
  result = 0;
  if (at == tk.size()) return true;
  if (at + 2 == tk.size() && tk[at].kind == Token::Word && tk[at].text == "=" && tk[at + 1].kind == Token::Number) {
    result = static_cast<int32_t>(tk[at + 1].number);
    return true;
  }
  return false;
}

class CommandCases : public testing::TestWithParam<Case> {
 protected:
  // Runs also after a fatal assertion has ended the test body. Without it the next case would
  // inherit the refusals of this one.
  void TearDown() override {
    gFailPage.reset();
    gFailPrefix.reset();
  }
};

TEST_P(CommandCases, Bytes) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.error.empty()) << c.error;
  // A "fail" step chooses the builder's converter, so it must come first.
  for (const Step& step : c.steps) {
    const auto& tk = step.tokens;
    // Both kinds of refusal may be set in one case, since each "fail" step changes its own
    // variable.
    if (tk.size() == 3 && tk[0].text == "fail" && tk[1].text == "page") gFailPage = tk[2].number;
    if (tk.size() == 3 && tk[0].text == "fail" && tk[1].text == "line") gFailPrefix = utf16(tk[2].text);
  }
  // The converter is handed over on construction, which is why the steps are scanned once before
  // the main loop.
  B builder = (gFailPage || gFailPrefix) ? B(failingConverter) : B();

  for (const Step& step : c.steps) {
    // Adds file, line and source of the step to every failure below, including those raised inside
    // Args.
    SCOPED_TRACE(c.file + ":" + std::to_string(step.line) + ": " + step.source);
    const auto& tk = step.tokens;
    const std::string& word = tk.at(0).text;
    int32_t wanted = 0;
    if (word == "fail") continue;
    if (word == "buffer") {
      ASSERT_EQ(tk.size(), 2u);
      // Both sides pass through shown, so a case may write a byte either as its letter or as an
      // escape.
      EXPECT_EQ(shown(builder.commandBuffer), shown(tk[1].text));
    } else if (word == "page") {
      ASSERT_EQ(tk.size(), 2u);
      EXPECT_EQ(builder.conversionCodepage, tk[1].number);
    } else if (word == "job") {
      ASSERT_GE(tk.size(), 3u);
      CKVLQueue out(1024);
      // Taken before the call, because a refused job is compared with it further down. An accepted
      // job empties the buffer and is not compared.
      const std::string before = state(builder);
      if (tk[2].kind == Token::Text) {
        ASSERT_EQ(tk.size(), 3u);
        EXPECT_EQ(builder.printBuffer(static_cast<int32_t>(tk[1].number), out), 0);
        EXPECT_EQ(shown(out), shown(tk[2].text));
        EXPECT_EQ(builder.commandBuffer.length, 0u);
      } else {
        // Without a quoted text the step must end in "= <result>".
        ASSERT_TRUE(expectResult(tk, 2, wanted));
        EXPECT_EQ(builder.printBuffer(static_cast<int32_t>(tk[1].number), out), wanted);
        EXPECT_EQ(shown(out), "");
        EXPECT_EQ(state(builder), before) << "a refused job changed the builder";
      }
    } else {
      const auto op = operations().find(word);
      ASSERT_NE(op, operations().end()) << "unknown operation " << word;
      const size_t n = op->second.arity;
      // This only sets the minimum. expectResult then rejects extra tokens, so a step has n + 1
      // tokens, or n + 3 with a result.
      ASSERT_GE(tk.size(), n + 1) << "too few arguments";
      ASSERT_TRUE(expectResult(tk, n + 1, wanted)) << "expected '= <result>' after the arguments";
      const std::string before = state(builder);
      EXPECT_EQ(op->second.call(builder, Args(tk, 1, n)), wanted);
      if (wanted != 0) {
        // Only refused calls are held to this, since an accepted one is meant to change the buffer
        // or a setting.
        EXPECT_EQ(state(builder), before) << "a refused call changed the builder";
      }
    }
  }
}

// GoogleTest allows letters, digits and underscores in a parameter name, so everything else
// becomes "_". Names must still differ afterwards: "a b" and "a-b" would both be "a_b", and
// duplicates within a suite are not accepted.
std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string s;
  for (char ch : info.param.name) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return s;
}

// TARN_BUILDER_CASES has to be a string literal, because it is joined to the file name by placing
// the two side by side.
INSTANTIATE_TEST_SUITE_P(Settings, CommandCases, testing::ValuesIn(loadCases(TARN_BUILDER_CASES "/settings_cases.txt")),
                         caseName);
// The prefix keeps the suites apart, so a drawing case may have the same name as a settings case.
INSTANTIATE_TEST_SUITE_P(Drawing, CommandCases, testing::ValuesIn(loadCases(TARN_BUILDER_CASES "/drawing_cases.txt")),
                         caseName);

}  // namespace
