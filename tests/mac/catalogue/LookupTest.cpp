/*
 * Checks the three catalogue lookups (receipt, label and display) from the caller's side: which
 * names find a row, which row wins, and which keys and value kinds come back. Tests name rows by
 * labels such as R04, and nameOf turns a label into the row's model name, so expectations do not
 * repeat the names. Further tests cover YhiveDeviceObject, which records the outcome of a receipt
 * lookup, and CatalogueValue, whose kinds decide how entries read and compare.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CatalogueModelNames.h"
#include "KvlDeviceInformation.h"
#include "YhiveDeviceObject.h"

namespace tarn {
namespace {

using Lookup = std::optional<CapabilityDictionary> (*)(const std::optional<std::string>&);

// An unknown label fails the test but does not stop it; the empty string returned instead of null
// keeps the std::string valid, and the lookups find nothing for it.
std::string nameOf(const char* label) {
  const char* name = model_names::rowName(label);
  EXPECT_NE(name, nullptr) << label;
  return name ? name : "";
}

// Swaps ASCII letters and leaves digits, dashes and blanks alone, so the result differs from the
// input just where it holds a letter.
std::string swapCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A missing key is reported here, and -1 merely lets the test run on. Text and lists have no
// integer reading and also give -1, but without a report of their own.
int64_t integerAt(const CapabilityDictionary& d, const char* key) {
  const auto it = d.find(key);
  EXPECT_NE(it, d.end()) << key;
  return it == d.end() ? -1 : it->second.integer().value_or(-1);
}

TEST(CatalogueLookup, AbsentEmptyAndCaseChangedNamesFindNothing) {
  const std::string equalName = nameOf("R04");   // an equal row
  const std::string prefixName = nameOf("R03");  // a starts-with row
  // The lookups share one signature, so one loop of function pointers puts the same three misses
  // to each table: no name, an empty name and an unknown one.
  for (Lookup lookup :
       {&KvlDeviceInformation::getPosDeviceInformation, &KvlDeviceInformation::getLabelDeviceInformation,
        &KvlDeviceInformation::getVdsDeviceInformation}) {
    EXPECT_FALSE(lookup(std::nullopt));
    EXPECT_FALSE(lookup(std::string()));
    EXPECT_FALSE(lookup("no such model"));
  }
  EXPECT_TRUE(KvlDeviceInformation::getPosDeviceInformation(equalName));
  EXPECT_FALSE(KvlDeviceInformation::getPosDeviceInformation(swapCase(equalName)));
  // The extra letter makes this a fair probe for a starts-with row: with the right case the longer
  // name would be found, so case alone causes the miss.
  EXPECT_FALSE(KvlDeviceInformation::getPosDeviceInformation(swapCase(prefixName) + "x"));
  // Nothing trimmed: a leading blank is a different name.
  EXPECT_FALSE(KvlDeviceInformation::getPosDeviceInformation(" " + equalName));
}

TEST(CatalogueLookup, StartsWithRowAnswersWithTheCallersFullName) {
  // The catalogue holds the short prefix, but the answer's model name has to be the caller's whole
  // string, with \"-2026 build\" still on it.
  const std::string given = nameOf("R03") + "-2026 build";
  const auto found = KvlDeviceInformation::getPosDeviceInformation(given);
  ASSERT_TRUE(found);
  // text() gives null for a value that is not text, so this has to stop the test before the
  // pointer is followed.
  ASSERT_NE(found->at(kModelName).text(), nullptr);
  EXPECT_EQ(*found->at(kModelName).text(), given);
  EXPECT_EQ(integerAt(*found, kDeviceType), 33);
}

TEST(CatalogueLookup, EqualRowNeedsTheWholeName) {
  // R04 is an equal row and no starts-with row holds its name plus a letter.
  EXPECT_FALSE(KvlDeviceInformation::getPosDeviceInformation(nameOf("R04") + "A"));
  // Shows that the row exists, so the miss above comes from the added letter and not from a
  // missing row.
  EXPECT_TRUE(KvlDeviceInformation::getPosDeviceInformation(nameOf("R04")));
}

TEST(CatalogueLookup, RowHoldsOnlyItsOwnKeysWithTheirKinds) {
  const auto found = KvlDeviceInformation::getPosDeviceInformation(nameOf("R04"));
  ASSERT_TRUE(found);
  using K = CatalogueValue::Kind;
  const std::vector<std::pair<const char*, CatalogueValue>> expected = {
      {kModelName, CatalogueValue(nameOf("R04"))},      {kDeviceType, CatalogueValue(int64_t{1})},
      {kInterfaceType, CatalogueValue(int64_t{3})},     {kPosPrinterDPI, CatalogueValue(int32_t{180})},
      {kPosPrinterWidth, CatalogueValue(int32_t{512})},
  };
  // The equal size rules out extra keys and the loop below rules out missing ones; together they
  // pin the whole dictionary, which is the model name and four more entries.
  ASSERT_EQ(found->size(), expected.size());
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(found->count(key)) << key;
    // Equality includes the kind: a DPI of 180 stored as 64 bits would fail here although the
    // number is right.
    EXPECT_EQ(found->at(key), value) << key;
  }
  EXPECT_EQ(found->at(kDeviceType).kind(), K::Int64);
  EXPECT_EQ(found->at(kPosPrinterDPI).kind(), K::Int32);
  // Both constants of a pair reach the one entry.
  EXPECT_EQ(found->at(kLabelPrinterDPI), found->at(kPosPrinterDPI));
  EXPECT_EQ(found->at(kLabelPrinterWidth), found->at(kPosPrinterWidth));
}

TEST(CatalogueLookup, FirstHoldingRowDecidesOverLaterPrefixRows) {
  // R17's name begins with the prefixes of R19 and R42.
  const auto found = KvlDeviceInformation::getPosDeviceInformation(nameOf("R17") + "Z");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->at(kPosPowerSavingMode), CatalogueValue(false));
  EXPECT_EQ(found->at(kPosPrinterNVMemSize), CatalogueValue(int32_t{768}));
  const auto r42 = KvlDeviceInformation::getPosDeviceInformation(nameOf("R42"));
  ASSERT_TRUE(r42);
  EXPECT_FALSE(r42->count(kPosDatamatrixValue));
}

TEST(CatalogueLookup, DeviceTypeZeroRowAndMobileRowsWithoutReceiptKeys) {
  const auto r01 = KvlDeviceInformation::getPosDeviceInformation(nameOf("R01"));
  ASSERT_TRUE(r01);
  // Type 0 is a valid answer. Whether a row was found is told by the optional, checked just
  // before, and must not be derived from the type.
  EXPECT_EQ(integerAt(*r01, kDeviceType), 0);
  for (const char* label : {"R45", "R53", "R58", "R59"}) {
    const auto mobile = KvlDeviceInformation::getPosDeviceInformation(nameOf(label));
    ASSERT_TRUE(mobile) << label;
    // Masked because the type is a set of bits and a mobile row may carry others besides this one.
    EXPECT_EQ(integerAt(*mobile, kDeviceType) & DeviceTypeMobile, DeviceTypeMobile);
    EXPECT_FALSE(mobile->count(kPosPowerSavingMode)) << label;
    EXPECT_FALSE(mobile->count(kPosDatamatrixValue)) << label;
  }
  const auto impact = KvlDeviceInformation::getPosDeviceInformation(nameOf("R54"));
  ASSERT_TRUE(impact);
  EXPECT_EQ(integerAt(*impact, kDeviceType), 9);
  EXPECT_EQ(integerAt(*impact, kPosPrinterDPI), 80);
  EXPECT_EQ(integerAt(*impact, kPosPrinterWidth), 400);
}

TEST(CatalogueLookup, DisplayVariantRowStandsBeforeItsShorterPrefix) {
  // An empty image size means that the key must be absent, not that it is zero. The numbers are
  // kept as 64 bits and narrowed in the loop, since the stored entries are of the 32-bit kind.
  struct Case {
    std::string name;
    int64_t x, y;
    std::optional<int64_t> imageWidth, imageHeight;
  };
  // The first case proves the order: were D4's row asked before D3's, the name would answer 30, 4
  // and 240 by 64 instead of 20, 2 and 160 by 32.
  const Case cases[] = {
      {nameOf("D3") + "-2", 20, 2, 160, 32},  // also begins with D4's prefix
      {nameOf("D4") + "-2", 30, 4, 240, 64},
      {nameOf("D1"), 20, 2, std::nullopt, std::nullopt},
      {nameOf("D2"), 20, 2, std::nullopt, std::nullopt},
      {nameOf("D5"), 20, 2, 160, 32},
  };
  for (const Case& c : cases) {
    const auto found = KvlDeviceInformation::getVdsDeviceInformation(c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->at(kVdsMaxX), CatalogueValue(static_cast<int32_t>(c.x))) << c.name;
    EXPECT_EQ(found->at(kVdsMaxY), CatalogueValue(static_cast<int32_t>(c.y))) << c.name;
    // count comes before at because at throws for a missing key, and absence is a legal outcome
    // for D1 and D2.
    EXPECT_EQ(found->count(kVdsImageWidth) ? found->at(kVdsImageWidth).integer() : std::nullopt, c.imageWidth)
        << c.name;
    EXPECT_EQ(found->count(kVdsImageHeight) ? found->at(kVdsImageHeight).integer() : std::nullopt, c.imageHeight)
        << c.name;
    EXPECT_EQ(integerAt(*found, kDeviceType), DeviceTypeCustomerDisplay);
  }
}

TEST(CatalogueLookup, LabelRowsCarryListsAndTheirOptionalKeys) {
  // The name with \"-600\" added fits both L080 and L083, so the option value 14 shows that the
  // earlier row answered.
  const auto rfid = KvlDeviceInformation::getLabelDeviceInformation(nameOf("L080") + "-600");
  ASSERT_TRUE(rfid);
  EXPECT_EQ(integerAt(*rfid, kLabelPrinterOption), 14);  // not L083's 6
  // The element width belongs to the kind of a list: these positions are 32-bit, the speeds below
  // 64-bit, and swapping them would break the comparison.
  EXPECT_EQ(rfid->at(kLabelPrinterRFTransPosition), CatalogueValue(std::vector<int32_t>{-300, 32000}));
  EXPECT_EQ(rfid->at(kLabelPrinterSpeed),
            CatalogueValue(std::vector<int64_t>{2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_FALSE(KvlDeviceInformation::getLabelDeviceInformation(nameOf("L083"))->count(kLabelPrinterRFTransPosition));

  const auto zpl = KvlDeviceInformation::getLabelDeviceInformation(nameOf("L079"));
  ASSERT_TRUE(zpl);
  EXPECT_EQ(integerAt(*zpl, kLabelPrinterLength), 8000);
  // The two lengths are separate entries, 8000 and 4060, and one must not overwrite the other.
  EXPECT_EQ(integerAt(*zpl, kLabelPrinterLengthZPL), 4060);

  const auto twoLanguages = KvlDeviceInformation::getLabelDeviceInformation(nameOf("L011"));
  ASSERT_TRUE(twoLanguages);
  EXPECT_EQ(twoLanguages->at(kLabelPrinterHandlingTearOff), CatalogueValue(true));
  EXPECT_EQ(twoLanguages->at(kSupportDownloadSound), CatalogueValue(true));
  // A stored false and a missing key are different answers: L055 holds the key with false, while
  // L014 further down must not have it at all.
  EXPECT_EQ(KvlDeviceInformation::getLabelDeviceInformation(nameOf("L055"))->at(kLabelPrinterHandlingTearOff),
            CatalogueValue(false));

  const auto mobile = KvlDeviceInformation::getLabelDeviceInformation(nameOf("L014"));
  ASSERT_TRUE(mobile);
  // Compared whole and not by mask, so a further type bit on this row would fail.
  EXPECT_EQ(integerAt(*mobile, kDeviceType), DeviceTypeLabelPrinter | DeviceTypeMobile);
  EXPECT_EQ(mobile->at(kLabelPrinterRFTransPosition), CatalogueValue(std::vector<int32_t>{85, 4000}));
  EXPECT_FALSE(mobile->count(kLabelPrinterSupportRealTimeClock));
  EXPECT_FALSE(mobile->count(kLabelPrinterSupportExternalBT));
  EXPECT_FALSE(mobile->count(kLabelPrinterHandlingTearOff));
}

TEST(CatalogueLookup, EachAnswerIsANewDictionary) {
  auto first = KvlDeviceInformation::getPosDeviceInformation(nameOf("R13"));
  ASSERT_TRUE(first);
  // Changes the caller's own copy. If the answers shared storage, the second lookup would come
  // back without its device type.
  first->erase(kDeviceType);
  const auto second = KvlDeviceInformation::getPosDeviceInformation(nameOf("R13"));
  ASSERT_TRUE(second);
  EXPECT_EQ(integerAt(*second, kDeviceType), 33);
}

TEST(YhiveDeviceObject, RecordsFoundReceiptRowsAndKeepsDefaultsOtherwise) {
  // Without a name the object takes the same defaults as for an unknown model: not supported, no
  // name, type hub.
  const YhiveDeviceObject unknownByInit;
  EXPECT_FALSE(unknownByInit.isSupportModel());
  EXPECT_FALSE(unknownByInit.modelName());
  EXPECT_EQ(unknownByInit.deviceType(), DeviceTypeHub);

  struct Case {
    std::optional<std::string> name;
    bool known;
    int64_t type;
  };
  // R01 and the unknown names show why isSupportModel is needed: a known model may have type 0,
  // and an unsupported one still reports 32, the hub default.
  const Case cases[] = {
      {nameOf("R13"), true, 33},
      {nameOf("R03") + "-EU", true, 33},
      {nameOf("R05"), true, 1},
      {nameOf("R01"), true, 0},
      {std::string(model_names::kEmulatorHubModel), false, 32},  // a hub, no printer row
      {std::string("unknown"), false, 32},
      {std::string(), false, 32},
      {std::nullopt, false, 32},
  };
  for (const Case& c : cases) {
    const YhiveDeviceObject record(c.name);
    const std::string shown = c.name.value_or("(absent)");
    EXPECT_EQ(record.isSupportModel(), c.known) << shown;
    EXPECT_EQ(record.deviceType(), c.type) << shown;
    // A found model keeps the name as given, \"-EU\" included; for a miss the name is dropped even
    // when the caller passed one.
    EXPECT_EQ(record.modelName(), c.known ? c.name : std::nullopt) << shown;
  }
}

// Conversion is lenient among numbers and booleans (true reads as 1, 2 reads as true) and refused
// for text and lists, where the optional stays empty.
TEST(CatalogueValue, ReadsEachKindAsTheReadersDo) {
  using V = CatalogueValue;
  EXPECT_EQ(V(int64_t{33}).integer(), 33);
  EXPECT_EQ(V(int32_t{-300}).integer(), -300);
  EXPECT_EQ(V(true).integer(), 1);
  EXPECT_EQ(V(false).boolean(), false);
  EXPECT_EQ(V(int32_t{2}).boolean(), true);
  EXPECT_FALSE(V(std::string("x")).integer());
  EXPECT_FALSE(V(std::vector<int64_t>{1}).integer());
  // 32-bit elements are widened on reading and keep their sign, so -300 stays -300.
  EXPECT_EQ(V(std::vector<int32_t>{-300, 8000}).integerList(), (std::vector<int64_t>{-300, 8000}));
  EXPECT_FALSE(V(int64_t{1}).integerList());
  EXPECT_EQ(V(int64_t{1}).text(), nullptr);
  // Kinds are part of the value: 1 as 64 bits is not 1 as 32 bits or true.
  EXPECT_NE(V(int64_t{1}), V(int32_t{1}));
  EXPECT_NE(V(int64_t{1}), V(true));
}

}  // namespace
}  // namespace tarn
