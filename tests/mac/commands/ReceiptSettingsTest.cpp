// Receipt builder: printer settings and the parsers of their replies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ReceiptFixtures.h"

namespace tarn {
namespace {

using testing::BuilderRow;
using testing::Bytes;
using testing::concat;
using testing::impactModel;
using testing::mobileModel;
using testing::runBuilderRows;
using testing::thermalModel;
using testing::unknownModel;

// thermalModel() is refused the power-saving commands, so the accepted thermal rows need a model
// that has them.
std::string powerSavingModel() { return model_names::rowName("R57"); }  // thermal, width 576
std::string noTearOffMobile() { return model_names::rowName("R47"); }   // tear-off maximum 0

// Memory switches have two command families, one starting 1D 28 45 and an impact one starting 08
// 5E 45, each with a 16-bit count, low byte first. Start, end and read take the impact form on an
// impact model and the standard form on the other models tried here. Writing does not switch by
// model: the group call keeps the standard form and the dot-printer call the other one.
TEST(ReceiptSettings, MemorySwitchCommandsInBothPrinterKinds) {
  const Bytes value{'0', '0', '0', '0', '0', '0', '0', '1'};
  // The count in a write command is a constant, not the size of the data. 0x0A covers 03, the
  // group number and eight value bytes, and stays 0x0A for a one-byte value or none; the
  // dot-printer form keeps 0x11 for eight bytes and for two. A switch number is cut to its low
  // byte, so 0x105 is read as 05.
  runBuilderRows({
      {"start standard",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetMemorySwitchSettingStart(); },
       {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E},
       nullptr},
      {"start unknown model",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addSetMemorySwitchSettingStart(); },
       {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E},
       nullptr},
      {"start impact",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addSetMemorySwitchSettingStart(); },
       {0x08, 0x5E, 0x45, 0x01, 0x00, 0x01},
       nullptr},
      {"end standard",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMemorySwitchSettingEnd(); },
       {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54},
       nullptr},
      {"end impact",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addSetMemorySwitchSettingEnd(); },
       {0x08, 0x5E, 0x45, 0x01, 0x00, 0x02},
       nullptr},
      {"read standard",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetMemorySwitchInfoWithNumber(8); },
       {0x1D, 0x28, 0x45, 0x02, 0x00, 0x04, 0x08},
       nullptr},
      {"read impact, low byte",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addGetMemorySwitchInfoWithNumber(0x105); },
       {0x08, 0x5E, 0x45, 0x02, 0x00, 0x04, 0x05},
       nullptr},
      {"write group", thermalModel(),
       [&](KvlCommandPOS& b) { return b.addSetMemorySwitchInfoWithNumber(2, value.data(), value.size()); },
       concat({{0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x02}, value}), nullptr},
      {"write group from data, impact keeps the standard form", impactModel(),
       [&](KvlCommandPOS& b) { return b.addSetMemorySwitchInfoWithNumber(2, value); },
       concat({{0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x02}, value}), nullptr},
      {"write group, count fixed for a short value",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetMemorySwitchInfoWithNumber(1, Bytes{'1'}); },
       {0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x01, '1'},
       nullptr},
      {"write group, no data",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetMemorySwitchInfoWithNumber(1, std::nullopt); },
       {0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x01},
       nullptr},
      {"write dot printer", impactModel(),
       [&](KvlCommandPOS& b) { return b.addSetMemorySwitchInfoForDotPrinter(value); },
       concat({{0x08, 0x5E, 0x45, 0x11, 0x00, 0x03}, value}), nullptr},
      {"write dot printer, bytes",
       thermalModel(),
       [&](KvlCommandPOS& b) { return b.addSetMemorySwitchInfoForDotPrinter(value.data(), 2); },
       {0x08, 0x5E, 0x45, 0x11, 0x00, 0x03, '0', '0'},
       nullptr},
      {"double-byte font query",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addGetDoubleByteFontSelection(); },
       {0x1F, 0x1F, 0x52},
       nullptr},
      {"double-byte font, thermal",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetDoubleByteFontSelection(); },
       {},
       "Not support device"},
      {"double-byte font, unknown",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addGetDoubleByteFontSelection(); },
       {},
       "Not support device"},
  });
}

