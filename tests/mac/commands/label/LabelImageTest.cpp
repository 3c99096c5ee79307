// Label builder: graphics blocks read back by the emulated printer, templates,
// stored images (PCX read by Pillow), and PDF pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "KvlImageUtil.h"
#include "KvlPDFUtil.h"
#include "LabelFixtures.h"
#include "mac/commands/PictureFixtures.h"
#include "emulator/LoopbackPeer.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::testing {
namespace {

using platform::PictureRef;
using K = KvlCommandKLAN;

// Checks the bytes that the label builder writes for pictures and names, and that other readers
// get the same pixels back. One computed picture feeds the image tests: picture() makes the input
// from the function below, and rowRaster() or a pixel string makes the expected output. Blocks are
// compared byte by byte or decoded by the emulated printer, while refusals run as tables through
// runLabelRows. A stored image goes to a scratch file, and a Python process prints its pixels for
// comparison. Each later row is the one above moved right by one pixel: "#..#." is followed by
// ".#..#".
bool pattern(uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 5 < 2 || x == y; }

// Low byte first: 300 is 0x012C and becomes 2C 01. Meant for 0 to 65535, since the casts keep just
// two bytes.
Bytes le16(int v) { return Bytes{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }

// The fields after LD are x, y, bytes per row and rows, each 16 bits wide, then the uncompressed
// raster and a line end. The width is counted in whole bytes: 100 pixels need 13, with four bits
// left over in the last one.
TEST(LabelImage, RawBlockLayout) {
  const PictureRef pic = picture(100, 40, pattern);
  KvlCommandKLAN builder(fullModel());
  // A byte already in the buffer must stay in front of the block, which shows that addImage
  // appends instead of starting over.
  builder.appendByte(0xEE);
  ASSERT_TRUE(builder.addImage(pic, 10, 300, 100.0, 40.0, 128, 0, 0, 0));
  const Bytes expected = Bytes{0xEE} + ascii("LD") + le16(10) + le16(300) + le16(13) + le16(40) +
                         rowRaster(100, 40, pattern) + ascii("\r\n");
  EXPECT_EQ(builder.getBuffer(), expected);
}

// Sends the same picture with compress types 0, 1 and 2, which must arrive as LD, LCR and LCL
// blocks and decode to one and the same raster. The different positions tie each block to its
// call.
TEST(LabelImage, BlocksDecodedByTheEmulatedPrinter) {
  emu::Options options;
  options.labelPrinter = true;
  // With the hub mode off, the buffer goes out as it is, without the device ID that the hub test
  // in LabelReadBackTest.cpp adds.
  options.hubMode = false;
  emu::Emulator emulator(options);
  emulator.start();
  emu::test::LoopbackPeer peer(emulator.port());

  const PictureRef pic = picture(77, 29, pattern);
  // The builder must use the emulator's own model, because the fourth image takes its size from
  // that model's maximum width.
  KvlCommandKLAN builder(options.labelModel);
  ASSERT_TRUE(builder.addImage(pic, 1, 2, 77.0, 29.0, 128, 0, 0, 0));
  ASSERT_TRUE(builder.addImage(pic, 3, 4, 77.0, 29.0, 128, 0, 1, 0));
  ASSERT_TRUE(builder.addImage(pic, 5, 6, 77.0, 29.0, 128, 0, 2, 0));
  // Width -1: the model's maximum width, height from the aspect ratio.
  ASSERT_TRUE(builder.addImage(pic, 0, 0, int64_t{-1}, 128, 0, 2, 0));
  // This is the one text line in the stream and it comes last. Once the emulator reports it, the
  // four blocks sent before it have been read, so the wait below needs no delay of its own.
  ASSERT_TRUE(builder.addPrintInformation());
  peer.send(builder.getBuffer());
  ASSERT_TRUE(emulator.waitFor([&] { return emulator.labelLines().size() >= 1; }));

  const std::vector<emu::LabelGraphic> blocks = emulator.labelGraphics();
  // Fatal on a mismatch, because the checks below index up to blocks[3].
  ASSERT_EQ(blocks.size(), 4u);
  const emu::GraphicsKind kinds[] = {emu::GraphicsKind::LD, emu::GraphicsKind::LCR, emu::GraphicsKind::LCL,
                                     emu::GraphicsKind::LCL};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].kind, kinds[i]);
    // Positions follow the calls above: (1,2), (3,4) and (5,6) for i = 0, 1 and 2.
    EXPECT_EQ(blocks[i].x, 1 + 2 * i);
    EXPECT_EQ(blocks[i].y, 2 + 2 * i);
    // 77 pixels round up to 10 bytes, so three padding bits end each row.
    EXPECT_EQ(blocks[i].bytesPerRow, 10);
    EXPECT_EQ(blocks[i].rows, 29);
    EXPECT_TRUE(blocks[i].decoded);
    EXPECT_TRUE(blocks[i].lineEnd);
    EXPECT_EQ(blocks[i].raster, rowRaster(77, 29, pattern));
  }
  // Both sizes of the fourth block follow from the model. A maximum width of 432, for example,
  // would give 54 bytes per row and 163 rows, as 29 * 432 / 77 is 162.7 and the height is rounded
  // up.
  const uint64_t maxWidth = builder.getDevice().maxWidth();
  EXPECT_EQ(blocks[3].bytesPerRow, (maxWidth + 7) / 8);
  EXPECT_EQ(blocks[3].rows, static_cast<uint16_t>(std::ceil(29.0 * maxWidth / 77.0)));
  EXPECT_TRUE(blocks[3].decoded);
  ASSERT_EQ(emulator.labelLines().size(), 1u);
  EXPECT_EQ(emulator.labelLines()[0].text, "PI");
  emulator.stop();
}

