// Label builder: drawing and media settings, the speed look-up and the model
// object's capabilities.
#include <gtest/gtest.h>

#include "LabelFixtures.h"
#include "LabelPrinterDeviceObject.h"

namespace tarn::testing {
namespace {

using K = KvlCommandKLAN;

// Checks the label builder's settings against the lines they write, and the model object against
// the capabilities behind those settings. Accepted and refused calls are rows of a table, which
// runLabelRows plays on a fresh builder for the row's model. Speed has its own test, because the
// number sent is a code looked up in the model's list. The last two tests read
// LabelPrinterDeviceObject directly, for an unknown model and for several known ones, and so give
// the facts on which the cutter, rewinder, length and speed results rest.
TEST(LabelSettings, LinesAndRefusals) {
  // Values out of range are treated in two ways. Some are refused, such as density 21 or offset
  // -101. Others are changed and accepted: length 40000 is cut to the model's 32000, and -1 gives
  // the maximum too. Code pages are sent one lower, so 23 goes out as 22, while page 40 and
  // character set 16 go out as 0. A capability check refuses when a known model lacks the part; an
  // unknown model gets the line anyway, as with CUTn,3 and RWDy.
  runLabelRows({
      {"block thickness 0", "", [](K& b) { return b.addBlockWithStartPosX(10, 10, 100, 100, 'O'); },
       "BD10,10,100,100,O,0\r\n", nullptr},
      {"block thickness", "", [](K& b) { return b.addBlockWithStartPosX(-1, 2, 3, 4, 'S', 5); }, "BD-1,2,3,4,S,5\r\n",
       nullptr},
      {"block option X", "", [](K& b) { return b.addBlockWithStartPosX(1, 2, 3, 4, 'X'); }, "",
       "Invalid options value."},
      {"block option NUL", "", [](K& b) { return b.addBlockWithStartPosX(1, 2, 3, 4, '\0'); }, "",
       "Invalid options value."},
      {"circle size before multiplier", "", [](K& b) { return b.addCircleWithPosX(1, 2, 4, 6); }, "CD1,2,6,4\r\n",
       nullptr},
      {"circle size 7", "", [](K& b) { return b.addCircleWithPosX(1, 2, 1, 7); }, "", "Invalid size value."},
      {"circle multiplier 5", "", [](K& b) { return b.addCircleWithPosX(1, 2, 5, 1); }, "",
       "The multiplier value range is from 1 to 4."},
      {"CS 3,7", "", [](K& b) { return b.addSetICS(3, 7); }, "CS3,6\r\n", nullptr},
      {"CS 16 sends 0", "", [](K& b) { return b.addSetICS(16, 7); }, "CS0,6\r\n", nullptr},
      {"CS page 1 sends 0", "", [](K& b) { return b.addSetICS(0, 1); }, "CS0,0\r\n", nullptr},
      {"CS page 40 sends 0", "", [](K& b) { return b.addSetICS(2, 40); }, "CS2,0\r\n", nullptr},
      {"CS page 23", "", [](K& b) { return b.addSetICS(15, 23); }, "CS15,22\r\n", nullptr},
      {"print sets", "", [](K& b) { return b.addPrintWithSets(3); }, "P3,1\r\n", nullptr},
      {"print copies", "", [](K& b) { return b.addPrintWithSets(65535, 65535); }, "P65535,65535\r\n", nullptr},
      {"print sets 0", "", [](K& b) { return b.addPrintWithSets(0); }, "", "The sets value range is from 1 to 65535."},
      {"print sets 65536", "", [](K& b) { return b.addPrintWithSets(65536, 1); }, "",
       "The sets value range is from 1 to 65535."},
      {"print copies 0", "", [](K& b) { return b.addPrintWithSets(1, 0); }, "",
       "The copies value range is from 1 to 65535."},
      {"print copies 65536", "", [](K& b) { return b.addPrintWithSets(1, 65536); }, "",
       "The copies value range is from 1 to 65535."},
      {"printing type t unknown model", unknownModel(), [](K& b) { return b.addSetPrintingType(2); }, "STt\r\n",
       nullptr},
      {"printing type d", directThermalModel(), [](K& b) { return b.addSetPrintingType(1); }, "STd\r\n", nullptr},
      {"printing type t lacking", directThermalModel(), [](K& b) { return b.addSetPrintingType(2); }, "",
       "Not support Thermal Transfer."},
      {"printing type 3", "", [](K& b) { return b.addSetPrintingType(3); }, "", "Invalid printingType value."},
      {"margin", "", [](K& b) { return b.addSetMarginWithHorizontalMargin(-3, 4); }, "SM-3,4\r\n", nullptr},
      {"back feed on", "", [](K& b) { return b.addSetBackFeed(true); }, "SF0,0\r\n", nullptr},
      {"back feed off", "", [](K& b) { return b.addSetBackFeed(false, 7); }, "SF1,7\r\n", nullptr},
      {"length capped", fullModel(), [](K& b) { return b.addSetLength(40000, 24); }, "SL32000,24,G,0\r\n", nullptr},
      {"length negative counts as long", fullModel(), [](K& b) { return b.addSetLength(-1, 24, 2, 5); },
       "SL32000,24,B,5\r\n", nullptr},
      {"length of a smaller model", speed2Model(), [](K& b) { return b.addSetLength(30000, 8, 1); },
       "SL24000,8,C,0\r\n", nullptr},
      {"sensor 3", "", [](K& b) { return b.addSetLength(100, 8, 3); }, "", "Invalid sensorType value."},
      {"sensor -1", "", [](K& b) { return b.addSetLength(100, 8, -1); }, "", "Invalid sensorType value."},
      {"width", "", [](K& b) { return b.addSetWidth(832); }, "SW832\r\n", nullptr},
      {"double buffer", "", [](K& b) { return b.addSetUseDoubleBufferMode(true); }, "SB1\r\n", nullptr},
      {"clear buffer", "", [](K& b) { return b.addClearPrinterBuffer(); }, "CB\r\n", nullptr},
      {"speed raw", fullModel(), [](K& b) { return b.addSetSpeedRaw(4); }, "SS4\r\n", nullptr},
      {"density 20", "", [](K& b) { return b.addSetDensity(20); }, "SD20\r\n", nullptr},
      {"density 21", "", [](K& b) { return b.addSetDensity(21); }, "", "The density value range is from 0 to 20."},
      {"density -1", "", [](K& b) { return b.addSetDensity(-1); }, "", "The density value range is from 0 to 20."},
      {"orientation 1", "", [](K& b) { return b.addSetOrientation(1); }, "SOB\r\n", nullptr},
      {"orientation 0", "", [](K& b) { return b.addSetOrientation(0); }, "SOT\r\n", nullptr},
      {"orientation 2", "", [](K& b) { return b.addSetOrientation(2); }, "", "Invalid orientation value."},
      {"offset -100", "", [](K& b) { return b.addSetOffset(-100); }, "SA-100\r\n", nullptr},
      {"offset -101", "", [](K& b) { return b.addSetOffset(-101); }, "", "The offset value range is from -100 to 100."},
      {"cutting position 100", "", [](K& b) { return b.addSetCuttingPosition(100); }, "TA100\r\n", nullptr},
      {"cutting position 101", "", [](K& b) { return b.addSetCuttingPosition(101); }, "",
       "The cuttingPosition value range is from -100 to 100."},
      {"initialize", "", [](K& b) { return b.addInitializePrinter(); }, "@\r\n", nullptr},
      {"print information", "", [](K& b) { return b.addPrintInformation(); }, "PI\r\n", nullptr},
      {"cutter", fullModel(), [](K& b) { return b.addSetAutoCutter(true); }, "CUTy,1\r\n", nullptr},
      {"cutter period", unknownModel(), [](K& b) { return b.addSetAutoCutter(false, 3); }, "CUTn,3\r\n", nullptr},
      {"cutter lacking", bareModel(), [](K& b) { return b.addSetAutoCutter(true); }, "", "Not support cutter"},
      {"rewinder", fullModel(), [](K& b) { return b.addSetRewinder(false); }, "RWDn\r\n", nullptr},
      {"rewinder unknown model", unknownModel(), [](K& b) { return b.addSetRewinder(true); }, "RWDy\r\n", nullptr},
      {"rewinder lacking", directThermalModel(), [](K& b) { return b.addSetRewinder(true); }, "",
       "Not support rewinder."},
  });
}

// The builder keeps the values as they were passed, although the line for this call holds other
// numbers: set 16 and page 1 are both sent as 0.
TEST(LabelSettings, CharacterSetAndPageChangeTheBuilder) {
  KvlCommandKLAN builder;
  EXPECT_TRUE(builder.addSetICS(16, 1));
  EXPECT_EQ(builder.characterSet(), 16);
  EXPECT_EQ(builder.codePage(), 1);
  // A successful call on a new builder leaves no message behind, so a message can be taken as the
  // sign of a refusal.
  EXPECT_FALSE(builder.lastErrorMsg().has_value());
}

// The code sent is the position of the speed in the model's list, counted from 0. In 2,4,5,6,7
// speed 7 stands at position 4 and gives SS4. Speeds missing from the list fall back to a code
// instead of being refused, but 0 is refused on the full model even though its list starts with 0.
// Use addSetSpeedRaw to send a code without this look-up.
TEST(LabelSettings, SpeedLookUp) {
  struct Case {
    std::string model;
    int64_t value;
    const char* line;  // null: refused
  } cases[] = {
      {fullModel(), 6, "SS3\r\n"},                                      // 0,4,5,6,7,8,9: found at 3
      {fullModel(), 12, "SS6\r\n"},                                     // above the last: the last code
      {fullModel(), 3, "SS1\r\n"},                                      // first entry 0 and more than two entries
      {fullModel(), 0, nullptr},       {speed2Model(), 3, "SS0\r\n"},   // 2,4,5,6,7: first entry not 0
      {speed2Model(), 7, "SS4\r\n"},   {unknownModel(), 5, "SS2\r\n"},  // no list: value - 3 for 4..9
      {unknownModel(), 10, "SS0\r\n"}, {unknownModel(), 4, "SS1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.value));
    // Each case gets a new builder, so the buffer holds nothing but this call's line, and an empty
    // buffer after a refusal proves that nothing was appended.
    KvlCommandKLAN builder(c.model);
    const bool ok = builder.addSetSpeed(c.value);
    if (c.line == nullptr) {
      EXPECT_FALSE(ok);
      // The message is optional in the builder, so the expected text is wrapped to compare like
      // with like; a missing message fails too.
      EXPECT_EQ(builder.lastErrorMsg(), std::optional<std::string>("Not support speed value"));
      EXPECT_TRUE(builder.getBuffer().empty());
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(builder.getBuffer(), ascii(c.line));
    }
  }
}

// An unknown model still gives usable defaults, such as 203 dpi and a length of 32000, so callers
// must ask isSupportModel() or look for a missing name to tell it from a known one. The maximum
// width is 0, which leaves nothing to scale an image of width -1 to; that call is refused in
// LabelImageTest.cpp.
TEST(LabelDevice, UnknownModelDefaults) {
  const LabelPrinterDeviceObject device(unknownModel());
  EXPECT_FALSE(device.modelName().has_value());
  EXPECT_FALSE(device.isSupportModel());
  EXPECT_EQ(device.deviceType(), 2);
  EXPECT_EQ(device.dpi(), 203u);
  EXPECT_EQ(device.maxWidth(), 0u);
  EXPECT_EQ(device.maxLength(), 32000u);
  EXPECT_EQ(device.supportMediaType(), 1);
  EXPECT_FALSE(device.isAvailableTearOff());
  // Missing lists differ from empty ones: without a list, addSetSpeed works out the code as the
  // value minus 3 for 4 to 9 and sends 0 for 10.
  EXPECT_FALSE(device.getSupportSpeedRawList().has_value());
  EXPECT_FALSE(device.getSupportSpeedList().has_value());
}

TEST(LabelDevice, CatalogueValues) {
  // Codes and values run in parallel: entry i of one belongs to entry i of the other. The code
  // cannot be worked out from the speed alone, as speed 4 is code 1 on L001 but code 0 on L011.
  struct Case {
    const char* row;
    bool cutter, rewinder, rfid, tearOff, sound;
    // Both limits are 0 for the rows without RFID, so a range of 0 to 0 goes together with rfid
    // being false.
    int64_t minPos, maxPos;
    // For L001 the speed list used by the look-up starts with 0, but that entry is left out here:
    // codes start at 1, and speed 6 is code 3, the same as the SS3 that addSetSpeed sends.
    std::vector<int64_t> codes, values;
  } cases[] = {
      {"L001", true, true, false, true, false, 0, 0, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8, 9}},    // option 6
      {"L030", true, false, true, true, false, -300, 8000, {1, 2, 3, 4}, {4, 5, 6, 7}},          // option 10
      {"L012", false, false, false, true, false, 0, 0, {0, 1, 2, 3, 4, 5}, {1, 2, 4, 5, 6, 7}},  // option 1
      {"L002", true, true, false, true, false, 0, 0, {0, 1, 2, 3, 4}, {2, 4, 5, 6, 7}},
      {"L011", true, false, false, true, true, 0, 0, {0, 1, 2, 3, 4, 5}, {4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const LabelPrinterDeviceObject device(model_names::rowName(c.row));
    EXPECT_TRUE(device.isSupportModel());
    // Unlike the unknown model, a catalogue model reports the name it was created with.
    EXPECT_EQ(device.modelName(), std::optional<std::string>(model_names::rowName(c.row)));
    EXPECT_EQ(device.isSupportCutter(), c.cutter);
    EXPECT_EQ(device.isSupportRewinder(), c.rewinder);
    EXPECT_EQ(device.isSupportRFID(), c.rfid);
    EXPECT_EQ(device.isAvailableTearOff(), c.tearOff);
    EXPECT_EQ(device.supportDownloadSound(), c.sound);
    EXPECT_EQ(device.minRfTransPositionRange(), c.minPos);
    EXPECT_EQ(device.maxRfTransPositionRange(), c.maxPos);
    // Comparing with a filled optional checks two things at once: that the list is there and that
    // its entries and their order match.
    EXPECT_EQ(device.getSupportSpeedRawList(), std::optional(c.codes));
    EXPECT_EQ(device.getSupportSpeedList(), std::optional(c.values));
  }
  // These values are checked for single models, outside the table. Media type 3 stands against the
  // 1 that an unknown model reports.
  const LabelPrinterDeviceObject l001(fullModel());
  EXPECT_EQ(l001.dpi(), 203u);
  EXPECT_EQ(l001.maxWidth(), 864u);
  EXPECT_EQ(l001.supportMediaType(), 3);
  EXPECT_EQ(l001.platform(), 2);
  EXPECT_TRUE(l001.isSupportRealTimeClock());
  EXPECT_TRUE(LabelPrinterDeviceObject(directThermalModel()).isSupportBluetoothDongle());
}

}  // namespace
}  // namespace tarn::testing