TEST(ReceiptSettings, BlackMarkCommands) {
  // Selecting the memory is the last of the three commands that a store sends: the distance, the
  // store under the memory number, then the select of that number.
  const Bytes select1{0x1D, 0x28, 0x4D, 0x02, 0x00, 0x03, 0x01};
  // The distance goes out times 8 as a 16-bit magnitude, low byte first, after a sign byte of 2D
  // for negative and 00 otherwise: -3 gives 24 = 18 00, and 40 gives 320 = 40 01. The limit
  // follows from the field: 8191 * 8 = 65528 fits, 8192 * 8 = 65536 does not. Memory 0 sends the
  // select alone without checking the distance, so 99999 passes. The range errors of the query and
  // the store differ in the final full stop.
  runBuilderRows({
      {"memory number query",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetBlackmarkMemoryNumber(); },
       {0x1D, 0x28, 0x4D, 0x02, 0x00, 0xFF, 0x00},
       nullptr},
      {"setting of memory 2",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetBlackmarkSettingWithMemoryNumber(2); },
       {0x1D, 0x28, 0x4D, 0x02, 0x00, 0xFF, 0x02},
       nullptr},
      {"setting of memory 0",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetBlackmarkSettingWithMemoryNumber(0); },
       {},
       "Memory range error"},
      {"setting of memory 4",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetBlackmarkSettingWithMemoryNumber(4); },
       {},
       "Memory range error"},
      {"reset",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addInitializeBlackmarkSetting(); },
       {0x1D, 0x28, 0x4D, 0x00, 0x00, 0x43, 0x4C},
       nullptr},
      {"store -3 in memory 1", thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetBlackmarkSettingWithMemory(1, -3, 0); },
       concat({{0x1D, 0x28, 0x46, 0x04, 0x00, 0x02, 0x2D, 0x18, 0x00},
               {0x1D, 0x28, 0x4D, 0x02, 0x00, 0x01, 0x01},
               select1}),
       nullptr},
      {"store +40 in memory 3",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetBlackmarkSettingWithMemory(3, 40, 7); },
       {0x1D, 0x28, 0x46, 0x04, 0x00, 0x02, 0x00, 0x40, 0x01, 0x1D, 0x28, 0x4D,
        0x02, 0x00, 0x01, 0x03, 0x1D, 0x28, 0x4D, 0x02, 0x00, 0x03, 0x03},
       nullptr},
      {"largest distance", thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetBlackmarkSettingWithMemory(1, -8191, 0); },
       concat({{0x1D, 0x28, 0x46, 0x04, 0x00, 0x02, 0x2D, 0xF8, 0xFF},
               {0x1D, 0x28, 0x4D, 0x02, 0x00, 0x01, 0x01},
               select1}),
       nullptr},
      {"memory 0 only selects",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetBlackmarkSettingWithMemory(0, 99999, 0); },
       {0x1D, 0x28, 0x4D, 0x02, 0x00, 0x03, 0x00},
       nullptr},
      {"memory 4",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetBlackmarkSettingWithMemory(4, 1, 0); },
       {},
       "Memory range error."},
      {"memory -1",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetBlackmarkSettingWithMemory(-1, 1, 0); },
       {},
       "Memory range error."},
      {"distance past the 16-bit field",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetBlackmarkSettingWithMemory(2, 8192, 0); },
       {},
       "afterCut range is from -8191 to 8191"},
      {"calibrate, mobile",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addCalibrationBlackMark(); },
       {0x08, 0x4C, 0x41},
       nullptr},
      {"black-mark paper, unknown",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addSelectBlackMarkMode(); },
       {0x08, 0x4C, 0x4C},
       nullptr},
      {"receipt paper, mobile",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSelectReceiptMode(); },
       {0x08, 0x4C, 0x52},
       nullptr},
      {"calibrate, thermal",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addCalibrationBlackMark(); },
       {},
       "Not support"},
      {"black-mark paper, impact",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addSelectBlackMarkMode(); },
       {},
       "Not support"},
      {"receipt paper, thermal",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSelectReceiptMode(); },
       {},
       "Not support"},
  });
}

// A failed call records its message, and the successful calls after it do not clear it, so
// lastErrorMsg() can be set although the latest call returned true. The return value is what tells
// whether a call worked.
TEST(ReceiptSettings, SilentBlackMarkCommandsKeepTheRecordedOutcome) {
  KvlCommandPOS builder(thermalModel(), 0, false);
  EXPECT_FALSE(builder.addGetBlackmarkSettingWithMemoryNumber(9));
  EXPECT_TRUE(builder.addInitializeBlackmarkSetting());
  EXPECT_TRUE(builder.addSetBlackmarkSettingWithMemory(1, 1, 0));
  EXPECT_TRUE(builder.addGetBlackmarkSettingWithMemoryNumber(1));
  EXPECT_EQ(builder.lastErrorMsg(), "Memory range error");
}

