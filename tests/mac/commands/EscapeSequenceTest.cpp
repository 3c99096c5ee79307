/*
 * Checks how text with embedded ESC| sequences becomes printer bytes. The matcher is first
 * compared with regular expressions run by ICU; the parser is then tested with tables of text,
 * code page, model and expected bytes. Text between sequences is encoded piece by piece, the
 * sequences turn into commands that depend on the model, and output usually ends with the colour
 * command 1B 72 00. The last test goes the other way and decodes a built receipt back to its text.
 */
#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <map>
#include <memory>
#include <random>

#include "EscapeSequences.h"

#include "KvlTextUtil.h"
#include "ReceiptFixtures.h"
#include "StringEncoding.h"

namespace tarn {
namespace {

using namespace tarn::testing;

// The two characters that open a sequence, ESC and '|', put in front of the sequence letters in
// the tests.
const std::u16string E = u"\x1b|";

struct Row {
  const char* name;
  std::u16string text;
  int64_t codePage;
  std::string model;
  Bytes expected;
};

void runRows(const std::vector<Row>& rows) {
  // Declared before the loop so that it stays in force for all rows.
  ScopedFixedSecurityCode fixed;
  for (const Row& row : rows) {
    EXPECT_EQ(KvlTextUtil::parseEscapeSequenceString(row.text, row.codePage, row.model, 2), row.expected) << row.name;
  }
}

// The matcher against the sequences' regular expressions, tried in order
// with lookingAt: every short text over the characters they use, and a
// sample of longer ones.
TEST(EscapeSequences, MatcherAgreesWithThePatterns) {
  // The position in this list is cast to the Sequence enum below, so the order here must follow
  // the enum's order; it also decides which pattern is tried first. Inside square brackets '|' is
  // an ordinary character, not an alternative, so the font patterns accept a bar in place of the
  // digit or letter.
  const char16_t* patterns[] = {
      uR"(^\x1b\x7cN)",
      uR"(^\x1b\x7c[0|1|2]fT)",
      uR"(^\x1b\x7c[a|b|c]M)",
      uR"(^\x1b\x7c(l|c|r)A)",
      uR"(^\x1b\x7c!{0,1}bC)",
      uR"(^\x1b\x7c([1-2]{0,1}|!{0,1})uC)",
      uR"(^\x1b\x7c!{0,1}rvC)",
      uR"(^\x1b\x7c[1-4]C)",
      uR"(^\x1b\x7c[1-8](h|v)C)",
      uR"(^\x1b\x7c(50|[0-4]{1}[0-9]{1}|[0-9]{1}){0,1}lF)",
      uR"(^\x1b\x7c(100|[0-9]{0,2}){0,1}fP)",
      uR"(^\x1b\x7c(100|[0-9]{0,2}){0,1}P)",
      uR"(^\x1b\x7c([0-9]){0,1}rC)",
  };
  std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
  for (const char16_t* p : patterns) {
    UErrorCode status = U_ZERO_ERROR;
    matchers.emplace_back(new icu::RegexMatcher(icu::UnicodeString(p), 0, status));
    ASSERT_TRUE(U_SUCCESS(status));
  }
  auto expected = [&](const std::u16string& s) -> std::optional<escape_sequences::Match> {
    const icu::UnicodeString text(s.data(), static_cast<int32_t>(s.size()));
    for (size_t i = 0; i < matchers.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      // An ICU matcher keeps a reference to its text instead of a copy. The reference left from
      // the previous call points to a string that is gone, so each matcher is reset before it is
      // used.
      matchers[i]->reset(text);
      // lookingAt has to match at the start but need not reach the end, so text after a sequence
      // is allowed and end() gives the sequence's length.
      if (matchers[i]->lookingAt(status)) {
        return escape_sequences::Match{static_cast<escape_sequences::Sequence>(i),
                                       static_cast<size_t>(matchers[i]->end(status))};
      }
    }
    return std::nullopt;
  };
  // A failed ASSERT inside a lambda leaves just the lambda, so the loops go on with the next text.
  // The messages skip the first two characters, which relies on each text starting with ESC|.
  auto check = [&](const std::u16string& s) {
    const auto want = expected(s);
    const auto got = escape_sequences::match(s);
    ASSERT_EQ(want.has_value(), got.has_value()) << "after ESC|: " << std::string(s.begin() + 2, s.end());
    if (want) {
      ASSERT_EQ(want->sequence, got->sequence) << std::string(s.begin() + 2, s.end());
      ASSERT_EQ(want->length, got->length) << std::string(s.begin() + 2, s.end());
    }
  };
  const std::u16string alphabet = u"N0125489|abcMlrAv!CuhfTFPx";
  std::vector<std::u16string> texts{E};
  // Extends the texts of the previous length by each of the 26 characters. The range from..to
  // marks that previous length and is fixed before pushing, as the vector grows during the loop.
  // With the bare prefix this gives 1 + 26 + 676 + 17576 = 18279 texts.
  for (size_t from = 0, length = 0; length < 3; ++length) {
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i) {
      for (char16_t c : alphabet) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  for (const std::u16string& s : texts) check(s);
  // A fixed seed makes the sample the same in each run. It adds texts of 3 to 6 characters, needed
  // because sequences such as 100fP are longer than the three characters covered exhaustively.
  std::mt19937 random(51);
  for (int n = 0; n < 20000; ++n) {
    std::u16string s = E;
    const int length = 3 + static_cast<int>(random() % 4);
    for (int k = 0; k < length; ++k) s += alphabet[random() % alphabet.size()];
    check(s);
  }
  EXPECT_FALSE(escape_sequences::match(u"bC"));
}

TEST(EscapeSequences, TextAndSimpleSequences) {
  const std::string u = unknownModel();
  const Bytes black{0x1B, 0x72, 0x00};
  // The final 1B 72 00 follows when something was produced; an empty text or zero line feeds give
  // no bytes at all. A sequence that is not recognised loses its ESC| and the rest prints, as with
  // 51lF, one above the limit of 50. A bar accepted by a bracket is different: the sequence
  // matches, and everything up to the next ESC| vanishes. On page 34 text disappears too, but the
  // sequences still act.
  runRows({
      {"empty text", u"", 0, u, {}},
      {"plain text", u"Hello", 0, u, {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x1B, 0x72, 0x00}},
      {"bold", E + u"bCX", 0, u, {0x1B, 0x45, 0x01, 0x58, 0x1B, 0x72, 0x00}},
      {"bold off", E + u"!bCX", 0, u, {0x1B, 0x45, 0x00, 0x58, 0x1B, 0x72, 0x00}},
      {"text before the first sequence", u"ab" + E + u"bCc", 0, u, {'a', 'b', 0x1B, 0x45, 0x01, 'c', 0x1B, 0x72, 0x00}},
      {"unknown sequence loses ESC|", E + u"zz", 0, u, {'z', 'z', 0x1B, 0x72, 0x00}},
      {"51 line feeds is no sequence", E + u"51lF", 0, u, {'5', '1', 'l', 'F', 0x1B, 0x72, 0x00}},
      {"bar in a font bracket drops the piece", E + u"|fTabc", 0, u, {}},
      {"bar in a letter bracket drops the piece", E + u"|Mabc" + E + u"bC", 0, u, {0x1B, 0x45, 0x01, 0x1B, 0x72, 0x00}},
      {"one line feed", E + u"lF", 0, u, {0x0A, 0x1B, 0x72, 0x00}},
      {"three line feeds", E + u"3lF", 0, u, {0x0A, 0x0A, 0x0A, 0x1B, 0x72, 0x00}},
      {"zero line feeds", E + u"0lF", 0, u, {}},
      {"fifty line feeds", E + u"50lF", 0, u,
       [] {
         Bytes b(50, 0x0A);
         b.insert(b.end(), {0x1B, 0x72, 0x00});
         return b;
       }()},
      {"cut with a number", E + u"50P", 0, u, {0x1D, 0x56, 0x00, 'L', 'L', 0x1B, 0x72, 0x00}},
      {"feed and cut", E + u"20fP", 0, u, {0x1D, 0x56, 0x41, 20, 'L', 'L', 0x1B, 0x72, 0x00}},
      {"cut without feed", E + u"fP", 0, u, {0x1D, 0x56, 0x00, 'L', 'L', 0x1B, 0x72, 0x00}},
      {"centre", E + u"cA", 0, u, {0x1B, 0x61, 0x01, 0x1B, 0x72, 0x00}},
      {"font by letter", E + u"bM", 0, u, {0x08, 0x4D, 0x00, 0x42, 0x1B, 0x72, 0x00}},
      {"font by digit", E + u"2fT", 0, u, {0x08, 0x4D, 0x00, 0x43, 0x1B, 0x72, 0x00}},
      {"underline",
       E + u"uC" + E + u"2uC" + E + u"!uC",
       0,
       u,
       {0x1B, 0x2D, 0x31, 0x1B, 0x2D, 0x32, 0x1B, 0x2D, 0x30, 0x1B, 0x72, 0x00}},
      {"reverse", E + u"rvC" + E + u"!rvC", 0, u, {0x1D, 0x42, 0x01, 0x1D, 0x42, 0x00, 0x1B, 0x72, 0x00}},
      {"second colour", E + u"rC", 0, u, {0x1B, 0x72, 0x01, 0x1B, 0x72, 0x00}},
      {"colour 0 is black", E + u"0rC" + E + u"5rC", 0, u, {0x1B, 0x72, 0x00, 0x1B, 0x72, 0x01, 0x1B, 0x72, 0x00}},
      {"normal", E + u"N", 0, u, {0x1B, 0x72, 0x00, 0x1D, 0x21, 0x00, 0x1B, 0x45, 0x00, 0x1D, 0x42, 0x00, 0x08,
                                  0x4D, 0x00, 0x41, 0x1B, 0x2D, 0x30, 0x1B, 0x61, 0x00, 0x1B, 0x72, 0x00}},
      {"code page with no class prints no text", u"ab" + E + u"bC", 34, u, {0x1B, 0x45, 0x01, 0x1B, 0x72, 0x00}},
  });
}

// Long texts take the wide paths (escape search, ASCII runs, output grown a
// few kB at a time): a sequence at every offset across their blocks and
// across the first 4 kB step, and non-ASCII and lone ESC in the runs.
TEST(EscapeSequences, LongTextsMatchTheirPieces) {
  const std::string u = unknownModel();
  std::u16string run;
  for (int i = 0; i < 4200; ++i) run += static_cast<char16_t>(u'a' + i % 26);
  // The special characters sit where they disturb long runs: two early ones, a lone ESC at index
  // 4095, just before the 4096 boundary, and a Cyrillic letter shortly after it. An ESC without a
  // following '|' begins no sequence and stays in the text.
  run[77] = u'\u00E9';
  run[150] = u'\x1b';
  run[4095] = u'\x1b';
  run[4101] = u'\u0416';
  // Table pages encode unit by unit: the run's bytes, one unit at a time.
  Bytes encodedRun;
  for (char16_t c : run) {
    const auto one = KvlTextUtil::encodeWithText(std::u16string(1, c), 0, 2);
    encodedRun.insert(encodedRun.end(), one->begin(), one->end());
  }
  // One byte per character is what lets an offset in the text serve as an offset in the expected
  // bytes.
  ASSERT_EQ(encodedRun.size(), run.size());
  std::vector<size_t> offsets;
  for (size_t at = 0; at <= 70; ++at) offsets.push_back(at);
  for (size_t at = 4085; at <= 4105; ++at) offsets.push_back(at);
  ScopedFixedSecurityCode fixed;
  for (size_t at : offsets) {
    // Splits the run at the offset and puts a bold sequence there. With at = 4096 the lone ESC
    // from index 4095 lands directly before ESC|, so the search must step over the first ESC and
    // still find the sequence.
    const std::u16string text = run.substr(0, at) + E + u"bC" + run.substr(at);
    Bytes expected(encodedRun.begin(), encodedRun.begin() + static_cast<ptrdiff_t>(at));
    expected.insert(expected.end(), {0x1B, 0x45, 0x01});
    expected.insert(expected.end(), encodedRun.begin() + static_cast<ptrdiff_t>(at), encodedRun.end());
    expected.insert(expected.end(), {0x1B, 0x72, 0x00});
    ASSERT_EQ(KvlTextUtil::parseEscapeSequenceString(text, 0, u, 2), expected) << "sequence at " << at;
  }
}

TEST(EscapeSequences, SizesFollowTheModel) {
  const std::string t = thermalModel();
  const std::string i = impactModel();
  // Thermal models put width and height into one byte, so the second of two size sequences has to
  // keep what the first one set: 3hC gives 0x20, and 2vC after it gives 0x21. The impact model
  // answers 3hC with its wide bits 0x04 and 0x20, and 2vC adds 0x08 and 0x10. The mobile model
  // refuses the cut, and only the text remains.
  runRows({
      // A known thermal model refuses the colour command, so no final one.
      {"4C thermal", E + u"4C", 0, t, {0x1D, 0x21, 0x11}},
      {"2C thermal", E + u"2C", 0, t, {0x1D, 0x21, 0x10}},
      {"4C impact", E + u"4C", 0, i, {0x1C, 0x21, 0x0C, 0x1B, 0x21, 0x30, 0x1B, 0x72, 0x00}},
      {"3C impact", E + u"3C", 0, i, {0x1C, 0x21, 0x08, 0x1B, 0x21, 0x10, 0x1B, 0x72, 0x00}},
      {"3hC then 2vC thermal", E + u"3hC" + E + u"2vC", 0, t, {0x1D, 0x21, 0x20, 0x1D, 0x21, 0x21}},
      {"3hC then 2vC impact",
       E + u"3hC" + E + u"2vC",
       0,
       i,
       {0x1C, 0x21, 0x04, 0x1B, 0x21, 0x20, 0x1C, 0x21, 0x0C, 0x1B, 0x21, 0x30, 0x1B, 0x72, 0x00}},
      {"cut refused on a mobile model", E + u"P" + u"x", 0, mobileModel(), {'x'}},
  });
}

TEST(EscapeSequences, RightToLeftPagesSelectTheirTablePerPiece) {
  const std::string u = unknownModel();
  // The table is selected before a text piece and again after it. A sequence without text is still
  // followed by an empty piece, so both selections appear there as well.
  runRows({
      {"Hebrew page 15", u"A", 15, u, {0x1B, 0x74, 0x15, 0x41, 0x1B, 0x74, 0x15, 0x1B, 0x72, 0x00}},
      {"Hebrew page 15, sequence only",
       E + u"bC",
       15,
       u,
       {0x1B, 0x45, 0x01, 0x1B, 0x74, 0x15, 0x1B, 0x74, 0x15, 0x1B, 0x72, 0x00}},
  });
  // Arabic-script pages print through the Arabic multi-table page, then
  // select their own table again.
  Bytes expected = *KvlTextUtil::encodeWithText(u"A", 47, 2);
  expected.insert(expected.end(), {0x1B, 0x74, 22, 0x1B, 0x72, 0x00});
  EXPECT_EQ(KvlTextUtil::parseEscapeSequenceString(u"A", 20, unknownModel(), 2), expected);
}

TEST(EscapeSequences, SystemEncoding) {
  const std::string u = unknownModel();
  // Shift JIS has no "é": that text part is left out whole, the sequence acts.
  EXPECT_EQ(KvlTextUtil::parseEscapeSequenceStringEncoding(u"\u00e9a" + E + u"bCb", platform::kEncodingShiftJIS, u, 2),
            (Bytes{0x1B, 0x45, 0x01, 'b', 0x1B, 0x72, 0x00}));
  EXPECT_EQ(KvlTextUtil::parseEscapeSequenceStringEncoding(u"\u3042", platform::kEncodingShiftJIS, u, 2),
            (Bytes{0x82, 0xA0, 0x1B, 0x72, 0x00}));
  // A text part converts as a whole: a surrogate pair is one character, a
  // lone surrogate makes the part unconvertible.
  EXPECT_EQ(KvlTextUtil::parseEscapeSequenceStringEncoding(u"a\U0001F600", platform::kEncodingUTF8, u, 2),
            (Bytes{'a', 0xF0, 0x9F, 0x98, 0x80, 0x1B, 0x72, 0x00}));
  // The high half of a pair without its low half. The 'c' behind it belongs to the same text part
  // and is lost with it, while the 'b' before the sequence is kept as two bytes. Commands stay
  // single bytes even in a two-byte encoding.
  const std::u16string loneHigh(1, 0xD83D);
  EXPECT_EQ(KvlTextUtil::parseEscapeSequenceStringEncoding(u"b" + E + u"bC" + loneHigh + u"c",
                                                           platform::kEncodingUTF16BE, u, 2),
            (Bytes{0x00, 'b', 0x1B, 0x45, 0x01, 0x1B, 0x72, 0x00}));
  // The code-page form with 50 has an encoding that converts nothing.
  EXPECT_TRUE(KvlTextUtil::parseEscapeSequenceString(u"ab", 50, u, 2).empty());
}

// A receipt in five code pages decodes back to its text with the page tables.
TEST(EscapeSequences, FivePageReceiptRoundTrip) {
  struct Part {
    int64_t codePage;
    std::u16string text;
  } parts[] = {
      {0, u"Caf\u00e9 \u00bd"},           {17, u"\u041f\u0440\u0438\u0432\u0435\u0442"},
      {12, u"\u0393\u03b5\u03b9\u03ac"},  {16, u"\u0415\u0449\u0451"},
      {9, u"\u0130stanbul \u015f\u011f"},
  };
  KvlCommandPOS builder(unknownModel(), 0, false);
  // Maps the byte sent after ESC t back to the code page, so that the decoder can find the table
  // from the receipt alone.
  std::map<uint8_t, int64_t> pageBySelection;
  for (const Part& part : parts) {
    ASSERT_TRUE(builder.addSetCodePage(part.codePage));
    ASSERT_TRUE(builder.addPrintText(E + u"bC" + part.text + E + u"!bC"));
    pageBySelection[*KvlCommandPOS::codePageSelectionByte(part.codePage)] = part.codePage;
  }
  const Bytes receipt = builder.getBuffer();

  // Decoder: ESC t selects the table; ESC E and ESC r are skipped; other
  // bytes are characters of the table in force.
  std::vector<std::u16string> decoded;
  // Stays empty until the first page selection, which lets the decoder notice text that comes
  // before any table is chosen.
  std::optional<KvlCodePageTable> table;
  for (size_t i = 0; i < receipt.size();) {
    if (receipt[i] == 0x1B && i + 2 < receipt.size()) {
      const uint8_t command = receipt[i + 1];
      if (command == 0x74) {
        // Checked before the lookup, since operator[] on a map would insert an unknown byte with
        // page 0 and the text would be decoded with the wrong table.
        ASSERT_EQ(pageBySelection.count(receipt[i + 2]), 1u);
        table = KvlTextUtil::textObjectWithCodePage(pageBySelection[receipt[i + 2]])->encodingTable();
        ASSERT_TRUE(table);
        decoded.emplace_back();
      } else {
        ASSERT_TRUE(command == 0x45 || command == 0x72) << int(command);
      }
      // The three commands that can occur, ESC t, ESC E and ESC r, are each three bytes long, so
      // one step fits them all.
      i += 3;
      continue;
    }
    ASSERT_TRUE(table) << "text before any page";
    decoded.back().push_back(static_cast<char16_t>((*table)[receipt[i]]));
    ++i;
  }
  // Each page selection opened a new string, so the counts agree when every part selected its page
  // exactly once. The check has to stop the test on failure, as the loop below indexes parts with
  // the same k.
  ASSERT_EQ(decoded.size(), std::size(parts));
  for (size_t k = 0; k < decoded.size(); ++k) EXPECT_TRUE(decoded[k] == parts[k].text) << k;
}

}  // namespace
}  // namespace tarn
