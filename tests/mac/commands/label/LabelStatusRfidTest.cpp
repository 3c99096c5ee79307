// Label builder: status and information queries with their replies, RFID
// lines, the emulation switch and the sound gates.
#include <gtest/gtest.h>

#include "LabelFixtures.h"

namespace tarn::testing {
namespace {

using K = KvlCommandKLAN;

// Every bit of both layouts, plain and mobile.
TEST(LabelStatus, BitMaps) {
  // A row names one bit of the reply and the status it must give from the one-byte and the
  // two-byte parser, plain first, then mobile. Byte 0 bit 5 gives 8 plain and 2048 mobile; byte 0
  // bit 1 gives 8192 from one byte but 512 from two. The one-byte columns of the byte 1 rows are
  // fillers.
  struct Bit {
    int byte, bit;
    int64_t oneByte, twoByte, oneByteMobile, twoByteMobile;
  } bits[] = {
      {0, 7, 2, 2, 2, 2},         {0, 6, 4, 4, 4, 4},         {0, 5, 8, 8, 2048, 2048},     {0, 4, 16, 16, 16, 16},
      {0, 3, 32, 32, 32, 32},     {0, 2, 64, 64, 4096, 4096}, {0, 1, 8192, 512, 8192, 512}, {0, 0, 1, 1, 1, 1},
      {1, 7, 0, 128, 0, 128},     {1, 6, 0, 256, 0, 256},     {1, 5, 0, 8192, 0, 8192},     {1, 4, 0, 1024, 0, 1024},
      {1, 3, 0, 16384, 0, 16384}, {1, 2, 0, 1, 0, 1},         {1, 1, 0, 1, 0, 1},           {1, 0, 0, 1, 0, 1},
  };
  for (const Bit& b : bits) {
    SCOPED_TRACE(std::to_string(b.byte) + "." + std::to_string(b.bit));
    // The 0x99 after the two status bytes shows whether a parser hands back what it did not
    // consume.
    Bytes reply{0x00, 0x00, 0x99};
    reply[static_cast<size_t>(b.byte)] = static_cast<uint8_t>(1 << b.bit);
    for (bool mobile : {false, true}) {
      // No row expects -1, so a parser that returned true without writing the status would fail
      // the comparison.
      int64_t status = -1;
      KvlBytes rest;
      // The one-byte parser reads the first byte only and leaves the second, 0x00 here, in rest
      // with 0x99. A bit in byte 1 would never reach it, so those rows skip it.
      if (b.byte == 0) {
        ASSERT_TRUE(K::parseCheckPrinterStatus(reply, mobile, &rest, &status));
        EXPECT_EQ(status, mobile ? b.oneByteMobile : b.oneByte);
        EXPECT_EQ(rest, (Bytes{0x00, 0x99}));
      }
      ASSERT_TRUE(K::parseCheckPrinterStatus2Bytes(reply, mobile, &rest, &status));
      EXPECT_EQ(status, mobile ? b.twoByteMobile : b.twoByte);
      EXPECT_EQ(rest, Bytes{0x99});
    }
  }
}

TEST(LabelStatus, CombinedBitsAndShortReplies) {
  int64_t status = 0;
  KvlBytes rest;
  // 0x24 has bits 5 and 2 set, and their values add up: 8 + 64 = 72.
  ASSERT_TRUE(K::parseCheckPrinterStatus(Bytes{0x24}, &rest, &status));
  EXPECT_EQ(status, 72);
  // The same byte gives 2048 + 4096 = 6144 in the mobile layout. A null rest is accepted when the
  // caller does not want the remaining bytes.
  ASSERT_TRUE(K::parseCheckPrinterStatus(Bytes{0x24}, true, nullptr, &status));
  EXPECT_EQ(status, 6144);
  // 0x41 has bits 6 and 0 set. Bit 0 alone gives 1, but beside bit 6 the result is 4 and not 5:
  // the value 1 is not added to another status.
  ASSERT_TRUE(K::parseCheckPrinterStatus(Bytes{0x41, 0x42}, &rest, &status));
  EXPECT_EQ(status, 4);
  EXPECT_EQ(rest, Bytes{0x42});
  // Bits 2, 1 and 0 of the second byte each give 1. Set together they still give 1, not 3.
  ASSERT_TRUE(K::parseCheckPrinterStatus2Bytes(Bytes{0x00, 0x07}, &rest, &status));
  EXPECT_EQ(status, 1);

  // Too short: false and nothing written.
  status = 77;
  // 77 and 0x55 are markers that must survive both refused calls.
  rest = {0x55};
  EXPECT_FALSE(K::parseCheckPrinterStatus(Bytes{}, &rest, &status));
  // One byte is too short here even though its bit 7 is set; a partly read reply must not reach
  // status.
  EXPECT_FALSE(K::parseCheckPrinterStatus2Bytes(Bytes{0x80}, &rest, &status));
  EXPECT_EQ(status, 77);
  EXPECT_EQ(rest, Bytes{0x55});
}

TEST(LabelStatus, InformationReply) {
  std::string text = "old";
  KvlBytes rest{0x55};
  // The line feed has not arrived, so the reply is incomplete and both outputs keep their old
  // contents.
  EXPECT_FALSE(K::parsePrinterInformationResult(ascii("M1\r"), &rest, &text));
  EXPECT_EQ(text, "old");
  EXPECT_EQ(rest, Bytes{0x55});
  ASSERT_TRUE(K::parsePrinterInformationResult(ascii("M1\r\n\x99"), &rest, &text));
  EXPECT_EQ(text, "M1");
  EXPECT_EQ(rest, Bytes{0x99});
  // 0xC3 is outside ASCII and comes out as a question mark instead of failing the whole reply.
  ASSERT_TRUE(K::parsePrinterInformationResult(Bytes{'A', 0xC3, 0x0D, 0x0A}, nullptr, &text));
  EXPECT_EQ(text, "A?");
}

TEST(LabelStatus, Requests) {
  // The index is the information value, the entry the parameter text after ^PI: 1 becomes "2", 5
  // becomes "4,2" and 11 becomes "3,2,1". An entry put in the middle would change the meaning of
  // every value after it.
  const char* items[12] = {"0", "2", "4,0", "4,1", "4", "4,2", "3,0,0", "3,0,1", "3,1,0", "3,1,1", "3,2,0", "3,2,1"};
  // A row holds a name, a model name, the call, the expected bytes and the expected error, with
  // nullptr for a call that succeeds. 12 and -1 lie just outside the accepted values 0 to 11.
  std::vector<LabelRow> rows{
      {"^cu", "", [](K& b) { return b.addCheckPrinterStatus(); }, "^cu\r\n", nullptr},
      {"^cp", "", [](K& b) { return b.addCheckPrinterStatus2Bytes(); }, "^cp\r\n", nullptr},
      {"^PI12", "", [](K& b) { return b.addGetPrinterInformationWithInformation(12); }, "",
       "Invalid information value."},
      {"^PI-1", "", [](K& b) { return b.addGetPrinterInformationWithInformation(-1); }, "",
       "Invalid information value."},
  };
  for (int64_t i = 0; i < 12; ++i) {
    // The lambda runs later, inside runLabelRows, so it must capture i by value.
    rows.push_back({items[i], "", [i](K& b) { return b.addGetPrinterInformationWithInformation(i); },
                    std::string("^PI") + items[i] + "\r\n", nullptr});
  }
  runLabelRows(rows);
}

// The RFID gate refuses bareModel() and lets rfidModel() through, but the EPC line is built even
// for bareModel(). Positions are clamped to the model's limits: for rfidModel() -999 becomes -300
// and 9000 becomes 8000, while an unknown model has no limits and -999 is sent as given.
TEST(LabelRfid, LinesAndRefusals) {
  // Each of the four passwords must have exactly eight characters. The one with a line feed has
  // eight too, so it passes the length check and is refused for the line feed itself.
  const std::string p8 = "12345678";
  // Rows with several bad arguments fix the order of the checks. Retry 11 with power 31 reports
  // the retry, a short third password is reported before a short fourth, and a read with start
  // block 20 and type 7 reports the block. Type 2, printed as E, skips the block and length ranges
  // in writes and reads, but a write still refuses CR and LF in its data.
  runLabelRows({
      {"setup defaults", "", [](K& b) { return b.addSetupRf(2); }, ">RFS,2,3,2,15\r\n", nullptr},
      {"setup type 6", "", [](K& b) { return b.addSetupRf(6); }, "", "Invalid type value."},
      {"setup retry first", "", [](K& b) { return b.addSetupRf(1, 11, 2, 31); }, "",
       "The retry value range is from 0 to 10."},
      {"setup retry label", "", [](K& b) { return b.addSetupRf(1, 0, 6, 0); }, "",
       "The retryLabel value range is from 0 to 5."},
      {"setup power", "", [](K& b) { return b.addSetupRf(1, 0, 0, 31); }, "", "The power value range is from 0 to 30."},
      {"setup negative retry", "", [](K& b) { return b.addSetupRf(1, -1, 0, 0); }, "",
       "The retry value range is from 0 to 10."},
      {"gate", bareModel(), [](K& b) { return b.addSetupRf(2); }, "", "RFID not support."},
      {"gate passes a known RFID model", rfidModel(), [](K& b) { return b.addSetRfLock(); }, ">RFLK\r\n", nullptr},
      {"calibrate", "", [](K& b) { return b.addCalibrationRfTransponderPosition(false); }, ">RFCP\r\n", nullptr},
      {"calibrate P", "", [](K& b) { return b.addCalibrationRfTransponderPosition(true); }, ">RFCP,P\r\n", nullptr},
      {"power", "", [](K& b) { return b.addSetReadWriteRfPower(30); }, ">RFP,30\r\n", nullptr},
      {"power 31", "", [](K& b) { return b.addSetReadWriteRfPower(31); }, "", "The value range is from 0 to 30."},
      {"retry", "", [](K& b) { return b.addSetReadWriteRfRetryWithRetryCount(10, 5); }, ">RR,10,5\r\n", nullptr},
      {"retry 11", "", [](K& b) { return b.addSetReadWriteRfRetryWithRetryCount(11, 5); }, "",
       "The retryCount value range is from 0 to 10."},
      {"retry label 6", "", [](K& b) { return b.addSetReadWriteRfRetryWithRetryCount(1, 6); }, "",
       "The retryLabel value range is from 0 to 5."},
      {"position below the minimum", rfidModel(), [](K& b) { return b.addSetRfTransPosition(-999); }, ">RFTP,-300\r\n",
       nullptr},
      {"position above the maximum", rfidModel(), [](K& b) { return b.addSetRfTransPosition(9000); }, ">RFTP,8000\r\n",
       nullptr},
      {"position unknown model", unknownModel(), [](K& b) { return b.addSetRfTransPosition(-999); }, ">RFTP,-999\r\n",
       nullptr},
      {"epc", bareModel(),
       [](K& b) {
         // The field lengths must add up to the total: 8 + 88 = 96. Their number is limited as
         // well: the sixteen fields of 1 in the next row do add up to 16 and are still refused.
         return b.addDefineEpcDataStructWithLength(96, {8, 88});
       },
       ">RFES,96,'8,88'\r\n", nullptr},
      {"epc 16 fields", "", [](K& b) { return b.addDefineEpcDataStructWithLength(16, std::vector<int64_t>(16, 1)); },
       "", "fieldLength error."},
      {"epc sum", "",
       [](K& b) {
         // 16 + 80 = 96, not 95. Further down, a write at block 12 with length 4 passes while 13
         // with 4 is refused, although each number is within its own range: the two together may
         // not go past 16. A read has no such check and accepts 15 with 12. Type 1 data, printed
         // as H, needs two characters for each unit of length, so length 4 takes eight.
         return b.addDefineEpcDataStructWithLength(95, {16, 80});
       },
       "", "Length not equal total fieldLength"},
      {"write A", "", [](K& b) { return b.addWriteRfTagWithDataType(0, 4, 4, "WXYZ"); }, ">RFW,A,4,4,'WXYZ'\r\n",
       nullptr},
      {"write H", "", [](K& b) { return b.addWriteRfTagWithDataType(1, 12, 4, "00112233"); },
       ">RFW,H,12,4,'00112233'\r\n", nullptr},
      {"write U", "", [](K& b) { return b.addWriteRfTagWithDataType(3, 4, 1, "AB"); }, ">RFW,U,4,1,'AB'\r\n", nullptr},
      {"write E skips checks", "", [](K& b) { return b.addWriteRfTagWithDataType(2, 0, 0, "3000'"); },
       ">RFW,E,'3000''\r\n", nullptr},
      {"write type 4", "", [](K& b) { return b.addWriteRfTagWithDataType(4, 4, 4, "WXYZ"); }, "",
       "Invalid dataType value."},
      {"write type -1", "", [](K& b) { return b.addWriteRfTagWithDataType(-1, 4, 4, "WXYZ"); }, "",
       "Invalid dataType value."},
      {"write H length", "", [](K& b) { return b.addWriteRfTagWithDataType(1, 4, 4, "001122"); }, "",
       "data length error."},
      {"write start 3", "", [](K& b) { return b.addWriteRfTagWithDataType(0, 3, 1, "A"); }, "",
       "The startBlock value range is from 4 to 15."},
      {"write length 13", "", [](K& b) { return b.addWriteRfTagWithDataType(0, 4, 13, std::string(13, 'A')); }, "",
       "The length value range is from 1 to 12."},
      {"write address", "", [](K& b) { return b.addWriteRfTagWithDataType(0, 13, 4, "WXYZ"); }, "",
       "Not support address."},
      {"write data with CR LF", "", [](K& b) { return b.addWriteRfTagWithDataType(2, 0, 0, "30\r\n@"); }, "",
       "data must not hold CR or LF."},
      {"read E", "", [](K& b) { return b.addReadRfTagWithDataType(2, 0, 0, true); }, ">RFR,E,P\r\n", nullptr},
      {"read H", "", [](K& b) { return b.addReadRfTagWithDataType(1, 15, 12, false); }, ">RFR,H,15,12,S\r\n", nullptr},
      {"read ranges before type", "", [](K& b) { return b.addReadRfTagWithDataType(7, 20, 3, true); }, "",
       "The startBlock value range is from 4 to 15."},
      {"read length 0", "", [](K& b) { return b.addReadRfTagWithDataType(0, 4, 0, true); }, "",
       "The length value range is from 1 to 12."},
      {"read type 7", "", [](K& b) { return b.addReadRfTagWithDataType(7, 4, 3, true); }, "",
       "Invalid dataType value."},
      {"password", "",
       [p8](K& b) { return b.addSetRfPasswordWithOldAccessPassword(p8, "a'bcdefg", "AAAAAAAA", "BBBBBBBB"); },
       ">RFZ,'12345678,a'bcdefg,AAAAAAAA,BBBBBBBB'\r\n", nullptr},
      {"password third short", "",
       [p8](K& b) { return b.addSetRfPasswordWithOldAccessPassword(p8, p8, "1234567", "1"); }, "",
       "The newAccessPassword length 8."},
      {"password first", "", [p8](K& b) { return b.addSetRfPasswordWithOldAccessPassword("", p8, p8, p8); }, "",
       "The oldAccessPassword length 8."},
      {"password second", "", [p8](K& b) { return b.addSetRfPasswordWithOldAccessPassword(p8, "123456789", p8, p8); },
       "", "The oldKillPassword length 8."},
      {"password fourth", "", [p8](K& b) { return b.addSetRfPasswordWithOldAccessPassword(p8, p8, p8, "x"); }, "",
       "The newKillPassword length 8."},
      {"password with LF", "", [p8](K& b) { return b.addSetRfPasswordWithOldAccessPassword(p8, p8, "123\n5678", p8); },
       "", "password must not hold CR or LF."},
      {"unlock", "", [](K& b) { return b.addSetRfUnlock(); }, ">RFUL\r\n", nullptr},
      {"kill", "", [](K& b) { return b.addSetRfTagKill(); }, ">RFKL\r\n", nullptr},
      {"information 5", "", [](K& b) { return b.addGetRfInformationWithInformation(5); }, ">RFI,5\r\n", nullptr},
      {"information 0", "", [](K& b) { return b.addGetRfInformationWithInformation(0); }, "",
       "Invalid information value."},
      {"information 6", "", [](K& b) { return b.addGetRfInformationWithInformation(6); }, "",
       "Invalid information value."},
      {"void count", "", [](K& b) { return b.addResetRfValidVoidCount(); }, ">RFVR\r\n", nullptr},
      {"hardware", "", [](K& b) { return b.addGetRfHardwareSetting(); }, ">RFHR\r\n", nullptr},
      {"gate on every line", bareModel(), [](K& b) { return b.addGetRfHardwareSetting(); }, "", "RFID not support."},
      // Emulation switch and sound.
      {"switch unknown model", unknownModel(), [](K& b) { return b.addChangeKVLPOS(); }, "\x1B\x19\x19P\x01", nullptr},
      {"switch Lark", larkLabelModel(), [](K& b) { return b.addChangeKVLPOS(); }, "\x1B\x19\x19P\x01", nullptr},
      {"switch other model", fullModel(), [](K& b) { return b.addChangeKVLPOS(); }, "", "Not support device."},
      {"sound gate", fullModel(), [](K& b) { return b.addDownloadSoundWithType(1, KvlBytes{1}); }, "",
       "Not support device."},
      {"sound Lark", larkLabelModel(), [](K& b) { return b.addDownloadSoundWithType(1, KvlBytes{7}); },
       std::string("\x08\x33MPGB\x01\x00\x00\x00\x07", 11), nullptr},
      {"sound explicit form", "", [](K& b) { return b.addDownloadSoundWithType(1, KvlBytes{7}, true); }, "",
       "Not Support"},
      {"sound test", "", [](K& b) { return b.addTestSoundWithType(1); }, "", "Not Support"},
      {"sound test Lark", "", [](K& b) { return b.addTestSoundWithType(1, false); }, "", "Not Support"},
  });
}

}  // namespace
}  // namespace tarn::testing