// The order of the checks differs per command. Power saving looks at the seconds first, so 256 on
// a model without the feature gives the range error, while 1 gives "Not support". The cutter looks
// at the model first, so 0x06, a value refused on an unknown model, gives "Not support" on the
// thermal one.
TEST(ReceiptSettings, PowerSavingCutterTearOffAndPeripheral) {
  // An unknown model is let through to the power-saving, cutter and tear-off commands. It has no
  // tear-off maximum to compare with, so 0x12345 goes out as its low 16 bits, 45 23. A known model
  // is held to its own maximum, 640 = 0x0280 on the mobile one, sent as 80 02. A maximum of 0
  // means there is no tear-off setting, so even position 0 is refused.
  runBuilderRows({
      {"power saving on 60s",
       powerSavingModel(),
       [](KvlCommandPOS& b) { return b.addSetPowerSavingMode(true, 60); },
       {0x08, 0x5E, 0x50, 0x00, 0x01, 0x3C},
       nullptr},
      {"power saving impact",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addSetPowerSavingMode(true, 60); },
       {0x08, 0x5E, 0x50, 0x30, 0x01, 0x3C},
       nullptr},
      {"power saving off 255, unknown",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addSetPowerSavingMode(false, 255); },
       {0x08, 0x5E, 0x50, 0x00, 0x00, 0xFF},
       nullptr},
      {"power saving 256 before the model",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetPowerSavingMode(true, 256); },
       {},
       "sec range is from 0 to 255"},
      {"power saving unsupported",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetPowerSavingMode(true, 1); },
       {},
       "Not support"},
      {"power saving query",
       powerSavingModel(),
       [](KvlCommandPOS& b) { return b.addGetPowerSavingMode(); },
       {0x08, 0x5E, 0x50, 0x01},
       nullptr},
      {"power saving query impact",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addGetPowerSavingMode(); },
       {0x08, 0x5E, 0x50, 0x31},
       nullptr},
      {"power saving query unsupported",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetPowerSavingMode(); },
       {},
       "Not support"},
      {"cutter 05",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addSetCutterAdjust(0x05); },
       {0x08, 0x5E, 0x43, 0x30, 0x05},
       nullptr},
      {"cutter 50",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addSetCutterAdjust(0x50); },
       {0x08, 0x5E, 0x43, 0x30, 0x50},
       nullptr},
      {"cutter 06", unknownModel(), [](KvlCommandPOS& b) { return b.addSetCutterAdjust(0x06); }, {}, "Invalid valud"},
      {"cutter 0F", unknownModel(), [](KvlCommandPOS& b) { return b.addSetCutterAdjust(0x0F); }, {}, "Invalid valud"},
      {"cutter 31", unknownModel(), [](KvlCommandPOS& b) { return b.addSetCutterAdjust(0x31); }, {}, "Invalid valud"},
      {"cutter on a known model without it",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetCutterAdjust(0x06); },
       {},
       "Not support"},
      {"cutter query",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addGetCutterAdjust(); },
       {0x08, 0x5E, 0x43, 0x31},
       nullptr},
      {"cutter query unsupported",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetCutterAdjust(); },
       {},
       "Not support"},
      {"tear-off at the maximum",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetTearOffPosition(640); },
       {0x1D, 0x28, 0x45, 0x04, 0x00, 0x20, 0x00, 0x80, 0x02},
       nullptr},
      {"tear-off 0",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetTearOffPosition(0); },
       {0x1D, 0x28, 0x45, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00},
       nullptr},
      {"tear-off above",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetTearOffPosition(641); },
       {},
       "position range is from 0 to 640"},
      {"tear-off below",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetTearOffPosition(-1); },
       {},
       "position range is from 0 to 640"},
      {"tear-off maximum 0",
       noTearOffMobile(),
       [](KvlCommandPOS& b) { return b.addSetTearOffPosition(0); },
       {},
       "Not support"},
      {"tear-off unknown model, low 16 bits",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addSetTearOffPosition(0x12345); },
       {0x1D, 0x28, 0x45, 0x04, 0x00, 0x20, 0x00, 0x45, 0x23},
       nullptr},
      {"tear-off query",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addGetTearOffPosition(); },
       {0x1D, 0x28, 0x45, 0x02, 0x00, 0x21, 0x00},
       nullptr},
      {"tear-off query maximum 0",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addGetTearOffPosition(); },
       {},
       "Not support"},
      {"test print",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addSetTestPrint(); },
       {0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02},
       nullptr},
      {"peripheral 30",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSelectPeripheral(0x30); },
       {0x1B, 0x3D, 0x30},
       nullptr},
      {"peripheral 01",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSelectPeripheral(0x01); },
       {0x1B, 0x3D, 0x01},
       nullptr},
      {"peripheral 0",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSelectPeripheral(0); },
       {},
       "Invalid Peripheral"},
      {"peripheral 4",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSelectPeripheral(4); },
       {},
       "Invalid Peripheral"},
  });
}