// Width -1 needs a known model, as the width comes from it. Height 65536 and y 65536 are each one
// more than a 16-bit field of the block can hold. Compress type 3 is refused like the unknown
// numbers 4 and -1.
TEST(LabelImage, Refusals) {
  // The lambdas capture this reference by value, so each row holds the picture itself.
  const PictureRef pic = picture(16, 4, pattern);
  runLabelRows({
      {"width -1 unknown model", unknownModel(),
       [pic](K& b) { return b.addImage(pic, 0, 0, int64_t{-1}, 128, 0, 0, 0); }, "", "Unknown model."},
      {"LZ4", "", [pic](K& b) { return b.addImage(pic, 0, 0, 16.0, 4.0, 128, 0, 3, 0); }, "",
       "Not supported compress type."},
      {"compress type 4", "", [pic](K& b) { return b.addImage(pic, 0, 0, 16.0, 4.0, 128, 0, 4, 0); }, "",
       "Not supported compress type."},
      {"compress type -1", "", [pic](K& b) { return b.addImage(pic, 0, 0, 16.0, 4.0, 128, 0, -1, 0); }, "",
       "Not supported compress type."},
      {"no picture", "", [](K& b) { return b.addImage(nullptr, 0, 0, 16.0, 4.0, 128, 0, 0, 0); }, "",
       "Image Process Error"},
      {"dither type 2", "", [pic](K& b) { return b.addImage(pic, 0, 0, 16.0, 4.0, 128, 0, 0, 2); }, "",
       "Image Process Error"},
      {"height over 16 bits", "", [pic](K& b) { return b.addImage(pic, 0, 0, 16.0, 65536.0, 128, 0, 0, 0); }, "",
       "Image Process Error"},
      {"negative x", "", [pic](K& b) { return b.addImage(pic, -1, 0, 16.0, 4.0, 128, 0, 0, 0); }, "",
       "The posX value range is from 0 to 65535."},
      {"y over 16 bits", "", [pic](K& b) { return b.addImage(pic, 0, 65536, 16.0, 4.0, 128, 0, 2, 0); }, "",
       "The posY value range is from 0 to 65535."},
  });
}

