// The catalogue's JSON reader: tolerant parse, nested key search, getters and
// the text form of values.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <cstdio>
#include <string>
#include <vector>

#include "tarn/catalogue/CKVLJson.h"
#include "test_util.h"

namespace {

// A tolerant JSON reader is fed small texts and asked for values by key. Most cases are rows of
// one parameterised test that parses the text and compares the value, turned into a string, with
// the expected one; a null expectation means that Parse must refuse the text. Three groups of rows
// cover the repair of strings before parsing, the text form of the value types and the search
// through nested objects. The tests after them take the typed getters, member lists, copies,
// malformed input and the nesting limit.
struct ReadCase {
  const char* name;
  std::string json;
  const char* key;
  const char* expected;  // text of the value; null when Parse must fail
};

// Failures show the name of the case instead of the bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class JsonReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReadTest, ParsesAndReadsBack) {
  const ReadCase& c = GetParam();
  CKVLJson json;
  const bool parsed = json.Parse(c.json.c_str());
  if (c.expected == nullptr) {
    EXPECT_FALSE(parsed);
    // After a refused text the key must not be found either.
    EXPECT_FALSE(json.HasMember(c.key));
    return;
  }
  ASSERT_TRUE(parsed);
  // In an array the separator follows each element, the last one included, but an empty inner
  // array adds nothing: [[1,2],[]] gives "1|2|" for the first element, one more "|" after it, and
  // then no more. An empty result may mean an absent key or an integer beyond 32 bits, so the text
  // alone does not tell which.
  EXPECT_EQ(std::string(json.GetString(c.key).GetText()), c.expected);
}