// Values travel in different forms. The width is decimal text after a digit count, so 576 is 03
// '5' '7' '6'. Baud rate, parity and data length send ASCII: rate index 8 is 115200, and its count
// 08 covers two fixed bytes and six digits. Stop bits send a binary 01 or 02 for index 0 or 1.
TEST(ReceiptSettings, WidthAndMobileSerialPort) {
  // The baud rate call looks at the model before the value, so rate 99 on a thermal model gives
  // the model error. An unknown model may set the rate, but is refused even width 1, although the
  // width query is sent to it.
  runBuilderRows({
      {"width 576",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetWidth(576); },
       {0x08, 0x5E, 0x4B, 0x77, 0x03, 0x35, 0x37, 0x36},
       nullptr},
      {"width 0",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetWidth(0); },
       {0x08, 0x5E, 0x4B, 0x77, 0x01, 0x30},
       nullptr},
      {"width 577", thermalModel(), [](KvlCommandPOS& b) { return b.addSetWidth(577); }, {}, "Not support value."},
      {"width -1", thermalModel(), [](KvlCommandPOS& b) { return b.addSetWidth(-1); }, {}, "Not support value."},
      {"width on an unknown model",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addSetWidth(1); },
       {},
       "Not support value."},
      {"width query",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addGetWidth(); },
       {0x08, 0x5E, 0x4B, 0x72, 0x00},
       nullptr},
      {"baud 115200",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortBuadrate(8); },
       {0x1D, 0x28, 0x45, 0x08, 0x00, 0x0B, 0x01, '1', '1', '5', '2', '0', '0'},
       nullptr},
      {"baud 2400, unknown",
       unknownModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortBuadrate(0); },
       {0x1D, 0x28, 0x45, 0x06, 0x00, 0x0B, 0x01, '2', '4', '0', '0'},
       nullptr},
      {"baud 9",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortBuadrate(9); },
       {},
       "Not support value."},
      {"baud -1",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortBuadrate(-1); },
       {},
       "Not support value."},
      {"baud, not mobile",
       thermalModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortBuadrate(99); },
       {},
       "Not support mobel."},
      {"parity 2",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortParityBit(2); },
       {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x02, '2'},
       nullptr},
      {"parity 3",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortParityBit(3); },
       {},
       "Not support value."},
      {"parity -1",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortParityBit(-1); },
       {},
       "Not support value."},
      {"stop bits two",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortStopBit(1); },
       {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x03, 0x02},
       nullptr},
      {"stop bits one",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortStopBit(0); },
       {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x03, 0x01},
       nullptr},
      {"stop bits 2",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortStopBit(2); },
       {},
       "Not support value."},
      {"data length 8",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortDataLength(1); },
       {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x04, '8'},
       nullptr},
      {"data length 7",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortDataLength(0); },
       {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x04, '7'},
       nullptr},
      {"data length -1",
       mobileModel(),
       [](KvlCommandPOS& b) { return b.addSetMobileSerialPortDataLength(-1); },
       {},
       "Not support value."},
      {"queries",
       mobileModel(),
       [](KvlCommandPOS& b) {
         // The && stops at the first refusal, so either all four commands reach the buffer in this
         // order or the call returns false. Their last byte numbers the setting from 1 to 4, the
         // same numbers the setters use.
         return b.addGetMobileSerialPortBuadrate() && b.addGetMobileSerialPortParityBit() &&
                b.addGetMobileSerialPortStopBit() && b.addGetMobileSerialPortDataLength();
       },
       {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0C, 0x01, 0x1D, 0x28, 0x45, 0x02, 0x00, 0x0C, 0x02,
        0x1D, 0x28, 0x45, 0x02, 0x00, 0x0C, 0x03, 0x1D, 0x28, 0x45, 0x02, 0x00, 0x0C, 0x04},
       nullptr},
      {"query, not mobile",
       impactModel(),
       [](KvlCommandPOS& b) { return b.addGetMobileSerialPortStopBit(); },
       {},
       "Not support mobel."},
  });
}

