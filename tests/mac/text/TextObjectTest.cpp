#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "KvlCodePages.h"
#include "KvlTextUtil.h"
#include "StringEncoding.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;

// Records the order in which the encoding asks for the page's parts.
class SpyPage : public KvlTextObject {
 public:
  explicit SpyPage(uint64_t selector, bool hasTable = true) : selector_(selector), hasTable_(hasTable) {}
  std::optional<KvlCodePageTable> encodingTable() override {
    calls.push_back("encodingTable");
    if (!hasTable_) return std::nullopt;
    KvlCodePageTable table{};
    for (int b = 0; b < 256; ++b) table[b] = 0x1000 + b;  // nothing below U+1000
    table[0x20] = u'A';
    table[0x30] = u'A';  // held twice: the lower byte wins
    return table;
  }
  uint64_t encodingValue() override {
    calls.push_back("encodingValue");
    return selector_;
  }
  std::vector<std::string> calls;

 private:
  uint64_t selector_;
  bool hasTable_;
};

TEST(KvlTextObject, BareBaseHasNoTableSoEveryTextIsAbsent) {
  KvlTextObject base;
  EXPECT_EQ(base.encodeWithText(u""), std::nullopt);
  EXPECT_EQ(base.encodeWithText(u"A", 0), std::nullopt);
  EXPECT_EQ(base.encodingValue(), 0xFFFFFFFFull);
}

TEST(KvlTextObject, TableRouteAsksSelectorThenTableOnceAndTakesFirstMatch) {
  SpyPage page(kKvlTableEncoding);
  EXPECT_EQ(page.encodeWithText(u"AA\u1041\u1000z", 1), (Bytes{0x20, 0x20, 0x41, 0x00, 0x3F}));
  EXPECT_EQ(page.calls, (std::vector<std::string>{"encodingValue", "encodingTable"}));
}

TEST(KvlTextObject, MissingTableIsAbsentEvenForEmptyText) {
  SpyPage page(kKvlTableEncoding, /*hasTable=*/false);
  EXPECT_EQ(page.encodeWithText(u"", 0), std::nullopt);
}

TEST(KvlTextObject, ConversionRouteNeverAsksForTheTable) {
  SpyPage page(platform::kEncodingUTF8);
  EXPECT_EQ(page.encodeWithText(u"A\u00E9"), (Bytes{0x41, 0xC3, 0xA9}));
  EXPECT_EQ(page.calls, (std::vector<std::string>{"encodingValue"}));
}

TEST(KvlTextObject, SelectorComparesAll64Bits) {
  // All 64 bits set is not the table selector: it names no encoding, so every
  // unit is refused.
  SpyPage page(~0ull);
  EXPECT_EQ(page.encodeWithText(u"AB"), (Bytes{0x3F, 0x3F}));
  EXPECT_EQ(page.calls, (std::vector<std::string>{"encodingValue"}));
}

TEST(KvlTextObject, LevelEntryReachesAnOverriddenEncodeStep) {
  struct OwnStep : KvlTextObject {
    using KvlTextObject::encodeWithText;
    KvlEncodedText encodeWithText(const std::u16string& text) override { return Bytes(text.size(), 0x55); }
  } page;
  EXPECT_EQ(page.encodeWithText(u"xyz", 2), (Bytes{0x55, 0x55, 0x55}));
}

// Every code-page number and whether the factory should answer it.
std::vector<int64_t> tablePageNumbers() {
  std::vector<int64_t> numbers;
  // The right-to-left and multi-table pages reorder before the lookup; their
  // own tests cover them.
  const std::set<int64_t> rightToLeft = {15, 18, 20, 24, 33, 47, 48};
  for (int64_t n = 0; n <= 49; ++n) {
    auto page = KvlTextUtil::textObjectWithCodePage(n);
    if (page && page->encodingValue() == kKvlTableEncoding && !rightToLeft.count(n)) numbers.push_back(n);
  }
  return numbers;
}

TEST(KvlTextUtil, FactoryAnswersExactlyTheBuiltNumbers) {
  // 34 and 39 name no page.
  const std::set<int64_t> none = {34, 39};
  for (int64_t n : {int64_t{-1}, int64_t{50}, int64_t{INT64_MIN}, int64_t{INT64_MAX}})
    EXPECT_EQ(KvlTextUtil::textObjectWithCodePage(n), nullptr) << n;
  for (int64_t n = 0; n <= 49; ++n) {
    EXPECT_EQ(KvlTextUtil::textObjectWithCodePage(n) == nullptr, none.count(n) == 1) << n;
    if (none.count(n)) {
      EXPECT_EQ(KvlTextUtil::encodeWithText(u"A", n, 0), std::nullopt) << n;
    }
  }
  EXPECT_EQ(tablePageNumbers().size(), 33u);
}

TEST(TablePages, EveryCellRoundTripsToItsFirstByteAndLengthIsKept) {
  for (int64_t n : tablePageNumbers()) {
    auto page = KvlTextUtil::textObjectWithCodePage(n);
    std::optional<KvlCodePageTable> table = page->encodingTable();
    ASSERT_TRUE(table) << n;
    std::u16string all;
    Bytes expected;
    for (int b = 0; b < 256; ++b) {
      int32_t value = (*table)[b];
      ASSERT_TRUE(value >= 0 && value <= 0xFFFF && (value < 0xD800 || value > 0xDFFF)) << n << " " << b;
      all.push_back(static_cast<char16_t>(value));
      int first = 0;
      while ((*table)[first] != value) ++first;
      expected.push_back(static_cast<uint8_t>(first));
    }
    // Long texts and short ones take different lookups; both must follow the
    // first-match rule. Katakana (1) differs only for the voiced kana, which
    // hold no cell. A character outside the BMP costs two 0x3F either way.
    Bytes longExpected = expected;
    longExpected.insert(longExpected.end(), expected.begin(), expected.end());
    longExpected.insert(longExpected.end(), {0x3F, 0x3F});
    EXPECT_EQ(page->encodeWithText(all + all + u"\U0001F600", 0), longExpected) << "page " << n;
    EXPECT_EQ(page->encodeWithText(u"\U0001F600"), (Bytes{0x3F, 0x3F})) << n;
    for (int b = 0; b < 256; ++b) {
      EXPECT_EQ(page->encodeWithText(all.substr(b, 1), 0), Bytes{expected[b]}) << "page " << n << " byte " << b;
    }
  }
}

TEST(ConversionPages, LoneSurrogateGivesExactlyOneReplacementAndNoCarryOver) {
  for (int64_t n : {40, 41, 42, 43, 44, 45, 46, 49}) {
    auto page = KvlTextUtil::textObjectWithCodePage(n);
    ASSERT_NE(page, nullptr);
    const Bytes a = *page->encodeWithText(u"A");
    for (char16_t surrogate : {u'\xD800', u'\xDBFF', u'\xDC00', u'\xDFFF'}) {
      // The unit after a refused high surrogate must convert as if alone.
      Bytes expected{0x3F};
      expected.insert(expected.end(), a.begin(), a.end());
      EXPECT_EQ(page->encodeWithText(std::u16string{surrogate, u'A'}), expected)
          << "page " << n << " unit " << int(surrogate);
    }
  }
}

}  // namespace
}  // namespace tarn
