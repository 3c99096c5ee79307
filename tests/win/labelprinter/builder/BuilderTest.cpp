// The builder's own buffer: what the controller and the image blocks rely on
// beyond the bytes of the case files.
#include <gtest/gtest.h>

#include "tarn/labelprinter/CLabelPrinterImpl.h"

namespace {

TEST(LabelBuilder, PrintBufferStartsANewLabelOfTheJobSize) {
  CLabelPrinterImpl builder;
  EXPECT_EQ(builder.commandBuffer.capacity, 64u);
  EXPECT_EQ(builder.commandBuffer.length, 0u);

  for (int i = 0; i < 20; ++i) ASSERT_EQ(builder.drawCircle(i, i, 3, 1), 0);
  CKVLQueue out(1024);
  ASSERT_EQ(builder.printBuffer(1, out), 0);
  EXPECT_EQ(builder.commandBuffer.length, 0u);
  EXPECT_EQ(builder.commandBuffer.capacity, 1024u);
  EXPECT_GT(out.length, 20u * 10u);
}

TEST(LabelBuilder, AppendCommandToUsesThePageInForce) {
  CLabelPrinterImpl builder;
  ASSERT_EQ(builder.setCharacterset(16, 0), 0);  // 1251
  CKVLQueue out;
  EXPECT_EQ(builder.appendCommandTo(XStringW(u"\u0416\r\n"), out), 3u);
  EXPECT_EQ(out.data[0], 0xC6);
  EXPECT_EQ(builder.appendCommand(XStringW(u"")), 0u);
}

}  // namespace
