// Query requests, the status order and the reply texts.
#include "tarn/labelprinter/LabelQueries.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tarn::labelprinter;

std::string str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(LabelQueries, Requests) {
  EXPECT_EQ(str(infoRequest('0')), "^PI0\r\n");
  EXPECT_EQ(str(infoRequest('2')), "^PI2\r\n");
  EXPECT_EQ(str(statusRequest()), "^cp\r\n");
  // For kinds 1 to 5 the last two numbers are kind / 2 and kind % 2, so 5 gives 2,1. Anything else
  // falls back to 0,0, even 6, which would give 3,0.
  const std::pair<int32_t, const char*> kinds[] = {
      {1, "^PI3,0,1\r\n"}, {2, "^PI3,1,0\r\n"}, {3, "^PI3,1,1\r\n"}, {4, "^PI3,2,0\r\n"},
      {5, "^PI3,2,1\r\n"}, {0, "^PI3,0,0\r\n"}, {6, "^PI3,0,0\r\n"}, {-1, "^PI3,0,0\r\n"},
  };
  for (const auto& [kind, request] : kinds) EXPECT_EQ(str(statisticsRequest(kind)), request) << "kind " << kind;
}

TEST(LabelQueries, StatusTakesTheFirstConditionInPriorityOrder) {
  struct Case {
    uint8_t b0, b1;
    int32_t code;
  };
  // The order is 0x40, 0x80, 0x20, 0x10, 0x08, 0x04 in the first byte, then 0x80, 0x40, 0x20 in
  // the second. So 0xC0 gives 2, not 1, and the low bits 0x03 and 0x1F count for nothing.
  const Case cases[] = {
      {0x40, 0x00, 2},   {0xC0, 0x00, 2},  {0x80, 0xFF, 1},  {0xA0, 0x00, 1},  {0x20, 0x80, 4},
      {0x10, 0xE0, 8},   {0x08, 0x00, 16}, {0x04, 0x20, 32}, {0x00, 0xC0, 64}, {0x00, 0x60, 128},
      {0x00, 0x20, 256}, {0x03, 0x1F, 0},  {0x00, 0x00, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(statusCode(c.b0, c.b1), c.code) << std::hex << int(c.b0) << " " << int(c.b1);
}

TEST(LabelQueries, ReplyTextEndsAtTheFirstZeroAndReadsTheAnsiPage) {
  // The X after the zero must not appear, and the length also bounds the text: 2 gives just "LE".
  const uint8_t reply[] = {'L', 'E', 0xE9, '\r', '\n', 0x00, 'X'};
  EXPECT_EQ(replyText(reply, sizeof reply), u"LE\u00E9\r\n");
  EXPECT_EQ(replyText(reply, 2), u"LE");
  EXPECT_EQ(replyText(nullptr, 4), u"");
  EXPECT_EQ(trimTrailingSpace(u"KAVELOR_LE202 \t\r\n"), u"KAVELOR_LE202");
  EXPECT_EQ(trimTrailingSpace(u" \r\n"), u"");
}

TEST(LabelQueries, SpeedsCountDownToZero) {
  EXPECT_EQ(speedsText(3), u"3 2 1 0");
  EXPECT_EQ(speedsText(12), u"12 11 10 9 8 7 6 5 4 3 2 1 0");
  EXPECT_EQ(speedsText(1), u"1 0");
  EXPECT_EQ(speedsText(-1), u"");
  // Zero gives no value at all, unlike -1, which gives an empty text.
  EXPECT_FALSE(speedsText(0).has_value());
}

}  // namespace
