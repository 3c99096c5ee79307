// The builder's picture operations: the block and its line end in the label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestPictures.h"
#include "tarn/labelprinter/CLabelPrinterImpl.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the filled part of the buffer, so a snapshot stays comparable after later calls have
// added to it.
Bytes buffered(const CLabelPrinterImpl& b) {
  return Bytes(b.commandBuffer.data, b.commandBuffer.data + b.commandBuffer.length);
}

TEST(BuilderImage, BlockThenConvertedLineEnd) {
  CLabelPrinterImpl builder;
  const Bytes pic = testpic::pgm(1, 1, {0});
  ASSERT_EQ(builder.drawImage(pic.data(), static_cast<int32_t>(pic.size()), 0, 0, -2, 128, -2, 0), 0);
  // The single black pixel comes out as 0x80: a printed dot is a set bit, and the leftmost dot
  // takes the highest bit.
  EXPECT_EQ(buffered(builder), (Bytes{0x4C, 0x44, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x00, '\r', '\n'}));

  // The file form adds after what is there; a compression other than 0..2
  // adds nothing at all.
  std::u16string path;
  for (char c : testpic::fixture("bilevel.png")) path += static_cast<char16_t>(c);
  // The old length is also the offset at which the next block has to start.
  const size_t before = builder.commandBuffer.length;
  ASSERT_EQ(builder.drawImageFile(path.c_str(), 3, 4, -2, 128, -2, 1), 0);
  const Bytes all = buffered(builder);
  EXPECT_EQ(Bytes(all.begin() + before, all.begin() + before + 6), (Bytes{'L', 'C', 'R', 0, 3, 0}));
  EXPECT_EQ(Bytes(all.end() - 2, all.end()), (Bytes{'\r', '\n'}));
  // The result is still 0 here, so only the unchanged length shows that nothing was drawn.
  EXPECT_EQ(builder.drawImageFile(path.c_str(), 0, 0, -2, 128, -2, 3), 0);
  EXPECT_EQ(builder.commandBuffer.length, all.size());
}

TEST(BuilderImage, RefusalsAppendNothing) {
  CLabelPrinterImpl builder;
  const Bytes pic = testpic::pgm(1, 1, {0});
  EXPECT_EQ(builder.drawImageFile(u"", 0, 0, -2, 128, -2, 0), TARN_RESULT_INVALID_ARGUMENT);
  // An empty path counts as an invalid argument, but a path that cannot be loaded reports not
  // supported.
  EXPECT_EQ(builder.drawImageFile(u"/nonexistent.png", 0, 0, -2, 128, -2, 0), TARN_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(builder.drawImage(nullptr, 0, 0, 0, -2, 128, -2, 0), TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(builder.drawImage(pic.data(), static_cast<int32_t>(pic.size()), 0, 0, -7, 128, -2, 0),
            TARN_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(builder.checkImageParameters(u"a.png", -2), 0);
  EXPECT_EQ(builder.checkImageParameters(u"a.png", -1), TARN_RESULT_INVALID_ARGUMENT);
  // One builder took all the refusals above, so this check catches a partial block left by any of
  // them.
  EXPECT_EQ(builder.commandBuffer.length, 0u);
}

}  // namespace
