/*
 * Checks the builder for customer displays and the device object that holds a model's
 * capabilities. Most tests are tables of rows that name a model, one builder call, the bytes
 * expected from it and the error expected when it is refused. The model decides which limits
 * apply: known ones check cursor positions, lines and images against the catalogue, while an
 * unknown name lets many values through to the display. Further tests compare stored images with
 * rasters computed here, make sure the sound commands inherited from the base class are refused,
 * and parse information replies.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BuilderRows.h"
#include "CatalogueModelNames.h"
#include "KvlCommandVDS.h"
#include "Picture.h"
#include "PictureFixtures.h"

namespace tarn::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::PictureRef;

std::string twoLineModel() { return model_names::rowName("D1"); }   // 20 x 2, no images
std::string imageModel() { return model_names::rowName("D3"); }     // 20 x 2, 160 x 32 dots
std::string fourLineModel() { return model_names::rowName("D4"); }  // 30 x 4, 240 x 64 dots
// A name the catalogue does not hold. Rows use it to reach the builder without a model's position
// limits, so that just the fixed rules of a command remain.
const std::string kUnknown = "NO_SUCH_DISPLAY";

using Row = BuilderRowOf<KvlCommandVDS>;

// Hands the shared row runner a factory, since the model name is the one thing that differs when a
// builder is made for a row.
void runRows(const std::vector<Row>& rows) {
  runRowsOn(rows, [](const std::string& model) { return KvlCommandVDS(model); });
}

// Test pattern that is easy to recompute: the diagonal plus columns 7, 15, 23 and so on. The
// diagonal differs from row to row, so swapped or shifted rows show, and the columns keep dots in
// rows beyond its end.
bool diagonal(uint32_t x, uint32_t y) { return x == y || x % 8 == 7; }

TEST(VdsDevice, CapabilitiesFromTheCatalogue) {
  const VdsDeviceObject plain(twoLineModel());
  EXPECT_TRUE(plain.isSupportModel());
  EXPECT_FALSE(plain.supportImage());
  EXPECT_EQ(plain.maxX(), 20u);
  EXPECT_EQ(plain.maxY(), 2u);
  EXPECT_EQ(plain.imageWidth(), 0u);
  EXPECT_EQ(plain.deviceType(), 16);
  EXPECT_EQ(plain.modelName(), twoLineModel());

  const VdsDeviceObject large(fourLineModel());
  EXPECT_TRUE(large.supportImage());
  EXPECT_EQ(large.maxX(), 30u);
  EXPECT_EQ(large.maxY(), 4u);
  EXPECT_EQ(large.imageWidth(), 240u);
  EXPECT_EQ(large.imageHeight(), 64u);

  // An unknown name still yields usable defaults, 20 columns and type 16, the same as a real
  // two-line display. Only isSupportModel() and the absent model name tell it apart here; a device
  // object made without any name has type 0 instead.
  const VdsDeviceObject unknown(kUnknown);
  EXPECT_FALSE(unknown.isSupportModel());
  EXPECT_FALSE(unknown.modelName());
  EXPECT_EQ(unknown.maxX(), 20u);
  EXPECT_EQ(unknown.deviceType(), 16);
  EXPECT_EQ(VdsDeviceObject().deviceType(), 0);

  KvlCommandVDS builder;
  EXPECT_TRUE(builder.modelName().empty());
  EXPECT_TRUE(builder.setDeviceInformationWithModelName(imageModel()));
  EXPECT_TRUE(builder.getDevice().supportImage());
  // A failed change does not keep the earlier model: the name is empty afterwards, although the
  // image display was set just before.
  EXPECT_FALSE(builder.setDeviceInformationWithModelName(kUnknown));
  EXPECT_TRUE(builder.modelName().empty());
}

TEST(DisplayBuilder, CursorAndScreenCommands) {
  std::vector<Row> rows = {
      {"initialize", kUnknown, [](auto& b) { return b.addInitialize(); }, {0x1B, 0x40}, nullptr},
      {"clear display", kUnknown, [](auto& b) { return b.addClearDisplay(); }, {0x0C}, nullptr},
      {"clear line", kUnknown, [](auto& b) { return b.addClearCursorLine(); }, {0x18}, nullptr},
      {"cursor on", kUnknown, [](auto& b) { return b.addSetVisibleCursor(true); }, {0x1F, 0x43, 0x01}, nullptr},
      {"cursor off", kUnknown, [](auto& b) { return b.addSetVisibleCursor(false); }, {0x1F, 0x43, 0x00}, nullptr},
      {"direction 8", kUnknown, [](auto& b) { return b.addMoveCursorWithDirection(8); }, {}, "Invalidate direction."},
      {"direction -1", kUnknown, [](auto& b) { return b.addMoveCursorWithDirection(-1); }, {}, "Invalidate direction."},
      {"unknown model writes low bytes",
       kUnknown,
       [](auto& b) { return b.addMoveCursorWithPosX(300, -1); },
       {0x1F, 0x24, 0x2C, 0xFF},
       nullptr},
      {"last column",
       twoLineModel(),
       [](auto& b) { return b.addMoveCursorWithPosX(20, 2); },
       {0x1F, 0x24, 20, 2},
       nullptr},
      {"column 0", twoLineModel(), [](auto& b) { return b.addMoveCursorWithPosX(0, 0); }, {0x1F, 0x24, 0, 0}, nullptr},
      {"column 21",
       twoLineModel(),
       [](auto& b) { return b.addMoveCursorWithPosX(21, 1); },
       {},
       "The posX value range is from 0 to 20."},
      {"line 3 of two",
       twoLineModel(),
       [](auto& b) { return b.addMoveCursorWithPosX(1, 3); },
       {},
       "The posY value range is from 0 to 2."},
      {"line 4 of four",
       fourLineModel(),
       [](auto& b) { return b.addMoveCursorWithPosX(30, 4); },
       {0x1F, 0x24, 30, 4},
       nullptr},
  };
  // Indexed by the direction number, 0 to 7; the rows above show that -1 and 8 are refused.
  const Bytes moves[] = {{0x1F, 0x0A}, {0x0A}, {0x08}, {0x09}, {0x0B}, {0x0D}, {0x1F, 0x0D}, {0x1F, 0x42}};
  for (int d = 0; d < 8; ++d) {
    // The lambda captures d by value because it runs after the loop has ended.
    rows.push_back(
        {"direction", kUnknown, [d](auto& b) { return b.addMoveCursorWithDirection(d); }, moves[d], nullptr});
  }
  runRows(rows);
}

TEST(DisplayBuilder, TextAndLines) {
  runRows({
      {"text", kUnknown, [](auto& b) { return b.addDisplayText(u"AB"); }, {0x41, 0x42}, nullptr},
      {"line 2 scrolling",
       twoLineModel(),
       [](auto& b) { return b.addDisplayTextWithLine(2, u"Hi", true); },
       {0x1F, 0x24, 0x01, 0x02, 0x18, 0x1B, 0x51, 0x4F, 0x0D, 0x48, 0x69},
       nullptr},
      {"line 1 plain",
       twoLineModel(),
       [](auto& b) { return b.addDisplayTextWithLine(1, u"A"); },
       {0x1F, 0x24, 0x01, 0x01, 0x18, 0x1B, 0x51, 'A', 0x0D, 'A'},
       nullptr},
      {"line 3 of two",
       twoLineModel(),
       [](auto& b) { return b.addDisplayTextWithLine(3, u"A"); },
       {},
       "The line value range is from 0 to 2."},
      {"line 0",
       twoLineModel(),
       [](auto& b) { return b.addDisplayTextWithLine(0, u"A"); },
       {},
       "Invalidate displayLine."},
      {"line 4 unknown model",
       kUnknown,
       [](auto& b) { return b.addDisplayTextWithLine(4, u"", false); },
       {0x1F, 0x24, 0x01, 0x04, 0x18, 0x1B, 0x51, 'b', 0x0D},
       nullptr},
      {"line 3 scrolling",
       fourLineModel(),
       [](auto& b) { return b.addDisplayTextWithLine(3, u"", true); },
       {0x1F, 0x24, 0x01, 0x03, 0x18, 0x1B, 0x51, 'd', 0x0D},
       nullptr},
      {"line 5 unknown model",
       kUnknown,
       [](auto& b) { return b.addDisplayTextWithLine(5, u"A"); },
       {},
       "Invalidate displayLine."},
  });

  // A page that does not exist fails the text before any line check.
  KvlCommandVDS noPage(kUnknown, 34);
  EXPECT_FALSE(noPage.addDisplayText(u"A"));
  EXPECT_EQ(noPage.lastErrorMsg(), "Text encodeing fail.");
  EXPECT_FALSE(noPage.addDisplayTextWithLine(9, u"A"));
  EXPECT_EQ(noPage.lastErrorMsg(), "Text encodeing fail.");
  EXPECT_TRUE(noPage.getBuffer().empty());

  // The code page set on the builder encodes what follows.
  KvlCommandVDS builder(kUnknown);
  ASSERT_TRUE(builder.addSetCodePage(17));  // PC1251
  ASSERT_TRUE(builder.addDisplayText(u"\u0416"));
  // The buffer was not read in between, so it holds the table selection followed by the text. The
  // Cyrillic letter U+0416 is 0xC6 in code page 1251; the selection byte is 15, not the page
  // number 17.
  EXPECT_EQ(builder.getBuffer(), (Bytes{0x1B, 0x74, 15, 0xC6}));
}

TEST(DisplayBuilder, CodeTablesCharacterSetsAndRequests) {
  // The page number passed in is not the byte sent: 33 goes out as 0x14, 20 as 27 and 37 as 51, so
  // the mapping needs a table. The character set, in contrast, is sent as it is and accepts 15 as
  // its last value. The two information requests each check their letter before writing anything.
  runRows({
      {"page 33", kUnknown, [](auto& b) { return b.addSetCodePage(33); }, {0x1B, 0x74, 0x14}, nullptr},
      {"page 20", kUnknown, [](auto& b) { return b.addSetCodePage(20); }, {0x1B, 0x74, 27}, nullptr},
      {"page 37", kUnknown, [](auto& b) { return b.addSetCodePage(37); }, {0x1B, 0x74, 51}, nullptr},
      {"page 8", kUnknown, [](auto& b) { return b.addSetCodePage(8); }, {}, "Not support code page."},
      {"page 38", kUnknown, [](auto& b) { return b.addSetCodePage(38); }, {}, "Not support code page."},
      {"set 15", kUnknown, [](auto& b) { return b.addSetInternationalCharacterset(15); }, {0x1B, 0x52, 0x0F}, nullptr},
      {"set 16",
       kUnknown,
       [](auto& b) { return b.addSetInternationalCharacterset(16); },
       {},
       "Invalid characterset value."},
      {"set -1",
       kUnknown,
       [](auto& b) { return b.addSetInternationalCharacterset(-1); },
       {},
       "Invalid characterset value."},
      {"info C", kUnknown, [](auto& b) { return b.addGetVDSInformation('C'); }, {0x1D, 0x49, 0x43}, nullptr},
      {"info V2 F",
       kUnknown,
       [](auto& b) { return b.addGetVDSInformationFirmwareV2('F'); },
       {0x1B, 0x28, 0x49, 0x46},
       nullptr},
      {"info D", kUnknown, [](auto& b) { return b.addGetVDSInformation('D'); }, {}, "Invalid info value."},
      {"info G", kUnknown, [](auto& b) { return b.addGetVDSInformationFirmwareV2('G'); }, {}, "Invalid info value."},
      {"peripheral 0x30", kUnknown, [](auto& b) { return b.addSelectPeripheral(0x30); }, {0x1B, 0x3D, 0x30}, nullptr},
      {"peripheral 4", kUnknown, [](auto& b) { return b.addSelectPeripheral(4); }, {}, "Invalid Peripheral"},
  });

  // Thirty pages have a display table; a refusal keeps the page.
  KvlCommandVDS builder;
  int accepted = 0;
  // Counting over a range wider than the page numbers catches an entry lost from or added to the
  // table, which the single rows above would miss.
  for (int64_t page = -2; page < 60; ++page) accepted += builder.addSetCodePage(page) ? 1 : 0;
  EXPECT_EQ(accepted, 30);
  ASSERT_TRUE(builder.addSetCodePage(33));
  EXPECT_FALSE(builder.addSetCodePage(8));
  EXPECT_EQ(builder.codePage(), 33);
  // The character set follows the same rule as the page: the refused 16 leaves the 3 in force.
  ASSERT_TRUE(builder.addSetInternationalCharacterset(3));
  EXPECT_FALSE(builder.addSetInternationalCharacterset(16));
  EXPECT_EQ(builder.characterSet(), 3);
}

TEST(DisplayBuilder, ImageSlots) {
  // Positions are inclusive up to the full size, so 160 and 32 pass and 161 and 33 do not. Slots
  // run from 1 to 5 on a known model. With an unknown model these calls skip both checks, and slot
  // 9 or 6 is written as given.
  runRows({
      {"show",
       imageModel(),
       [](auto& b) { return b.addDisplayImageWithPosX(160, 32, 5); },
       {0x1B, 0x49, 0x03, 160, 32, 5},
       nullptr},
      {"show x 161",
       imageModel(),
       [](auto& b) { return b.addDisplayImageWithPosX(161, 0, 1); },
       {},
       "The posX value range is from 0 to 160."},
      {"show y 33",
       imageModel(),
       [](auto& b) { return b.addDisplayImageWithPosX(0, 33, 1); },
       {},
       "The posY value range is from 0 to 32."},
      {"show slot 6",
       imageModel(),
       [](auto& b) { return b.addDisplayImageWithPosX(0, 0, 6); },
       {},
       "The imageNumber value range is from 1 to 5."},
      {"show on a text display",
       twoLineModel(),
       [](auto& b) { return b.addDisplayImageWithPosX(0, 0, 1); },
       {},
       "Device is not support image"},
      {"show unknown model",
       kUnknown,
       [](auto& b) { return b.addDisplayImageWithPosX(1, 2, 9); },
       {0x1B, 0x49, 0x03, 1, 2, 9},
       nullptr},
      {"clear slot 6 unknown model",
       kUnknown,
       [](auto& b) { return b.addClearImageWithNumber(6); },
       {0x1B, 0x49, 0x01, 0x06},
       nullptr},
      {"clear slot 6",
       imageModel(),
       [](auto& b) { return b.addClearImageWithNumber(6); },
       {},
       "The imageNumber value range is from 1 to 5."},
      {"clear slot 1",
       imageModel(),
       [](auto& b) { return b.addClearImageWithNumber(1); },
       {0x1B, 0x49, 0x01, 0x01},
       nullptr},
      {"clear all", kUnknown, [](auto& b) { return b.addClearAllImage(); }, {0x1B, 0x49, 0x02, 0x05}, nullptr},
  });
}

TEST(DisplayBuilder, StoreImageAtTheModelArea) {
  const PictureRef pic = picture(40, 8, diagonal);
  KvlCommandVDS builder(imageModel());
  // A width of -1 asks for the whole image area of the model, here 160 x 32. The header then gives
  // the width in bytes and the height in dots: 160 / 8 = 20 = 0x14 and 32 = 0x20, which makes 20 *
  // 32 = 640 bytes of raster.
  ASSERT_TRUE(builder.addStoreImage(pic, -1, 128, 0, 3, 0)) << *builder.lastErrorMsg();
  const Bytes out = builder.getBuffer();
  ASSERT_EQ(out.size(), 6u + 640u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x1B, 0x49, 0x00, 3, 0x14, 0x20}));
  // Stretched 4 x 4: dot (x, y) comes from picture dot (x / 4, y / 4).
  const Bytes raster = rowRaster(160, 32, [](uint32_t x, uint32_t y) { return diagonal(x / 4, y / 4); });
  EXPECT_EQ(Bytes(out.begin() + 6, out.end()), raster);
}

TEST(DisplayBuilder, StoreImageHeaderCountsWholeRowBytes) {
  // 20 dots need three bytes a row; the header says so, so the display reads
  // the rows where they are.
  const PictureRef pic = picture(20, 10, diagonal);
  KvlCommandVDS builder(kUnknown);
  ASSERT_TRUE(builder.addStoreImage(pic, 20, 128, 0, 1, 0)) << *builder.lastErrorMsg();
  const Bytes out = builder.getBuffer();
  // 20 dots round up to 3 bytes, and 3 * 10 rows give the 30 bytes after the header. A width
  // rounded down to 2 would make the display read each row after the first from the wrong place.
  ASSERT_EQ(out.size(), 6u + 30u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x1B, 0x49, 0x00, 1, 3, 10}));
  EXPECT_EQ(Bytes(out.begin() + 6, out.end()), rowRaster(20, 10, diagonal));

  // The width form keeps the proportions, rounding the height up.
  ASSERT_TRUE(builder.addStoreImage(picture(30, 7, diagonal), 16, 128, 0, 2, 0));
  const Bytes scaled = builder.getBuffer();
  EXPECT_EQ(Bytes(scaled.begin(), scaled.begin() + 6), (Bytes{0x1B, 0x49, 0x00, 2, 2, 4}));
  EXPECT_EQ(scaled.size(), 6u + 8u);
}

TEST(DisplayBuilder, StoreImageRefusals) {
  const PictureRef square = picture(16, 16, diagonal);
  // The rows receive a pointer into this string, so it has to stay alive until they have run.
  const std::string sizeRange = "The image size can range from 0 to 160 in width, and from 0 to 32 in height.";
  // Calls with one number after the picture give a width and keep the proportions; those with two
  // give width and height. That is why a square picture 160 wide fails on a display 32 high.
  // Unlike showing and clearing, storing checks the slot even for an unknown model. Both size
  // fields are one byte, and the width counts bytes, so 2048 dots would need 256 and is refused.
  runRows({
      {"slot 0 unknown model",
       kUnknown,
       [&](auto& b) { return b.addStoreImage(square, 8.0, 8.0, 128, 0, 0, 0); },
       {},
       "The imageNumber value range is from 1 to 5."},
      {"slot 6",
       imageModel(),
       [&](auto& b) { return b.addStoreImage(square, 8, 128, 0, 6, 0); },
       {},
       "The imageNumber value range is from 1 to 5."},
      {"text display",
       twoLineModel(),
       [&](auto& b) { return b.addStoreImage(square, 8, 128, 0, 1, 0); },
       {},
       "Device is not support image"},
      {"text display, size form",
       twoLineModel(),
       [&](auto& b) { return b.addStoreImage(square, 8.0, 8.0, 128, 0, 1, 0); },
       {},
       "Device is not support image"},
      {"square 160 wide",
       imageModel(),
       [&](auto& b) { return b.addStoreImage(square, 160, 128, 0, 1, 0); },
       {},
       sizeRange.c_str()},
      {"negative height",
       imageModel(),
       [&](auto& b) { return b.addStoreImage(square, 8.0, -1.0, 128, 0, 1, 0); },
       {},
       sizeRange.c_str()},
      // Nothing to draw: no header goes out without its rows.
      {"no picture",
       imageModel(),
       [&](auto& b) { return b.addStoreImage(nullptr, 8, 128, 0, 1, 0); },
       {},
       "Image Process Error"},
      {"whole area of an unknown model",
       kUnknown,
       [&](auto& b) { return b.addStoreImage(square, -1, 128, 0, 1, 0); },
       {},
       "Image Process Error"},
      {"width 0",
       imageModel(),
       [&](auto& b) { return b.addStoreImage(square, 0, 128, 0, 1, 0); },
       {},
       "Image Process Error"},
      {"unknown dither",
       imageModel(),
       [&](auto& b) { return b.addStoreImage(square, 8, 128, 0, 1, 7); },
       {},
       "Image Process Error"},
      // One-byte fields: a height of 256 would be sent as 0.
      {"height 256",
       kUnknown,
       [&](auto& b) { return b.addStoreImage(square, 8.0, 256.0, 128, 0, 1, 0); },
       {},
       "Image Process Error"},
      {"2048 dots wide",
       kUnknown,
       [&](auto& b) { return b.addStoreImage(square, 2048.0, 8.0, 128, 0, 1, 0); },
       {},
       "Image Process Error"},
  });
}

TEST(DisplayBuilder, SoundIsRefused) {
  KvlCommandVDS builder(imageModel());
  // The calls go through a reference to the base class, as code that knows only that type would
  // make them, so the refusal has to hold there too. The explicit std::string and optional
  // arguments choose between the path and data overloads.
  KvlCommandObjectCommon& base = builder;
  const std::vector<std::function<bool()>> calls = {
      [&] { return base.addDownloadSoundWithType(1, std::string("/dev/null")); },
      [&] { return base.addDownloadSoundWithTypeUrl(1, "file:///dev/null"); },
      [&] { return base.addDownloadSoundWithType(1, std::optional<KvlBytes>(KvlBytes{1})); },
      [&] { return base.addDownloadSoundWithType(1, std::optional<KvlBytes>(KvlBytes{1}), true); },
      [&] { return base.addTestSoundWithType(1); },
      [&] { return base.addTestSoundWithType(1, false); },
  };
  for (const auto& call : calls) {
    ASSERT_TRUE(builder.addClearDisplay());
    EXPECT_FALSE(call());
    EXPECT_EQ(builder.lastErrorMsg(), "Not Support");
  }
  // One clear command was written before each call. Finding exactly as many 0x0C bytes shows that
  // no refused call added to the buffer or emptied it.
  EXPECT_EQ(builder.getBuffer(), Bytes(calls.size(), 0x0C));
}

TEST(DisplayBuilder, InformationReply) {
  KvlBytes remain{0xAA};
  std::string text = "old";
  // The text lies between 0x5F and the next 0x00. What stands before and after that frame is
  // joined into the remainder: from 01 5F 43 00 02 the bytes 01 02 are left. The text pointer may
  // be null when only the remainder is wanted.
  EXPECT_TRUE(KvlCommandVDS::parseVdsInformationResult(Bytes{0x5F, 0x41, 0x42, 0x00, 0x0D}, &remain, &text));
  EXPECT_EQ(text, "AB");
  EXPECT_EQ(remain, Bytes{0x0D});

  EXPECT_TRUE(KvlCommandVDS::parseVdsInformationResult(Bytes{0x01, 0x5F, 0x43, 0x00, 0x02}, &remain, nullptr));
  EXPECT_EQ(remain, (Bytes{0x01, 0x02}));

  remain = {0xAA};
  text = "old";
  // No start byte, no end byte, and nothing at all. The values set beforehand must survive, so a
  // caller can keep its data and try again when more bytes have arrived.
  for (const Bytes& reply : {Bytes{0x41, 0x42, 0x00}, Bytes{0x5F, 0x41}, Bytes{}}) {
    EXPECT_FALSE(KvlCommandVDS::parseVdsInformationResult(reply, &remain, &text));
    EXPECT_EQ(remain, Bytes{0xAA});
    EXPECT_EQ(text, "old");
  }
}

}  // namespace
}  // namespace tarn::testing