// Names travel between apostrophes on a line that ends with CR LF, so a name holding one of these
// would end the field or the line early: "A\r\nTD*" would put a second command, TD*, on a line of
// its own. Such names, missing names and non-ASCII names are refused with three different
// messages. In IR the position comes before the name, although the call takes the name first.
TEST(LabelImage, TemplatesAndStoredImageLines) {
  runLabelRows({
      {"TN", "", [](K& b) { return b.addGetTemplateList(); }, "TN\r\n", nullptr},
      {"TT", "", [](K& b) { return b.addGetTemplateContentsWithName("ABC"); }, "TT'ABC'\r\n", nullptr},
      {"TS", "", [](K& b) { return b.addTemplateStoreStartWithName("F1"); }, "TS'F1'\r\n", nullptr},
      {"TE", "", [](K& b) { return b.addTemplateStoreEnd(); }, "TE\r\n", nullptr},
      {"TR", "", [](K& b) { return b.addTemplateRecallWithName("ABC"); }, "TR'ABC'\r\n", nullptr},
      {"TD", "", [](K& b) { return b.addTemplateDeleteWithName("ABC"); }, "TD'ABC'\r\n", nullptr},
      {"TD*", "", [](K& b) { return b.addTemplateDeleteAll(); }, "TD*\r\n", nullptr},
      {"TT no name", "", [](K& b) { return b.addGetTemplateContentsWithName(std::nullopt); }, "", "name must not null"},
      {"TS no name", "", [](K& b) { return b.addTemplateStoreStartWithName(std::nullopt); }, "", "name must not null"},
      {"TR no name", "", [](K& b) { return b.addTemplateRecallWithName(std::nullopt); }, "", "name must not null"},
      {"TD no name", "", [](K& b) { return b.addTemplateDeleteWithName(std::nullopt); }, "", "name must not null"},
      {"TR apostrophe", "", [](K& b) { return b.addTemplateRecallWithName("A'B"); }, "",
       "name must not hold CR, LF or an apostrophe."},
      {"TS line break", "", [](K& b) { return b.addTemplateStoreStartWithName("A\r\nTD*"); }, "",
       "name must not hold CR, LF or an apostrophe."},
      {"TT non-ASCII", "", [](K& b) { return b.addGetTemplateContentsWithName("\xC3\xA9t\xC3\xA9"); }, "",
       "name encoding fail."},
      {"IR", "", [](K& b) { return b.addImageRecallWithName("LOGO", 16, 32); }, "IR16,32,'LOGO'\r\n", nullptr},
      {"ID", "", [](K& b) { return b.addImageDeleteWithName("LOGO"); }, "ID'LOGO'\r\n", nullptr},
      {"ID*", "", [](K& b) { return b.addImageDeleteAll(); }, "ID*\r\n", nullptr},
      {"II", "", [](K& b) { return b.addImageInformationPrint(); }, "II\r\n", nullptr},
      {"IR line break", "", [](K& b) { return b.addImageRecallWithName("L\n", 1, 2); }, "",
       "name must not hold CR, LF or an apostrophe."},
      {"ID apostrophe", "", [](K& b) { return b.addImageDeleteWithName("'"); }, "",
       "name must not hold CR, LF or an apostrophe."},
      {"IR non-ASCII", "", [](K& b) { return b.addImageRecallWithName("\xC3\xA9", 1, 2); }, "", "name encoding fail."},
      {"IS no picture", "", [](K& b) { return b.addImageStoreWithName("LOGO", nullptr, 8.0, 8.0, 128, 0, 0, 0); }, "",
       "Image Process Error"},
      {"IS orientation 8", "",
       [](K& b) { return b.addImageStoreWithName("LOGO", picture(8, 8, pattern), 8.0, 8.0, 128, 0, 8, 0); }, "",
       "Image Process Error"},
      {"IS non-ASCII name", "",
       [](K& b) { return b.addImageStoreWithName("\xC3\xA9", picture(8, 8, pattern), 8.0, 8.0, 128, 0, 0, 0); }, "",
       "name encoding fail."},
      {"IS name with CR", "",
       [](K& b) { return b.addImageStoreWithName("a\rb", picture(8, 8, pattern), 8.0, 8.0, 128, 0, 0, 0); }, "",
       "name must not hold CR, LF or an apostrophe."},
  });
}

// Runs a command and gives its standard output.
std::string run(const std::string& command) {
  std::string out;
  // The command goes through the shell, so its quotes count, and the caller's "2>&1" puts Python's
  // error text into the result as well.
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty result cannot match the expected pixels, so a failed start still shows up as a failed
  // test.
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::filesystem::path scratchDir() {
  // The process ID keeps test programs that run at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarn-label-" + std::to_string(::getpid()));
  // Does nothing when the directory is already there, so a repeated call is fine.
  std::filesystem::create_directories(dir);
  return dir;
}

// The stored-image command carries a PCX file that Pillow reads back as the
// same picture.
TEST(LabelImage, StoredImageIsAPcxFilePillowReads) {
  // 37 is not a multiple of 8, so the reader must drop the padding bits of each row to report a
  // width of 37.
  const PictureRef pic = picture(37, 11, pattern);
  KvlCommandKLAN builder;
  // Just the width is given here; the height of 11 follows from the aspect ratio, as the
  // comparison with an explicit 37 by 11 conversion shows.
  ASSERT_TRUE(builder.addImageStoreWithNameUseDither("LOGO", pic, 37, 128, 0, false));
  const Bytes out = builder.getBuffer();
  const std::optional<Bytes> pcx = KvlImageUtil().getMonoChromePcxWithImage(pic, 37, 11, 128, 0, 0, 0);
  ASSERT_TRUE(pcx);
  // The number after IS counts the PCX bytes alone, without the name or the closing CR LF.
  EXPECT_EQ(out, ascii("IS" + std::to_string(pcx->size()) + ",'LOGO'") + *pcx + ascii("\r\n"));

  const std::filesystem::path file = scratchDir() / "logo.pcx";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before Python opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(pcx->data()), static_cast<std::streamsize>(pcx->size()));
  // One character per pixel: '#' black, '.' white, rows separated by '|'.
  const std::string pixels =
      run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('L'); "
          "w, h = im.size; print(w, h, '|'.join(''.join('#' if im.getpixel((x, y)) < 128 else '.' "
          "for x in range(w)) for y in range(h)))\" " +
          file.string() + " 2>&1");
  // Python's print puts spaces between the width, the height and the pixels, and ends with the
  // newline added in the comparison.
  std::string expected = "37 11 ";
  for (uint32_t y = 0; y < 11; ++y) {
    if (y > 0) expected += '|';
    for (uint32_t x = 0; x < 37; ++x) expected += pattern(x, y) ? '#' : '.';
  }
  EXPECT_EQ(pixels, expected + "\n");
  // Removes the whole scratch directory, so another test that shares it must not expect its files
  // to outlast this one.
  std::filesystem::remove_all(file.parent_path());
}

}  // namespace
}  // namespace tarn::testing