// Tolerant parse: raw control characters and stray backslashes in strings.
INSTANTIATE_TEST_SUITE_P(
    PreEscape, JsonReadTest,
    ::testing::Values(ReadCase{"RawLineFeed", "{\"k\":\"a\nb\"}", "k", "a\nb"},
                      ReadCase{"RawTabCrFormFeedBackspace", "{\"k\":\"\t\r\f\b\"}", "k", "\t\r\f\b"},
                      ReadCase{"EscapedLineFeedStays", "{\"k\":\"a\\nb\"}", "k", "a\nb"},
                      ReadCase{"WindowsPath", "{\"k\":\"C:\\dir\\x.txt\"}", "k", "C:\\dir\\x.txt"},
                      ReadCase{"BackslashBeforeU", "{\"k\":\"\\u0041\"}", "k", "\\u0041"},
                      ReadCase{"BackslashBeforeSlash", "{\"k\":\"a\\/b\"}", "k", "a\\/b"},
                      ReadCase{"EscapedQuoteStaysInside", "{\"k\":\"say \\\"hi\\\", ok\"}", "k", "say \"hi\", ok"},
                      ReadCase{"DoubledBackslash", "{\"k\":\"a\\\\b\"}", "k", "a\\b"},
                      ReadCase{"TrailingLoneBackslash", "{\"k\":\"a\\", "k", nullptr},
                      ReadCase{"RawLineFeedOutsideStrings", "{\n\"k\"\n:\n\"v\"\n}", "k", "v"},
                      ReadCase{"OtherRawControlFails", "{\"k\":\"a\x01z\"}", "k", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Text form of each value type.
INSTANTIATE_TEST_SUITE_P(
    ValueText, JsonReadTest,
    ::testing::Values(ReadCase{"Array", "{\"k\":[1,\"a\",null,[],2.5]}", "k", "1|a|null|2.500000|"},
                      ReadCase{"NestedArray", "{\"k\":[[1,2],[]]}", "k", "1|2||"},
                      ReadCase{"Seven", "{\"k\":7}", "k", "7"}, ReadCase{"MinusThree", "{\"k\":-3}", "k", "-3"},
                      ReadCase{"Unsigned32", "{\"k\":3000000000}", "k", "3000000000"},
                      ReadCase{"Int32Min", "{\"k\":-2147483648}", "k", "-2147483648"},
                      ReadCase{"OnePointFive", "{\"k\":1.5}", "k", "1.500000"},
                      ReadCase{"SixtyFourBitOnly", "{\"k\":10000000000}", "k", ""},
                      ReadCase{"NegativeSixtyFourBit", "{\"k\":-10000000000}", "k", ""},
                      ReadCase{"Null", "{\"k\":null}", "k", "null"}, ReadCase{"True", "{\"k\":true}", "k", "true"},
                      ReadCase{"False", "{\"k\":false}", "k", "false"},
                      ReadCase{"ObjectCompact", "{\"k\":{ \"a\" : 1 , \"b\" : [ 1 , \"x\" ] }}", "k",
                               "{\"a\":1,\"b\":[1,\"x\"]}"},
                      ReadCase{"Absent", "{\"k\":1}", "x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Key search: the root first, then depth first through nested objects.
INSTANTIATE_TEST_SUITE_P(
    KeySearch, JsonReadTest,
    ::testing::Values(ReadCase{"OnlyNested", "{\"a\":{\"b\":{\"k\":\"deep\"}}}", "k", "deep"},
                      ReadCase{"TopWins", "{\"a\":{\"k\":\"nested\"},\"k\":\"top\"}", "k", "top"},
                      ReadCase{"EarlierMemberWins", "{\"a\":{\"k\":\"first\"},\"b\":{\"k\":\"second\"}}", "k", "first"},
                      ReadCase{"DepthBeforeSibling", "{\"a\":{\"x\":{\"k\":\"deeper\"},\"k\":\"later\"}}", "k",
                               "deeper"},
                      ReadCase{"NotInsideArrays", "{\"a\":[{\"k\":\"in array\"}]}", "k", ""},
                      ReadCase{"CaseSensitive", "{\"K\":1}", "k", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, ControlByteAfterABackslashPairIsCopiedRaw) {
  // The byte before the line feed is a backslash (the second of a pair), so
  // the line feed stays raw, which the parser refuses.
  CKVLJson json;
  // Without the C++ escapes the string holds a, two backslashes, a line feed and b. The check
  // looks one byte back and does not count backslashes.
  EXPECT_FALSE(json.Parse("{\"k\":\"a\\\\\nb\"}"));
  // Here the byte before the line feed is a quote, itself escaped, so the line feed is converted
  // and the text parses.
  EXPECT_TRUE(json.Parse("{\"k\":\"a\\\"\nb\"}"));
  EXPECT_EQ(std::string(json.GetString("k").GetText()), "a\"\nb");
}

TEST(JsonReader, GetIntTakesOnlyIntegersInTheSigned32BitRange) {
  CKVLJson json;
  ASSERT_TRUE(
      json.Parse("{\"i\":5,\"neg\":-2147483648,\"t\":true,\"s\":\"5\",\"f\":5.0,\"e\":5e0,"
                 "\"big\":2147483648,\"small\":-2147483649,\"n\":null,\"o\":{\"i2\":9}}"));
  int32_t out = 0;
  EXPECT_TRUE(json.GetInt("i", out));
  EXPECT_EQ(out, 5);
  EXPECT_TRUE(json.GetInt(u"neg", out));
  EXPECT_EQ(out, INT32_MIN);
  // The key sits inside the object "o": the getters use the same nested search as GetString.
  EXPECT_TRUE(json.GetInt(u"i2", out));
  EXPECT_EQ(out, 9);
  // 5.0 and 5e0 are floating-point to the parser even though their value is whole. The keys "big"
  // and "small" lie one step outside the range at either end.
  for (const char* key : {"t", "s", "f", "e", "big", "small", "n", "o", "absent"}) {
    // Set again in each round, so that a write by a failing call would show. Callers can therefore
    // place a default in the variable before the call.
    out = 77;
    EXPECT_FALSE(json.GetInt(key, out)) << key;
    EXPECT_EQ(out, 77) << key;
  }
}

TEST(JsonReader, ObjectTextMemberNamesAndFindValue) {
  CKVLJson json;
  ASSERT_TRUE(json.Parse("{\"z\":{\"m\":1, \"a\":[2]},\"y\":3,\"x\":\"s\"}"));
  // The text is written anew: the blank after the comma is gone, while the members keep their
  // order. A value that is no object gives an empty text, just like an absent key.
  EXPECT_EQ(narrow(json.GetObjectText(XStringW(u"z"))), "{\"m\":1,\"a\":[2]}");
  EXPECT_EQ(narrow(json.GetObjectText(XStringW(u"y"))), "");
  EXPECT_EQ(narrow(json.GetObjectText(XStringW(u"q"))), "");

  // An empty name stands for the root object. Names come in written order.
  auto root = json.GetMemberNames(XStringW());
  ASSERT_EQ(root->GetCount(), 3);
  EXPECT_EQ(narrow(root->GetAt(0)), "z");
  EXPECT_EQ(narrow(root->GetAt(2)), "x");
  auto inner = json.GetMemberNames(XStringW(u"z"));
  ASSERT_EQ(inner->GetCount(), 2);
  EXPECT_EQ(narrow(inner->GetAt(1)), "a");
  // A list is returned even where there are no names, so the result can be used without a null
  // check.
  EXPECT_EQ(json.GetMemberNames(XStringW(u"y"))->GetCount(), 0);
  EXPECT_EQ(json.GetMemberNames(XStringW(u"q"))->GetCount(), 0);

  rapidjson::Value copy;
  // The key "a" is found within "z", and the value is copied out to the caller.
  EXPECT_TRUE(json.FindValue("a", &copy));
  ASSERT_TRUE(copy.IsArray());
  EXPECT_EQ(copy[0].GetInt(), 2);
  // A null target is allowed when just the presence of the key matters.
  EXPECT_TRUE(json.FindValue("x", nullptr));
  EXPECT_FALSE(json.FindValue("q", &copy));
  EXPECT_TRUE(copy.IsArray());  // untouched
}

TEST(JsonReader, ConvertStringKeepsLongNumbersWholeAndStopsStringsAtNul) {
  CKVLJson json;
  // 1e300 printed with %f takes 301 digits, a point and six decimals, 308 characters in all, so
  // 400 bytes are enough for the comparison text.
  char expected[400];
  std::snprintf(expected, sizeof expected, "%f", 1e300);
  EXPECT_EQ(std::string(json.ConvertString(rapidjson::Value(1e300)).GetText()), expected);
  EXPECT_GT(std::string(expected).size(), 300u);
  // The length of 5 takes in the zero byte, yet the resulting text ends in front of it.
  EXPECT_EQ(std::string(json.ConvertString(rapidjson::Value("ab\0cd", 5)).GetText()), "ab");
}

TEST(JsonReader, SeparatorIsTheHoldersChoice) {
  CKVLJson json;
  // Replaces the "|" that the array cases above show as the default. The separator is written
  // after the last element too, hence the trailing ", " in the expected text.
  json.SetSeparator(XStringW(u", "));
  ASSERT_TRUE(json.Parse("{\"k\":[1,2]}"));
  EXPECT_EQ(std::string(json.GetString("k").GetText()), "1, 2, ");
}

TEST(JsonReader, MalformedTextFailsAndLeavesNothingToFind) {
  // Besides plain syntax errors the list holds a number too large for a double and two nesting
  // cases. The first of those is balanced and just one level over kMaxDepth, so depth alone is the
  // reason to refuse it. The other opens 200000 arrays and must come back as an ordinary failure.
  const std::vector<std::string> bad = {
      "",
      "{",
      "}",
      "{\"k\":}",
      "{\"k\":1,}",
      "{\"k\" 1}",
      "{k:1}",
      "{\"k\":1}x",
      "{\"k\":\"open}",
      "{\"k\":01}",
      "{\"k\":1e999}",
      "{\"k\":tru}",
      "\"",
      std::string(CKVLJson::kMaxDepth + 1, '[') + std::string(CKVLJson::kMaxDepth + 1, ']'),
      std::string(200000, '[')};
  for (const std::string& text : bad) {
    CKVLJson json;
    // A good text comes first, so that "k" would still be found if a failed Parse kept the
    // previous document.
    ASSERT_TRUE(json.Parse("{\"k\":1}"));
    // Cut to 40 characters because the longest text has 200000.
    EXPECT_FALSE(json.Parse(text.c_str())) << text.substr(0, 40);
    EXPECT_FALSE(json.HasMember("k")) << text.substr(0, 40);
    EXPECT_EQ(json.GetMemberNames("")->GetCount(), 0);
  }
  CKVLJson json;
  EXPECT_FALSE(json.Parse(nullptr));
}

TEST(JsonReader, NestingUpToTheLimitParses) {
  std::string text;
  // Starts at 1 because the innermost object is a level of its own. With a limit of 3 the text
  // would be {"a":{"a":{"k":1}}}, which is exactly three levels.
  for (int i = 1; i < CKVLJson::kMaxDepth; ++i) text += "{\"a\":";
  text += "{\"k\":1}" + std::string(CKVLJson::kMaxDepth - 1, '}');
  CKVLJson json;
  ASSERT_TRUE(json.Parse(text.c_str()));
  int32_t out = 0;
  // The key sits at the deepest permitted level, so the search must reach as far down as the
  // parser does.
  EXPECT_TRUE(json.GetInt("k", out));
  EXPECT_EQ(out, 1);
}

TEST(JsonReader, RootThatIsNoObjectParsesButHoldsNoKeys) {
  for (const char* text : {"[{\"k\":1}]", "5", "\"k\"", "null"}) {
    CKVLJson json;
    // A root need not be an object to parse. The key search does not enter an array at the root,
    // so the "k" in the first text stays hidden.
    EXPECT_TRUE(json.Parse(text)) << text;
    EXPECT_FALSE(json.HasMember("k")) << text;
    EXPECT_EQ(json.GetMemberNames("")->GetCount(), 0) << text;
  }
}

}  // namespace
