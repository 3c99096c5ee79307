// The eight built-in texts: one JSON object each, with the entries, detail
// types and member sets their users rely on.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tarn/catalogue/CatalogueTexts.h"
#include "test_util.h"

namespace {

// Each built-in text is built, parsed with rapidjson and tallied twice: by the detail_type of its
// entries and by the member set they carry. Both tallies must equal the row of kExpected for that
// text, and no object may name a member twice. Sets are recognised by comparing the names in
// written order, so the lists below fix the order as well as the names. Two further tests rebuild
// a text over itself and count the keys across all texts.
const std::vector<std::string> kIdentity = {"vendor", "vid", "pid", "detail_type"};
const std::vector<std::string> kPrinterOnly = {"dpi", "inch", "width_max", "unicode"};
const std::vector<std::string> kLabelOnly = {"length_max", "speed_min", "speed_max", "auto_cutter", "rfid"};
const std::vector<std::string> kRfidHead = {"rfid_writing_power_def", "rfid_writing_power_min",
                                            "rfid_writing_power_max", "rfid_trans_pos_def",
                                            "rfid_trans_pos_min",     "rfid_trans_pos_max"};

// Parts keep the order they are passed in, and setOf depends on that: swapping two arguments in
// memberSets would make matching entries come out as "unknown".
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Member lists in written order, by set name.
const std::map<std::string, std::vector<std::string>>& memberSets() {
  // Built on the first call and then shared, since setOf asks for the map once per entry.
  static const std::map<std::string, std::vector<std::string>> sets = {
      {"identity", kIdentity},
      {"printer", join({kIdentity, kPrinterOnly})},
      {"label", join({kIdentity, kPrinterOnly, kLabelOnly})},
      {"rfid", join({kIdentity,
                     kPrinterOnly,
                     kLabelOnly,
                     kRfidHead,
                     {"rfid_num_of_retry_def", "rfid_num_of_retry_min", "rfid_num_of_retry_max",
                      "rfid_num_of_label_def", "rfid_num_of_label_min", "rfid_num_of_label_max"}})},
      {"rfid_alt", join({kIdentity,
                         kPrinterOnly,
                         kLabelOnly,
                         kRfidHead,
                         {"rfid_label_retry_def", "rfid_label_retry_min", "rfid_label_retry_max",
                          "rfid_label_count_def", "rfid_label_count_min", "rfid_label_count_max"}})},
  };
  return sets;
}

// An entry adds one to both tallies, so the counts in detailTypes and those in sets must each sum
// to entries. Leave out a kind that does not occur: a count of 0 written here would make the map
// comparison fail.
struct Expected {
  CatalogueText text;
  int entries;
  std::map<int, int> detailTypes;
  std::map<std::string, int> sets;  // "rfid" counts both RFID layouts
};

// The first row shows the sums: 50 + 2 + 11 + 26 = 89 and 21 + 66 + 2 = 89. The entries column
// adds up to 224, the total the last test expects, so adding an entry to a text means changing
// both places.
const std::vector<Expected> kExpected = {
    {CatalogueText::Label, 89, {{11, 50}, {12, 2}, {13, 11}, {14, 26}}, {{"rfid", 21}, {"label", 66}, {"printer", 2}}},
    {CatalogueText::LabelMobile, 12, {{70, 9}, {71, 3}}, {{"label", 12}}},
    {CatalogueText::Pos,
     80,
     {{21, 55}, {22, 2}, {23, 9}, {24, 5}, {25, 1}, {26, 8}},
     {{"printer", 72}, {"identity", 8}}},
    {CatalogueText::Mobile, 19, {{31, 13}, {32, 6}}, {{"printer", 19}}},
    {CatalogueText::Kiosk, 5, {{61, 5}}, {{"printer", 5}}},
    {CatalogueText::Mecha, 7, {{80, 7}}, {{"printer", 7}}},
    {CatalogueText::Yhive, 9, {{40, 8}, {41, 1}}, {{"printer", 7}, {"identity", 2}}},
    {CatalogueText::VDS, 3, {{51, 2}, {52, 1}}, {{"identity", 3}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Expected. Without it a failure would print the raw bytes of the struct.
void PrintTo(const Expected& e, std::ostream* os) { *os << catalogueBuilderName(e.text); }

// The match is exact: a missing, extra or moved member gives "unknown". No row of kExpected lists
// that name, so such an entry fails the test.
std::string setOf(const rapidjson::Value& entry) {
  std::vector<std::string> names;
  for (auto it = entry.MemberBegin(); it != entry.MemberEnd(); ++it) names.emplace_back(it->name.GetString());
  for (const auto& [set, members] : memberSets()) {
    // The two RFID layouts differ just in the names of their last six members and are counted
    // together.
    if (members == names) return set == "rfid_alt" ? "rfid" : set;
  }
  return "unknown";
}

// Names repeated within any object of the document.
void collectDuplicates(const rapidjson::Value& value, std::vector<std::string>& out) {
  // Recursion ends at a value that is no object. Arrays are not entered, so objects inside them
  // are not examined.
  if (!value.IsObject()) return;
  std::set<std::string> seen;
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
    // rapidjson keeps repeated members, which is why they can be seen here. A name written three
    // times is reported twice.
    if (!seen.insert(it->name.GetString()).second) out.emplace_back(it->name.GetString());
    collectDuplicates(it->value, out);
  }
}

class CatalogueTextTest : public ::testing::TestWithParam<Expected> {};

TEST_P(CatalogueTextTest, ParsesWithTheCountsAndRulesOfItsCategory) {
  const Expected& want = GetParam();
  XStringW built;
  buildCatalogueText(want.text, built);
  const std::string text = narrow(built);
  SCOPED_TRACE(catalogueBuilderName(want.text));

  for (int32_t i = 0; i < built.GetLength(); ++i) {
    const char16_t c = built.GetText()[i];
    // Printable ASCII without a backslash means that the text holds no line breaks and no JSON
    // escapes. The cast to int makes the message show a number.
    ASSERT_TRUE(c >= 0x20 && c <= 0x7E && c != u'\\') << "unit " << int(c) << " at " << i;
  }

  rapidjson::Document doc;
  doc.Parse(text.c_str());
  ASSERT_FALSE(doc.HasParseError()) << "error " << doc.GetParseError() << " at " << doc.GetErrorOffset();
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(static_cast<int>(doc.MemberCount()), want.entries);

  std::map<int, int> types;
  std::map<std::string, int> sets;
  const rapidjson::Value& root = doc;
  for (auto it = root.MemberBegin(); it != root.MemberEnd(); ++it) {
    ASSERT_TRUE(it->value.IsObject()) << it->name.GetString();
    // HasMember comes first because rapidjson asserts when operator[] is given an absent name.
    ASSERT_TRUE(it->value.HasMember("detail_type") && it->value["detail_type"].IsInt()) << it->name.GetString();
    ++types[it->value["detail_type"].GetInt()];
    ++sets[setOf(it->value)];
  }
  EXPECT_EQ(types, want.detailTypes);
  EXPECT_EQ(sets, want.sets);

  std::vector<std::string> duplicates;
  collectDuplicates(doc, duplicates);
  // The streamed part is evaluated on failure alone, so front() is not reached while the vector is
  // empty.
  EXPECT_TRUE(duplicates.empty()) << duplicates.front();
}

// The builder name becomes part of the test name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllTexts, CatalogueTextTest, ::testing::ValuesIn(kExpected),
                         [](const auto& info) { return std::string(catalogueBuilderName(info.param.text)); });

TEST(CatalogueTexts, RebuildingIntoTheSameStringGivesTheSameText) {
  for (size_t i = 0; i < kCatalogueTextCount; ++i) {
    const auto which = static_cast<CatalogueText>(i);
    XStringW first;
    buildCatalogueText(which, first);
    // The target starts out holding the full text, so a builder that appended without clearing
    // would return it doubled.
    XStringW again(first);
    buildCatalogueText(which, again);
    EXPECT_EQ(narrow(again), narrow(first)) << catalogueBuilderName(which);
  }
}

TEST(CatalogueTexts, TwoHundredTwentyFourEntriesWithUniqueKeysAcrossTexts) {
  std::set<std::string> keys;
  int entries = 0;
  for (size_t i = 0; i < kCatalogueTextCount; ++i) {
    XStringW built;
    buildCatalogueText(static_cast<CatalogueText>(i), built);
    rapidjson::Document doc;
    doc.Parse(narrow(built).c_str());
    ASSERT_TRUE(doc.IsObject());
    const rapidjson::Value& root = doc;
    // A key counts as one string with its bars, so an alternative inside "A|B" that is also a key
    // of its own is no duplicate here.
    for (auto it = root.MemberBegin(); it != root.MemberEnd(); ++it, ++entries) keys.insert(it->name.GetString());
  }
  EXPECT_EQ(entries, 224);
  EXPECT_EQ(keys.size(), 224u);
}

}  // namespace