// A reply parser as the tests see it: data in, the value (as a number) out.
struct ReplyParser {
  // Key by which the rows find their parser. The search takes the first match, so a second entry
  // of the same name would not be reached.
  const char* name;
  // Gives the parsers one shape whatever their real output types are. The wrappers that go through
  // a local write the number only after the parser has accepted, so a refused reply leaves it
  // untouched.
  std::function<bool(std::span<const uint8_t>, Bytes*, int64_t*)> parse;
  bool cutsReply;  // gives the rest back
};

// Built on the first call and kept until the program ends, so the references handed out by
// parser() stay valid. A parser added here also needs a sample reply in the prefix test, which
// compares the two counts.
const std::vector<ReplyParser>& parsers() {
  static const std::vector<ReplyParser> all = {
      {"memory switch",
       [](auto d, Bytes* r, int64_t* v) {
         // Only the length of the switch value is passed on, so a two-byte value gives 2; the
         // content is compared in the test of optional outputs.
         Bytes value;
         if (!KvlCommandPOS::parseMemorySwitchValueWithData(d, r, &value)) return false;
         *v = static_cast<int64_t>(value.size());
         return true;
       },
       true},
      {"double-byte font",
       [](auto d, Bytes* r, int64_t* v) {
         uint8_t font = 0;
         if (!KvlCommandPOS::parseDoubleByteFontSelection(d, r, &font)) return false;
         *v = font;
         return true;
       },
       true},
      {"black-mark memory",
       [](auto d, Bytes*, int64_t* v) { return KvlCommandPOS::parseGetBlackmarkMemoryNumberWithData(d, v); }, false},
      {"black-mark setting",
       [](auto d, Bytes*, int64_t* v) {
         // The second distance is dropped here with a null pointer and compared in the test of
         // optional outputs. The parser has no output for the rest of the data, hence the unnamed
         // Bytes argument.
         return KvlCommandPOS::parseGetBlackmarkSettingWithMemoryWithData(d, v, nullptr);
       },
       false},
      {"black-mark reset",
       [](auto d, Bytes*, int64_t* v) {
         // Accepting the reply and the success of the reset are separate answers: a reply ending
         // in 01 parses and still reports that the reset was not done, which gives 0.
         bool done = false;
         if (!KvlCommandPOS::parseInitializeBlackmarkSettingWithData(d, &done)) return false;
         *v = done;
         return true;
       },
       false},
      {"power saving",
       [](auto d, Bytes* r, int64_t* v) {
         uint64_t sec = 0;
         if (!KvlCommandPOS::parsePowerSavingModeStatus(d, r, nullptr, &sec)) return false;
         *v = static_cast<int64_t>(sec);
         return true;
       },
       true},
      {"cutter",
       [](auto d, Bytes* r, int64_t* v) {
         uint8_t adjust = 0;
         if (!KvlCommandPOS::parseCutAdjust(d, r, &adjust)) return false;
         *v = adjust;
         return true;
       },
       true},
      {"tear-off", [](auto d, Bytes* r, int64_t* v) { return KvlCommandPOS::parseTearOffPosition(d, r, v); }, true},
      {"width", [](auto d, Bytes* r, int64_t* v) { return KvlCommandPOS::parseWidthWithData(d, r, v); }, true},
      {"baud rate",
       [](auto d, Bytes* r, int64_t* v) { return KvlCommandPOS::parseMobileSerialPortBuadrateWithData(d, r, v); },
       true},
      {"parity",
       [](auto d, Bytes* r, int64_t* v) { return KvlCommandPOS::parseMobileSerialPortParityBitWithData(d, r, v); },
       true},
      {"stop bits",
       [](auto d, Bytes* r, int64_t* v) { return KvlCommandPOS::parseMobileSerialPortStopBitWithData(d, r, v); }, true},
      {"data length",
       [](auto d, Bytes* r, int64_t* v) { return KvlCommandPOS::parseMobileSerialPortDataLengthWithData(d, r, v); },
       true},
  };
  return all;
}

