// One catalogue entry: parse with defaults, product id rules, model names.
#include <gtest/gtest.h>

#include <string>

#include "tarn/catalogue/CKVLDeviceInfo.h"
#include "test_util.h"

namespace {

// One catalogue entry is read by Parse from a model key and a JSON text, and the tests then look
// at the fields it leaves behind. They cover the defaults of absent or unusable values, the
// trimming of texts, the RFID ranges that depend on a flag, and what a second or a failed Parse
// does to an object already filled. The last tests treat the key as a list of names split at "|".
// The equality operator lets a whole range be compared in one expectation.
bool operator==(const CKVLRange& a, const CKVLRange& b) { return a.def == b.def && a.min == b.min && a.max == b.max; }

TEST(DeviceInfo, AbsentKeysTakeTheirDefaults) {
  CKVLDeviceInfo info;
  // The blanks around ACME are there to show that the vendor is stored trimmed.
  ASSERT_TRUE(info.Parse(wide("M"), wide("{\"vendor\":\" ACME \",\"detail_type\":21,\"unicode\":1}")));
  EXPECT_EQ(narrow(info.vendor), "ACME");
  EXPECT_EQ(narrow(info.vid), "");
  EXPECT_EQ(narrow(info.pid), "");
  EXPECT_EQ(info.detailType, 21);
  // The category follows from the detail type: 21 gives 2.
  EXPECT_EQ(info.GetCategory(), 2);
  EXPECT_EQ(info.dpi, 0);
  EXPECT_EQ(info.inch, 0);
  EXPECT_EQ(info.widthMax, 0);
  EXPECT_TRUE(info.unicode);
  // Length and speeds default to -1, unlike dpi, inch and width, so an absent value can be told
  // from a written 0.
  EXPECT_EQ(info.lengthMax, -1);
  EXPECT_EQ(info.speedMin, -1);
  EXPECT_EQ(info.speedMax, -1);
  EXPECT_FALSE(info.autoCutter);
  EXPECT_FALSE(info.rfid);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the commas inside the braces.
  EXPECT_TRUE((info.rfidWritingPower == CKVLRange{15, 0, 30}));
  EXPECT_TRUE((info.rfidTransPos == CKVLRange{0, -300, 8000}));
  EXPECT_TRUE((info.rfidRetry == CKVLRange{3, 0, 10}));
  EXPECT_TRUE((info.rfidLabelCount == CKVLRange{2, 0, 5}));
}

TEST(DeviceInfo, ProductIdZeroZeroZeroZeroIsStoredEmpty) {
  // Trimming comes before the comparison: " 0000 " becomes "0000" and is then stored empty. The
  // rule wants exactly four zeros, so "00000" stays as it is.
  const struct {
    const char* pid;
    const char* stored;
  } cases[] = {{"0000", ""}, {" 0000 ", ""}, {"00000", "00000"}, {"0001", "0001"}, {" 0a5c", "0a5c"}};
  for (const auto& c : cases) {
    CKVLDeviceInfo info;
    ASSERT_TRUE(info.Parse(wide("M"), wide(std::string("{\"pid\":\"") + c.pid + "\"}")));
    EXPECT_EQ(narrow(info.GetPid()), c.stored) << c.pid;
  }
}

TEST(DeviceInfo, NumbersAreReadOnlyFromSigned32BitIntegers) {
  CKVLDeviceInfo info;
  // A string, a number with a fraction part and 3000000000, which is above 2147483647, all leave
  // the default of 0. Such a value does not fail the Parse, and the members after it are still
  // read.
  ASSERT_TRUE(info.Parse(wide("M"), wide("{\"dpi\":\"203\",\"inch\":4.0,\"width_max\":3000000000,\"speed_max\":6,"
                                         "\"auto_cutter\":true,\"rfid\":2,\"unicode\":0}")));
  EXPECT_EQ(info.dpi, 0);
  EXPECT_EQ(info.inch, 0);
  EXPECT_EQ(info.widthMax, 0);
  EXPECT_EQ(info.speedMax, 6);
  EXPECT_FALSE(info.autoCutter);  // a boolean is no integer
  // The flag is no strict 1: a 2 sets it as well.
  EXPECT_TRUE(info.rfid);
  EXPECT_FALSE(info.unicode);
}

TEST(DeviceInfo, RfidRangesAreReadOnlyWhenTheRfidFlagIsSet) {
  // No number here equals the default in its place, for example 12, 1, 25 against 15, 0, 30, so a
  // range that was read cannot be mistaken for one that was skipped.
  const std::string ranges =
      "\"rfid_writing_power_def\":12,\"rfid_writing_power_min\":1,\"rfid_writing_power_max\":25,"
      "\"rfid_trans_pos_def\":5,\"rfid_trans_pos_min\":-900,\"rfid_trans_pos_max\":24000,"
      "\"rfid_num_of_retry_def\":4,\"rfid_num_of_retry_min\":1,\"rfid_num_of_retry_max\":9,"
      "\"rfid_num_of_label_def\":3,\"rfid_num_of_label_min\":1,\"rfid_num_of_label_max\":4";
  CKVLDeviceInfo on;
  ASSERT_TRUE(on.Parse(wide("M"), wide("{\"rfid\":1," + ranges + "}")));
  EXPECT_TRUE((on.rfidWritingPower == CKVLRange{12, 1, 25}));
  EXPECT_TRUE((on.rfidTransPos == CKVLRange{5, -900, 24000}));
  EXPECT_TRUE((on.rfidRetry == CKVLRange{4, 1, 9}));
  EXPECT_TRUE((on.rfidLabelCount == CKVLRange{3, 1, 4}));

  CKVLDeviceInfo off;
  ASSERT_TRUE(off.Parse(wide("M"), wide("{\"rfid\":0," + ranges + "}")));
  EXPECT_TRUE((off.rfidWritingPower == CKVLRange{15, 0, 30}));
  EXPECT_TRUE((off.rfidRetry == CKVLRange{3, 0, 10}));

  // The other names of the two ranges are not read.
  CKVLDeviceInfo other;
  // The values 7 and 4 differ from the defaults 3 and 2, so reading these names would show.
  ASSERT_TRUE(other.Parse(wide("M"), wide("{\"rfid\":1,\"rfid_label_retry_def\":7,\"rfid_label_count_def\":4}")));
  EXPECT_TRUE((other.rfidRetry == CKVLRange{3, 0, 10}));
  EXPECT_TRUE((other.rfidLabelCount == CKVLRange{2, 0, 5}));
}

TEST(DeviceInfo, ReparsingResetsEveryField) {
  CKVLDeviceInfo info;
  // The first text moves four fields off their defaults and the second names none of them, so a
  // value left over from "A" would be noticed.
  ASSERT_TRUE(info.Parse(wide("A"), wide("{\"dpi\":300,\"rfid\":1,\"rfid_writing_power_def\":12,\"speed_min\":2}")));
  ASSERT_TRUE(info.Parse(wide("B"), wide("{\"detail_type\":11}")));
  EXPECT_EQ(info.dpi, 0);
  EXPECT_FALSE(info.rfid);
  EXPECT_EQ(info.rfidWritingPower.def, 15);
  EXPECT_EQ(info.speedMin, -1);
  EXPECT_EQ(narrow(info.modelKey), "B");
}

TEST(DeviceInfo, TextThatDoesNotParseChangesNothing) {
  CKVLDeviceInfo info;
  ASSERT_TRUE(info.Parse(wide("KEEP"), wide("{\"dpi\":203}")));
  // The model key must survive too, so Parse may not store the new key before the text has proved
  // readable.
  for (const char* bad : {"", "{", "{\"dpi\":}"}) {
    EXPECT_FALSE(info.Parse(wide("NEW"), wide(bad))) << bad;
    EXPECT_EQ(narrow(info.modelKey), "KEEP");
    EXPECT_EQ(info.dpi, 203);
  }
}

TEST(DeviceInfo, KeyIsTrimmedAndItsFirstAlternativeIsTheModelName) {
  CKVLDeviceInfo info;
  // Blanks, tabs and line ends go from both ends of the key as a whole. The blank after the second
  // bar is inside the key and stays.
  ASSERT_TRUE(info.Parse(wide(" \tA1|B2| C3 \r\n"), wide("{}")));
  EXPECT_EQ(narrow(info.modelKey), "A1|B2| C3");
  EXPECT_EQ(narrow(info.GetModelName()), "A1");
  CKVLDeviceInfo single;
  ASSERT_TRUE(single.Parse(wide("SOLO"), wide("{}")));
  EXPECT_EQ(narrow(single.GetModelName()), "SOLO");
}

TEST(DeviceInfo, MatchModelName) {
  // A name must equal one whole piece between the bars. That is why the shortened "KAVELOR_LP43"
  // fails, and also a name that itself spans a bar, although both occur in the key as substrings.
  const struct {
    const char* key;
    const char* name;
    bool match;
  } cases[] = {
      {"KAVELOR_LP430|KAVELOR_LP430E|KAVELOR_LP430U", "KAVELOR_LP430", true},
      {"KAVELOR_LP430|KAVELOR_LP430E|KAVELOR_LP430U", "kavelor_lp430e", true},
      {"KAVELOR_LP430|KAVELOR_LP430E|KAVELOR_LP430U", "Kavelor_Lp430U", true},
      {"KAVELOR_LP430|KAVELOR_LP430E|KAVELOR_LP430U", "", false},
      {"KAVELOR_LP430|KAVELOR_LP430E|KAVELOR_LP430U", "KAVELOR_LP43", false},
      {"KAVELOR_LP430|KAVELOR_LP430E|KAVELOR_LP430U", "KAVELOR_LP430|KAVELOR_LP430E", false},
      {"A| B", " B", true},  // a blank after "|" belongs to the alternative
      {"A| B", "B", false},
      {"A||B", "", false},  // empty piece, but the empty name never matches
      {"KAVELOR_YH100", "kavelor_yh100", true},
      {"KAVELOR_YH100", "KAVELOR_YH100 ", false},
      {"KAVELOR_YH100", "", false},
      {"\xc4X", "\xe4X", false},  // only A-Z fold
  };
  for (const auto& c : cases) {
    CKVLDeviceInfo info;
    ASSERT_TRUE(info.Parse(wide(c.key), wide("{}")));
    // The key has passed through Parse and is trimmed, while the name is compared as given: a
    // trailing blank in the name is enough to miss.
    EXPECT_EQ(info.MatchModelName(wide(c.name)), c.match) << c.key << " / " << c.name;
  }
}

}  // namespace