// A misspelt name throws, which GoogleTest by default reports as a failure of the running test, so
// a row cannot be skipped unnoticed.
const ReplyParser& parser(const std::string& name) {
  for (const ReplyParser& p : parsers()) {
    if (name == p.name) return p;
  }
  throw std::invalid_argument(name);
}

// One reply and its expected outcome. In refused rows value and remain are only fillers, because
// the loop then checks that the outputs kept their starting contents.
struct ReplyRow {
  const char* parser;
  Bytes data;
  bool accepted;
  int64_t value;  // when accepted
  Bytes remain;   // when accepted and the parser cuts
};

// Log lines: "call" for an operation without arguments, "param : " and the
// arguments otherwise; the width setting also logs its finished command.
TEST(ReceiptSettings, LogLines) {
  KvlCommandObject::setEnableLog(true, false, false);
  ::testing::internal::CaptureStdout();
  // This model refuses both power-saving calls, as the settings table shows, and their lines are
  // expected all the same: a call is logged before the model is checked. Hence the results of the
  // calls are not looked at here.
  KvlCommandPOS builder(thermalModel());
  builder.addGetPowerSavingMode();
  builder.addSetPowerSavingMode(true, 60);
  builder.addSetWidth(576);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  KvlCommandObject::setEnableLog(false, false, false);
  EXPECT_NE(printed.find("call"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("param : call"), std::string::npos) << printed;
  EXPECT_NE(printed.find("param : 1, 60"), std::string::npos) << printed;
  EXPECT_NE(printed.find("param : 576"), std::string::npos) << printed;
  // The finished command in hex, in groups of four bytes: 08 5E 4B 77, then the digit count 03 and
  // the text 576.
  EXPECT_NE(printed.find("cmd = <085e4b77 03353736>"), std::string::npos) << printed;
}

// The parsers that cut find their reply inside other data and give back the bytes before and after
// it joined, so a reply between 41 and 42 leaves 41 42. The black-mark memory and reset parsers
// instead refuse a reply with one byte too many at the end.
TEST(ReceiptSettingsReplies, RecogniseCutAndRefuse) {
  // A black-mark distance is sent times 8, low byte first, so 40 01 is 320 / 8 = 40. With a high
  // byte of FF it is negative and its size comes from the low byte: A0 gives (256 - 160) / 8 = 12,
  // so -12, and 00 gives 0. Tear-off 2C 01 is 0x012C = 300. The port settings come back as the
  // setter's index: 9600 is 2, 115200 is 8, two stop bits are 1 and data length 7 is 0. A rate of
  // 1200 has no index and is refused.
  const std::vector<ReplyRow> rows = {
      {"memory switch", {0x41, 0x37, 0x21, 0x31, 0x30, 0x00, 0x42}, true, 2, {0x41, 0x42}},
      {"memory switch", {0x37, 0x21, 0x00}, true, 0, {}},
      {"memory switch", {0x37, 0x21, 0x31, 0x30}, false, 0, {}},
      {"double-byte font", {0x5F, 0x03, 0x00}, true, 3, {}},
      {"double-byte font", {0x01, 0x5F, 0x00, 0x00, 0x02}, true, 0, {0x01, 0x02}},
      {"double-byte font", {0x5F, 0x03, 0x01, 0x00}, false, 0, {}},
      {"double-byte font", {0x00, 0x00, 0x5F, 0x03}, false, 0, {}},
      {"black-mark memory", {0x5F, 0x02, 0x00}, true, 2, {}},
      {"black-mark memory", {0x5F, 0x04, 0x00}, false, 0, {}},
      {"black-mark memory", {0x41, 0x02, 0x00}, false, 0, {}},
      {"black-mark memory", {0x5F, 0x02, 0x00, 0x00}, false, 0, {}},
      {"black-mark setting", {0x5F, 0x01, 0x50, 0x00, 0xF8, 0xFF, 0x00}, true, -1, {}},
      {"black-mark setting", {0x5F, 0x01, 0x50, 0x00, 0xA0, 0xFF, 0x00}, true, -12, {}},
      {"black-mark setting", {0x5F, 0x01, 0x50, 0x00, 0x00, 0xFF, 0x00}, true, 0, {}},
      {"black-mark setting", {0x5F, 0x01, 0x50, 0x00, 0x40, 0x01, 0x00}, true, 40, {}},
      {"black-mark setting", {0x5F, 0x01, 0x50, 0x00, 0xF8, 0xFF, 0x01}, false, 0, {}},
      {"black-mark reset", {0x5F, 0x43, 0x4C, 0x52, 0x00}, true, 1, {}},
      {"black-mark reset", {0x5F, 0x43, 0x4C, 0x52, 0x01}, true, 0, {}},
      {"black-mark reset", {0x5F, 0x43, 0x4C, 0x52, 0x00, 0x00}, false, 0, {}},
      {"power saving", {0x41, 0x5F, 0x01, 0x1E, 0x00, 0x42}, true, 30, {0x41, 0x42}},
      {"power saving", {0x5F, 0x01, 0x1E, 0x01, 0x00}, false, 0, {}},
      {"cutter", {0x5F, 0x50, 0x00, 0x0D}, true, 0x50, {0x0D}},
      {"cutter", {0x5F, 0x50, 0x01, 0x00}, false, 0, {}},
      {"tear-off", {0x37, 0x35, 0x30, 0x1F, 0x2C, 0x01, 0x00}, true, 300, {}},
      {"tear-off", {0x37, 0x35, 0x30, 0x1F, 0x2C, 0x01, 0x01, 0x00}, false, 0, {}},
      {"width", {0x5F, 0x35, 0x37, 0x36, 0x00}, true, 576, {}},
      {"width", {0x0D, 0x5F, 0x00, 0x00, 0x0A}, true, 0, {0x0D, 0x0A}},
      {"width", {0x5F, 0x31, 0x32, 0x33, 0x34, 0x00}, false, 0, {}},
      {"width", {0x5F, 0x2D, 0x31, 0x00}, false, 0, {}},
      {"baud rate", {0x37, 0x33, 0x31, 0x1F, 0x39, 0x36, 0x30, 0x30, 0x00, 0x0D}, true, 2, {0x0D}},
      {"baud rate", {0x37, 0x33, 0x31, 0x1F, '1', '1', '5', '2', '0', '0', 0x00}, true, 8, {}},
      {"baud rate", {0x37, 0x33, 0x31, 0x1F, '1', '2', '0', '0', 0x00}, false, 0, {}},
      {"parity", {0x0D, 0x37, 0x33, 0x32, 0x1F, '2', 0x00}, true, 2, {0x0D}},
      {"parity", {0x37, 0x33, 0x32, 0x1F, '3', 0x00}, false, 0, {}},
      {"stop bits", {0x37, 0x33, 0x33, 0x1F, '2', 0x00}, true, 1, {}},
      {"stop bits", {0x37, 0x33, 0x33, 0x1F, '0', 0x00}, false, 0, {}},
      {"data length", {0x37, 0x33, 0x34, 0x1F, '7', 0x00}, true, 0, {}},
      {"data length", {0x37, 0x33, 0x34, 0x1F, 0x00, 0x00}, false, 0, {}},
      // Only the first header is tried.
      {"data length", {0x37, 0x33, 0x34, 0x1F, '9', 0x00, 0x37, 0x33, 0x34, 0x1F, '8', 0x00}, false, 0, {}},
  };
  for (const ReplyRow& row : rows) {
    const ReplyParser& p = parser(row.parser);
    // Several rows share a parser name, so the size of the data helps to tell them apart in a
    // failure.
    SCOPED_TRACE(std::string(row.parser) + " row of " + std::to_string(row.data.size()) + " bytes");
    // Neither starting value is an expected result of any row, so a parser that accepts without
    // writing, or writes and then refuses, is caught.
    Bytes remain{0xEE};
    int64_t value = 12345;
    // An ASSERT, because the branch below goes by the expected verdict, and after a mismatch the
    // outputs would be compared under the wrong rule. It ends the whole test, so rows after the
    // first wrong verdict are not tried.
    ASSERT_EQ(p.parse(row.data, &remain, &value), row.accepted);
    if (row.accepted) {
      EXPECT_EQ(value, row.value);
      // The wrappers of parsers that do not cut ignore remain, which still holds EE, so there is
      // nothing to compare.
      if (p.cutsReply) {
        EXPECT_EQ(remain, row.remain);
      }
    } else {
      // For parsers handed the number's pointer directly, such as width, this shows that the
      // parser itself writes nothing on refusal; for the others the wrapper already sees to it.
      EXPECT_EQ(value, 12345);
      EXPECT_EQ(remain, Bytes{0xEE});
    }
  }
}

// Outputs can be left out one by one: replies are accepted with every pointer null, with some null
// and with all given. The test also compares what the wrappers in the table drop: the bytes of the
// switch value, the on/off state and the second black-mark distance.
TEST(ReceiptSettingsReplies, ParsersTakeEveryOutputOrNone) {
  Bytes remain;
  Bytes value;
  ASSERT_TRUE(KvlCommandPOS::parseMemorySwitchValueWithData(Bytes{0x37, 0x21, '1', 0x00}, nullptr, nullptr));
  ASSERT_TRUE(KvlCommandPOS::parseMemorySwitchValueWithData(Bytes{0x37, 0x21, '1', 0x00, 0x09}, &remain, &value));
  EXPECT_EQ(value, Bytes{'1'});
  EXPECT_EQ(remain, Bytes{0x09});

  bool enable = false;
  uint64_t sec = 0;
  ASSERT_TRUE(KvlCommandPOS::parsePowerSavingModeStatus(Bytes{0x5F, 0x01, 0x1E, 0x00}, nullptr, &enable, &sec));
  EXPECT_TRUE(enable);
  EXPECT_EQ(sec, 30u);
  // enable is still true from the reply before, so a parser that left it alone would fail the next
  // check. Off is 02 in this reply, whereas the setter sends 00 for off.
  ASSERT_TRUE(KvlCommandPOS::parsePowerSavingModeStatus(Bytes{0x5F, 0x02, 0x1E, 0x00}, nullptr, &enable, nullptr));
  EXPECT_FALSE(enable);

  int64_t afterCut = 0;
  int64_t between = 0;
  // The second distance uses the same factor of 8 as the first: 50 00 is 80, and 80 / 8 = 10.
  ASSERT_TRUE(KvlCommandPOS::parseGetBlackmarkSettingWithMemoryWithData(Bytes{0x5F, 0x01, 0x50, 0x00, 0xF8, 0xFF, 0x00},
                                                                        &afterCut, &between));
  EXPECT_EQ(afterCut, -1);
  EXPECT_EQ(between, 10);
}

// Each reply cut short at every length, in a buffer of exactly that size, so
// that the sanitizer build sees any read past it.
TEST(ReceiptSettingsReplies, EveryPrefixOfAReplyIsRefused) {
  // One acceptable reply per parser. The black-mark setting has a 00 in its middle, so its
  // four-byte prefix 5F 01 50 00 ends like a complete reply and must still be refused.
  const std::vector<std::pair<const char*, Bytes>> replies = {
      {"memory switch", {0x37, 0x21, '0', '1', '0', '1', '0', '0', '0', '0', 0x00}},
      {"double-byte font", {0x5F, 0x03, 0x00}},
      {"black-mark memory", {0x5F, 0x02, 0x00}},
      {"black-mark setting", {0x5F, 0x01, 0x50, 0x00, 0xF8, 0xFF, 0x00}},
      {"black-mark reset", {0x5F, 0x43, 0x4C, 0x52, 0x00}},
      {"power saving", {0x5F, 0x01, 0x1E, 0x00}},
      {"cutter", {0x5F, 0x50, 0x00}},
      {"tear-off", {0x37, 0x35, 0x30, 0x1F, 0x2C, 0x01, 0x00}},
      {"width", {0x5F, 0x35, 0x37, 0x36, 0x00}},
      {"baud rate", {0x37, 0x33, 0x31, 0x1F, '1', '1', '5', '2', '0', '0', 0x00}},
      {"parity", {0x37, 0x33, 0x32, 0x1F, '1', 0x00}},
      {"stop bits", {0x37, 0x33, 0x33, 0x1F, '1', 0x00}},
      {"data length", {0x37, 0x33, 0x34, 0x1F, '8', 0x00}},
  };
  // Fails when a parser is added to the table without a reply here. It compares counts only, so a
  // name listed twice could hide another that is missing.
  ASSERT_EQ(replies.size(), parsers().size());
  for (const auto& [name, reply] : replies) {
    const ReplyParser& p = parser(name);
    SCOPED_TRACE(name);
    Bytes remain;
    int64_t value = 0;
    // The full reply has to pass first; otherwise the refusals below could come from a bad sample
    // and would prove nothing about the missing bytes.
    EXPECT_TRUE(p.parse(reply, &remain, &value));
    // Starts at 0, so empty input must be refused as well, and ends one byte before the full
    // length.
    for (size_t length = 0; length < reply.size(); ++length) {
      const Bytes prefix(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(length));
      EXPECT_FALSE(p.parse(prefix, &remain, &value)) << "prefix of " << length;
    }
  }
}

}  // namespace
}  // namespace tarn
