// Receipt builder: magnetic stripe reader and smart card reader commands and
// the parsers of their answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CardKeyFile.h"
#include "KvlDataLogger.h"
#include "KvlEncryptionUtil.h"
#include "ReceiptFixtures.h"
#include "TestLogFolder.h"

namespace tarn {
namespace {

using testing::BuilderRow;
using testing::Bytes;
using testing::concat;
using testing::mobileModel;
using testing::runBuilderRows;
using testing::ScopedConfigHome;
using Track = std::optional<std::string>;
using Span = std::span<const uint8_t>;

// Copies the text char by char, so bytes above 7F and embedded zeros reach the parsers unchanged.
// Track data in these tests can therefore be written as string literals.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each row gives a name, a model, the call, the bytes expected and the refusal text. Accepted rows
// carry nullptr as the text, and refused rows pair an empty byte list with a message, so a refusal
// must leave no partial command behind. The rows sit on both sides of each limit: sentinels of ten
// and eleven characters, modes 2 and 3, APDUs of 255 and 256 bytes.
TEST(ReceiptCard, CommandBytesAndRefusals) {
  const std::string m = mobileModel();
  using B = KvlCommandPOS;
  // In the sentinel setters the two bytes after 08 4D 53 are a count, low byte first, of what
  // follows. One character gives 03 00 (setter code, track, character) and ten give 0C 00, because
  // 2 + 10 = 12. The APDU length is a single byte, so 255 goes out as FF and 256 is refused. Read
  // mode 0x100 + 'c' is 0x163, which would become a valid 63 if it were cut to a byte before the
  // check, so the check has to see the full value.
  runBuilderRows({
      {"start sentinel",
       m,
       [](B& b) { return b.addSetStartSentinelCharacterWithTrack('2', "%"); },
       {0x08, 0x4D, 0x53, 0x03, 0x00, 0x32, 0x32, 0x25},
       nullptr},
      {"end sentinel of ten", m, [](B& b) { return b.addSetEndSentinelCharacterWithTrack('3', "0123456789"); },
       concat({{0x08, 0x4D, 0x53, 0x0C, 0x00, 0x33, 0x33}, bytes("0123456789")}), nullptr},
      {"sentinel of eleven",
       m,
       [](B& b) { return b.addSetStartSentinelCharacterWithTrack('1', "01234567890"); },
       {},
       "invalidate character"},
      {"sentinel above 7F",
       m,
       [](B& b) { return b.addSetStartSentinelCharacterWithTrack('1', "\xC3\xA9"); },
       {},
       "invalidate character"},
      {"sentinel with a control",
       m,
       [](B& b) { return b.addSetEndSentinelCharacterWithTrack('1', "a\n"); },
       {},
       "invalidate character"},
      {"empty sentinel",
       m,
       [](B& b) { return b.addSetStartSentinelCharacterWithTrack('1', ""); },
       {},
       "character length is 0"},
      {"sentinel track 4",
       m,
       [](B& b) { return b.addSetStartSentinelCharacterWithTrack('4', "%"); },
       {},
       "Invalidate track."},
      {"sentinel mode 2",
       m,
       [](B& b) { return b.addSetSentinelCharacterWithMode(2); },
       {0x08, 0x4D, 0x53, 0x02, 0x00, 0x31, 0x02},
       nullptr},
      {"sentinel mode 3", m, [](B& b) { return b.addSetSentinelCharacterWithMode(3); }, {}, "Invalidate mode."},
      {"read mode c", m, [](B& b) { return b.addSetMsrReadMode('c'); }, {0x1B, 0x4D, 0x63}, nullptr},
      {"read mode H", m, [](B& b) { return b.addSetMsrReadMode('H'); }, {0x1B, 0x4D, 0x48}, nullptr},
      {"read mode C", m, [](B& b) { return b.addSetMsrReadMode('C'); }, {}, "Invalidate mode"},
      {"read mode past a byte", m, [](B& b) { return b.addSetMsrReadMode(0x100 + 'c'); }, {}, "Invalidate mode"},
      {"sentinel query",
       m,
       [](B& b) { return b.addGetSentinelCharacterWithTrack('1'); },
       {0x08, 0x4D, 0x53, 0x02, 0x00, 0x34, 0x31},
       nullptr},
      {"sentinel query track 0",
       m,
       [](B& b) { return b.addGetSentinelCharacterWithTrack('0'); },
       {},
       "Invalidate track"},
      {"encryption query",
       m,
       [](B& b) { return b.addCheckMsrEncryptMode(); },
       {0x08, 0x4D, 0x53, 0x02, 0x00, 0x35},
       nullptr},
      {"power down", m, [](B& b) { return b.addSetSmartCardPowerDown(); }, {0x1F, 0x53, 0x11}, nullptr},
      {"power up", m, [](B& b) { return b.addSetSmartCardPowerUp(); }, {0x1F, 0x53, 0x12}, nullptr},
      {"empty APDU", m, [](B& b) { return b.addSetSmartCardSendCommand(Bytes{}); }, {0x1F, 0x53, 0x15, 0x00}, nullptr},
      {"APDU of 255", m, [](B& b) { return b.addSetSmartCardSendCommand(Bytes(255, 0xA4)); },
       concat({{0x1F, 0x53, 0x15, 0xFF}, Bytes(255, 0xA4)}), nullptr},
      {"APDU of 256",
       m,
       [](B& b) { return b.addSetSmartCardSendCommand(Bytes(256, 0xA4)); },
       {},
       "command length error"},
      {"operating mode 1",
       m,
       [](B& b) { return b.addSetSmartCardOperatingMode(1); },
       {0x1F, 0x53, 0x16, 0x01},
       nullptr},
      {"operating mode 2", m, [](B& b) { return b.addSetSmartCardOperatingMode(2); }, {}, "Invalidate mode"},
      {"status", m, [](B& b) { return b.addGetSmartCardStatus(); }, {0x1F, 0x53, 0x17}, nullptr},
      {"card type 2", m, [](B& b) { return b.addSetSmartCardType('2'); }, {0x1F, 0x53, 0x20, 0x32}, nullptr},
      {"card type 3", m, [](B& b) { return b.addSetSmartCardType('3'); }, {}, "Invalidate type"},
  });
}

// The sentinel answer is 37 81, the track digit, the start text, 1F, the end text and a closing
// 00. The encryption answer is a single byte.
TEST(ReceiptCardReplies, SentinelAnswerAndEncryptionState) {
  KvlBytes rest;
  uint8_t track = 0;
  std::string start, end;
  // AA stands before the answer and 0D after it. The parser has to find the header inside the
  // data, cut the answer out and join what is left, which gives AA 0D.
  ASSERT_TRUE(KvlCommandPOS::parseSentinelCharacterResponse(Bytes{0xAA, 0x37, 0x81, 0x31, 0x25, 0x1F, 0x3F, 0x00, 0x0D},
                                                            &rest, &track, &start, &end));
  EXPECT_EQ(track, '1');
  EXPECT_EQ(start, "%");
  EXPECT_EQ(end, "?");
  EXPECT_EQ(rest, (Bytes{0xAA, 0x0D}));

  // No 1F: false, the bytes handed back whole, the texts untouched.
  start = "keep";
  EXPECT_FALSE(
      KvlCommandPOS::parseSentinelCharacterResponse(Bytes{0x37, 0x81, 0x31, 0x25, 0x00}, &rest, &track, &start, &end));
  EXPECT_EQ(rest, (Bytes{0x37, 0x81, 0x31, 0x25, 0x00}));
  EXPECT_EQ(start, "keep");
  // This marker tells two kinds of failure apart. The answer without 1F above wrote the input back
  // to rest, while the refusals below must not touch rest at all.
  rest = {9};
  // In order: no data; a second byte that is not 81; a 00 that stands ahead of the header instead
  // of behind it; a 00 in the place of the track digit; and an answer whose closing 00 has not
  // arrived. The third case fails if the search for the end starts at the front of the data
  // instead of after the header.
  for (const Bytes& refused : {Bytes{}, Bytes{0x37, 0x31, 0x00}, Bytes{0x00, 0x37, 0x81, 0x31, 0x1F},
                               Bytes{0x37, 0x81, 0x00, 0x1F, 0x00}, Bytes{0x37, 0x81, 0x31, 0x25, 0x1F, 0x3F}}) {
    EXPECT_FALSE(KvlCommandPOS::parseSentinelCharacterResponse(refused, &rest, &track, &start, &end));
    EXPECT_EQ(rest, Bytes{9});
  }

  bool encrypted = false;
  // The state byte is taken off the front and the 05 behind it is handed back for the next parser.
  ASSERT_TRUE(KvlCommandPOS::parseMsrEncryptMode(Bytes{0x01, 0x05}, &rest, &encrypted));
  EXPECT_TRUE(encrypted);
  EXPECT_EQ(rest, Bytes{0x05});
  // 02 is a recognised answer that means not encrypted, so the return value tells of recognition
  // and the flag tells of the state.
  ASSERT_TRUE(KvlCommandPOS::parseMsrEncryptMode(Bytes{0x02}, &rest, &encrypted));
  EXPECT_FALSE(encrypted);
  // A valid state byte is still refused when there is nowhere to put the remaining bytes.
  EXPECT_FALSE(KvlCommandPOS::parseMsrEncryptMode(Bytes{0x01}, nullptr, &encrypted));
  EXPECT_FALSE(KvlCommandPOS::parseMsrEncryptMode(Bytes{}, &rest, &encrypted));
}

// Builds one block as the plain-text parser expects it: STX, a type letter, two '1' bytes, FS, the
// fields, then ETX CR LF. For type 'A' and "%B123?" that is 02 41 31 31 1C, the six text bytes and
// 03 0D 0A, 14 bytes in total.
Bytes plainBlock(char type, const std::string& fields, bool twoSeparators) {
  Bytes block{0x02, static_cast<uint8_t>(type), '1', '1', 0x1C};
  // The rows with several tracks, types C, E and F, need a second FS in the header. A type C block
  // built without it is used below as a block that must be refused.
  if (twoSeparators) block.push_back(0x1C);
  return concat({block, bytes(fields), {0x03, 0x0D, 0x0A}});
}

TEST(ReceiptCardReplies, PlainTrackBlocks) {
  // In the expected tracks, nullopt means that the parser gives no text for the track, and an
  // empty string means that the field was there but held nothing between its sentinels.
  struct Row {
    const char* name;
    Bytes data;
    bool result;
    Track t1, t2, t3;
    Bytes rest;
  };
  // Kept as a separate string because a hex escape takes in as many hex digits as follow it:
  // "\x1C33" in one literal would be a single oversized escape, not FS followed by "33".
  const std::string fs = "\x1C";
  const Bytes blockA = plainBlock('A', "%B123?", false);
  // The type letter decides which tracks the fields belong to: A is track 1, B track 2, D track 3,
  // E tracks 2 and 3, F all three. Sentinel characters are dropped from a field, so "%B123?" gives
  // "B123", a lone ";" gives an empty text, and "33", which has none, stays whole. The zero-byte
  // row passes the length 8 to the string constructor, since without it the text would end at the
  // zero and "junk" would not be tested.
  const std::vector<Row> rows = {
      {"track 1", blockA, true, "B123", std::nullopt, std::nullopt, {}},
      {"type G skipped, parse goes on",
       concat({{0x02, 'G', '1', '1', 0x1C, 0x03, 0x0D, 0x0A}, blockA}),
       true,
       "B123",
       std::nullopt,
       std::nullopt,
       {0x02, 'G', '1', '1', 0x1C, 0x03, 0x0D, 0x0A}},
      {"three tracks", plainBlock('F', "%T1?" + fs + ";T2?" + fs + ";T3?", true), true, "T1", "T2", "T3", {}},
      {"tracks 2 and 3, one-character field", plainBlock('E', ";" + fs + "33", true), true, std::nullopt, "", "33", {}},
      {"a missing field gives no text", plainBlock('C', "%X?", true), true, "X", std::nullopt, std::nullopt, {}},
      {"a later block replaces, bytes around kept",
       concat({{0x41},
               plainBlock('D', ";old?", false),
               {0x42},
               plainBlock('B', ";B2?", false),
               plainBlock('D', ";new?", false)}),
       true,
       std::nullopt,
       "B2",
       "new",
       {0x41, 0x42}},
      {"zero byte ends the fields",
       plainBlock('A', std::string("%Z?\0junk", 8), false),
       true,
       "Z",
       std::nullopt,
       std::nullopt,
       {}},
      {"not ASCII: block taken, no text",
       plainBlock('A', "%\xC3\xA9?", false),
       true,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {}},
      {"header without its second FS", plainBlock('C', "%X?", false), false, std::nullopt, std::nullopt, std::nullopt,
       plainBlock('C', "%X?", false)},
      {"no ETX CR LF",
       {0x02, 'A', '1', '1', 0x1C, '%', 'X', 0x03, 0x0D},
       false,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {0x02, 'A', '1', '1', 0x1C, '%', 'X', 0x03, 0x0D}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // "unset" is a value that no row produces, so a track that was left alone can be told from one
    // that was cleared to nullopt.
    Track t1 = "unset", t2 = "unset", t3 = "unset";
    // Both outcomes must overwrite this marker. Success leaves the bytes around the blocks, and
    // the refused rows expect their whole input back.
    KvlBytes rest{0xEE};
    EXPECT_EQ(KvlCommandPOS::parseMsrCardData(row.data, &rest, &t1, &t2, &t3), row.result);
    EXPECT_EQ(rest, row.rest);
    if (row.result) {
      EXPECT_EQ(t1, row.t1);
      EXPECT_EQ(t2, row.t2);
      EXPECT_EQ(t3, row.t3);
    } else {
      // On refusal this overload leaves the track as it was. The overload that takes sentinels
      // differs: it clears the tracks when it finds no text.
      EXPECT_EQ(t1, "unset");
    }
  }
  KvlBytes rest{0xEE};
  // Empty input is refused before anything is written. Here rest keeps its marker, unlike the
  // refused rows above, where the input is copied back.
  EXPECT_FALSE(KvlCommandPOS::parseMsrCardData(Bytes{}, &rest, nullptr, nullptr, nullptr));
  EXPECT_EQ(rest, Bytes{0xEE});
}

// The sentinel arguments of one parser call, with defaults of % and ? for track 1, ; and ? for
// track 2, + and ? for track 3. A test changes just the fields it is about. An empty start
// sentinel is enough to switch a track off, even while its end sentinel is still set.
struct SentinelCall {
  bool encrypt = false;
  std::string s1 = "%", e1 = "?", s2 = ";", e2 = "?", s3 = "+", e3 = "?";
};

// The outputs of one call, filled beforehand with markers. The checks below can then tell three
// outcomes apart for a track: "unset" was not written, nullopt was cleared, and a text was found.
struct SentinelResult {
  bool result;
  KvlBytes rest{0xEE};
  Track t1 = "unset", t2 = "unset", t3 = "unset";
};

// Returns a new result for each call, so values left by an earlier parse cannot satisfy a later
// check.
SentinelResult parseSentinels(Span data, const SentinelCall& c = {}) {
  SentinelResult r;
  r.result = KvlCommandPOS::parseMsrCardData(data, &r.rest, c.encrypt, c.s1, c.e1, c.s2, c.e2, c.s3, c.e3, &r.t1, &r.t2,
                                             &r.t3);
  return r;
}

TEST(ReceiptCardReplies, SentinelTracksInPlainText) {
  // Three records, each closed by its end sentinel plus CR LF, with bytes behind them that belong
  // to no track. The parser must cut out the records together with their CR LF, so that just TAIL
  // remains.
  const Bytes card = bytes("%B4111^DOE?\r\n;4111=25?\r\n+99?\r\nTAIL");
  SentinelResult r = parseSentinels(card);
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.t1, "B4111^DOE");
  EXPECT_EQ(r.t2, "4111=25");
  EXPECT_EQ(r.t3, "99");
  EXPECT_EQ(r.rest, bytes("TAIL"));

  // Multi-character sentinels; a track without sentinels is not looked for.
  SentinelCall multi;
  multi.s1 = "<<";
  multi.e1 = ">>";
  multi.s2 = "";
  r = parseSentinels(bytes("<<ABC>>\r\n;X?\r\n"), multi);
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.t1, "ABC");
  EXPECT_EQ(r.t2, std::nullopt);
  // The bytes between ; and ? would be a valid track 2 under the default sentinels. With the start
  // sentinel empty they have to stay in the rest.
  EXPECT_EQ(r.rest, bytes(";X?\r\n"));

  // An empty field is a text; an end sentinel without CR LF is no end.
  r = parseSentinels(bytes("%?\r\n;12?x\r\n"));
  // One track is enough for success: track 1 is found with an empty text, while track 2 fails
  // because an x stands between its ? and the CR LF.
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.t1, "");
  EXPECT_EQ(r.t2, std::nullopt);

  // Not ASCII: no text and no cut.
  r = parseSentinels(bytes("%\xC3\xA9?\r\nZZZZZZZ"));
  // The run of Z bytes makes the input longer than the six sentinel characters together. The
  // refusal therefore comes from the text itself and not from the length check tested next.
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.t1, std::nullopt);
  EXPECT_EQ(r.rest, bytes("%\xC3\xA9?\r\nZZZZZZZ"));

  // Not longer than the sentinels together: false, tracks cleared, bytes back.
  r = parseSentinels(bytes("%1?\r\n"));
  // The input has five bytes and the default sentinels add up to six characters, so the parser
  // gives up before it searches, although a complete track 1 record is present.
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.t1, std::nullopt);
  EXPECT_EQ(r.rest, bytes("%1?\r\n"));
}

// Enciphers a track so that the reader's triple-DES form gives it back.
Bytes encipherTrack(std::string plain) {
  // DES works on blocks of eight bytes, so the text is filled up with zeros. 26 characters give
  // (26 + 7) / 8 * 8 = 32. The tests expect the track back without these zeros, so the parser has
  // to drop them.
  plain.resize((plain.size() + 7) / 8 * 8, '\0');
  KvlEncryptionUtil util;
  const Bytes key = testing::testKey();
  const Span k(key);
  // The steps undo the reader's form in reverse order: encrypt with key bytes 16 to 23, decrypt
  // with 8 to 15, encrypt with 0 to 7. Deciphering therefore starts with the first eight key bytes
  // and ends with the last eight. Swapping the outer steps gives other cipher bytes whenever those
  // two key parts differ.
  auto step1 = util.encriptionDataWithDES(bytes(plain), k.subspan(16, 8));
  auto step2 = util.decriptionDataWithDES(*step1, k.subspan(8, 8));
  return *util.encriptionDataWithDES(*step2, k.subspan(0, 8));
}

TEST(ReceiptCardReplies, SentinelTracksEncrypted) {
  ScopedConfigHome home;
  // The parser takes its key from the file in this configuration home, so the file has to exist
  // before the first encrypted parse.
  home.writeTestKey();
  // 26 characters become 32 cipher bytes here, and the 21 characters of track 2 become 24.
  const Bytes t1 = encipherTrack("B4111111111111111^DOE/JOHN");
  const Bytes t2 = encipherTrack("4111111111111111=2512");
  // Four-byte sentinels, which the cipher bytes do not hold.
  SentinelCall encrypted;
  encrypted.encrypt = true;
  encrypted.s1 = "%S1%";
  encrypted.e1 = "?E1?";
  encrypted.s2 = ";S2;";
  encrypted.e2 = "?E2?";
  const Bytes card = concat({bytes("%S1%"), t1, bytes("?E1?\r\n;S2;"), t2, bytes("?E2?\r\n")});
  SentinelResult r = parseSentinels(card, encrypted);
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.t1, "B4111111111111111^DOE/JOHN");
  EXPECT_EQ(r.t2, "4111111111111111=2512");
  EXPECT_EQ(r.t3, std::nullopt);
  EXPECT_TRUE(r.rest.empty());

  // A track that is not whole blocks: false, no track written, and the rest
  // comes back without the bad track so that it is not tried again.
  const Bytes bad = concat({bytes("%S1%"), t1, bytes("?E1?\r\n;S2;12345?E2?\r\nNEXT")});
  r = parseSentinels(bad, encrypted);
  EXPECT_FALSE(r.result);
  // Track 1 is valid by itself but stays unwritten. The tracks are handed out together once each
  // of them has been deciphered, so a caller does not get half a card.
  EXPECT_EQ(r.t1, "unset");
  EXPECT_EQ(r.t2, "unset");
  EXPECT_EQ(r.rest, bytes("NEXT"));

  // Without a key the encrypted card fails the same way.
  std::filesystem::remove(home.keyFile());
  // The same card was read successfully a moment ago. That it fails now shows that the key is
  // looked up on each parse and not kept from the earlier one.
  r = parseSentinels(card, encrypted);
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.t1, "unset");
  // Work stops at the first track that fails. The record of track 1 is gone from the rest, while
  // track 2, which was not reached, is still there. In the case before, track 2 was the failing
  // one, so both records were gone.
  EXPECT_EQ(r.rest, concat({bytes(";S2;"), t2, bytes("?E2?\r\n")}));
}

TEST(ReceiptCardReplies, SmartCardFrames) {
  KvlBytes rest{9}, response{9};
  bool success = false;
  uint8_t status = 0x77;
  // A frame is 02 80, a length, a status, the body and a closing FF. The length counts the status
  // and the body: 02 covers 00 and 3B, so the response holds just 3B.
  ASSERT_TRUE(KvlCommandPOS::parseSmartCardCommon(Bytes{0x02, 0x80, 0x02, 0x00, 0x3B, 0xFF}, &rest, &response, &success,
                                                  &status));
  EXPECT_TRUE(success);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(response, Bytes{0x3B});
  EXPECT_TRUE(rest.empty());

  // FF inside the body is read by the length byte; bytes around stay.
  ASSERT_TRUE(KvlCommandPOS::parseSmartCardCommon(Bytes{0x55, 0x02, 0x80, 0x03, 0x00, 0xFF, 0x90, 0xFF, 0x66}, &rest,
                                                  &response, &success, &status));
  EXPECT_EQ(response, (Bytes{0xFF, 0x90}));
  EXPECT_EQ(rest, (Bytes{0x55, 0x66}));

  // Unlisted status 05: no success, the common parser leaves the status
  // alone, the command parsers give 0.
  status = 0x77;
  ASSERT_TRUE(
      KvlCommandPOS::parseSmartCardCommon(Bytes{0x02, 0x80, 0x01, 0x05, 0xFF}, nullptr, nullptr, &success, &status));
  EXPECT_FALSE(success);
  EXPECT_EQ(status, 0x77);
  ASSERT_TRUE(KvlCommandPOS::parseSmartCardPowerDown(Bytes{0x02, 0x80, 0x01, 0x05, 0xFF}, &rest, &success, &status));
  EXPECT_EQ(status, 0);
  // FE is a status that the command parsers pass on, in contrast to 05 above, which they turn into
  // 0.
  ASSERT_TRUE(
      KvlCommandPOS::parseSmartCardOperatingMode(Bytes{0x02, 0x80, 0x01, 0xFE, 0xFF}, &rest, &success, &status));
  EXPECT_EQ(status, 0xFE);

  KvlBytes atr;
  ASSERT_TRUE(KvlCommandPOS::parseSmartCardPowerUp(Bytes{0x02, 0x80, 0x03, 0x00, 0x3B, 0x8F, 0xFF}, &rest, &success,
                                                   &status, &atr));
  EXPECT_EQ(atr, (Bytes{0x3B, 0x8F}));
  uint8_t cardStatus = 0x77;
  // The card status is taken from a body of exactly one byte after the frame status.
  ASSERT_TRUE(KvlCommandPOS::parseSmartCardStatus(Bytes{0x02, 0x80, 0x02, 0x00, 0x01, 0xFF}, &rest, &success, &status,
                                                  &cardStatus));
  EXPECT_EQ(cardStatus, 0x01);
  cardStatus = 0x77;
  // With two body bytes the frame is still recognised and taken, but the card status is not
  // written. A caller has to set it beforehand to notice this.
  ASSERT_TRUE(KvlCommandPOS::parseSmartCardStatus(Bytes{0x02, 0x80, 0x03, 0x00, 0x01, 0x02, 0xFF}, &rest, &success,
                                                  &status, &cardStatus));
  EXPECT_EQ(cardStatus, 0x77);
  KvlBytes apduResponse;
  ASSERT_TRUE(KvlCommandPOS::parseSmartCardSendCommand(Bytes{0x02, 0x80, 0x03, 0x00, 0x90, 0x00, 0xFF}, &rest, &success,
                                                       &status, &apduResponse));
  EXPECT_EQ(apduResponse, (Bytes{0x90, 0x00}));

  uint8_t type = 0;
  // This frame has no status byte. The single byte counted by the length is the card type itself,
  // 32 for '2', and the 01 behind the trailer goes back to the caller.
  ASSERT_TRUE(KvlCommandPOS::parseSmartCardType(Bytes{0x02, 0x80, 0x01, 0x32, 0xFF, 0x01}, &rest, &type));
  EXPECT_EQ(type, '2');
  EXPECT_EQ(rest, Bytes{0x01});

  // Refused: wrong trailer, a body past the data, an empty body, a bad type.
  rest = {9};
  // The frame with length 00 ends in a correct FF and is refused all the same, because the length
  // must cover at least the status byte.
  for (const Bytes& refused : {Bytes{0x02, 0x80, 0x02, 0x00, 0x3B, 0x00}, Bytes{0x02, 0x80, 0x05, 0x00, 0x3B, 0xFF},
                               Bytes{0x02, 0x80, 0x00, 0xFF}, Bytes{0x02, 0x80}, Bytes{}}) {
    EXPECT_FALSE(KvlCommandPOS::parseSmartCardCommon(refused, &rest, nullptr, nullptr, nullptr));
    EXPECT_FALSE(KvlCommandPOS::parseSmartCardSendCommand(refused, &rest, nullptr, nullptr, nullptr));
  }
  // '3' is refused here just as the builder refuses to send it, and rest still holds its marker
  // after this and the earlier refusals.
  EXPECT_FALSE(KvlCommandPOS::parseSmartCardType(Bytes{0x02, 0x80, 0x01, 0x33, 0xFF}, &rest, &type));
  EXPECT_EQ(rest, Bytes{9});
}

// Every proper prefix of each answer, in a buffer of exactly its size: a
// prefix that lacks the answer's end is refused, and nothing reads past it.
TEST(ReceiptCardReplies, EveryPrefixIsRefusedWithoutAReadPastIt) {
  struct Row {
    const char* name;
    Bytes reply;
    // The least length that is accepted, with 0 standing for the full size of the reply, which
    // saves counting the bytes of a block made by plainBlock.
    size_t shortest;
    std::function<bool(Span)> parse;
  };
  // The smart card row has FF as its last body byte. Its six-byte prefix thus ends in FF like a
  // finished frame, and just the length 03 (status, 3B, FF) shows that the trailer is still to
  // come.
  const std::vector<Row> rows = {
      {"sentinel answer",
       {0x37, 0x81, 0x31, 0x25, 0x1F, 0x3F, 0x00},
       7,
       [](Span d) {
         KvlBytes r;
         uint8_t t;
         std::string s, e;
         return KvlCommandPOS::parseSentinelCharacterResponse(d, &r, &t, &s, &e);
       }},
      {"encryption state",
       {0x01},
       1,
       [](Span d) {
         KvlBytes r;
         bool e;
         return KvlCommandPOS::parseMsrEncryptMode(d, &r, &e);
       }},
      {"plain block", plainBlock('F', "%1?\x1C;2?\x1C;3?", true), 0,
       [](Span d) {
         KvlBytes r;
         Track a, b, c;
         return KvlCommandPOS::parseMsrCardData(d, &r, &a, &b, &c);
       }},
      {"sentinel record", bytes("%ABCDEF?\r\n"), 10, [](Span d) { return parseSentinels(d).result; }},
      {"smart card",
       {0x02, 0x80, 0x03, 0x00, 0x3B, 0xFF, 0xFF},
       7,
       [](Span d) {
         KvlBytes r, a;
         bool s;
         uint8_t c;
         return KvlCommandPOS::parseSmartCardPowerUp(d, &r, &s, &c, &a);
       }},
      {"smart card status",
       {0x02, 0x80, 0x02, 0x00, 0x01, 0xFF},
       6,
       [](Span d) {
         KvlBytes r;
         bool s;
         uint8_t c, t;
         return KvlCommandPOS::parseSmartCardStatus(d, &r, &s, &c, &t);
       }},
      {"card type",
       {0x02, 0x80, 0x01, 0x30, 0xFF},
       5,
       [](Span d) {
         KvlBytes r;
         uint8_t t;
         return KvlCommandPOS::parseSmartCardType(d, &r, &t);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole reply must parse first. Otherwise a mistyped row would be refused at each length
    // and the loop below would pass without testing anything.
    EXPECT_TRUE(row.parse(row.reply));
    const size_t shortest = row.shortest == 0 ? row.reply.size() : row.shortest;
    for (size_t n = 0; n < row.reply.size(); ++n) {
      // A heap block of exactly n bytes lets a memory checker catch a read one byte too far, which
      // would go unnoticed inside the larger reply vector.
      auto exact = std::make_unique<uint8_t[]>(n);
      std::copy(row.reply.begin(), row.reply.begin() + static_cast<ptrdiff_t>(n), exact.get());
      const bool accepted = row.parse(Span(exact.get(), n));
      if (n < shortest) {
        EXPECT_FALSE(accepted) << "prefix of " << n;
      }
    }
  }
}

// With file logging and hex dumps on, every log file written while the card
// operations run holds their lengths only: no track, key, sentinel or APDU.
TEST(ReceiptCardLogs, NoSecretReachesALogFile) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarn-cardlog-XXXXXX").string();
  // mkdtemp replaces the six X characters in place and creates the folder, so it needs the
  // writable buffer of the string, and the path is final just after this call.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  ScopedConfigHome home;
  home.writeTestKey();
  KvlDataLogger& logger = KvlDataLogger::shared();
  {
    // The inner scope ends this object before the folder is deleted at the end of the test.
    ScopedStateHome state(folder);
    KvlCommandObject::setEnableLog(true, true, true);
    ::testing::internal::CaptureStdout();

    const std::string pan = "4111111111111111";
    // The first eight bytes are searched for below as hex, as hex with a gap after four bytes, and
    // as raw bytes.
    const Bytes apdu{0x00, 0x20, 0x00, 0x80, 0x08, 0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    KvlCommandPOS builder(mobileModel(), 0, false);
    builder.addSetStartSentinelCharacterWithTrack('1', "#SENTNL#");
    builder.addSetSmartCardSendCommand(apdu);
    // Forwarded data can be card data too, so the card number also goes through the USB command
    // here and through the matching reply parser further down.
    builder.addSendDataToUsbPeripheralDevice(bytes(pan), 5);
    KvlBytes rest;
    Track t1, t2, t3;
    KvlCommandPOS::parseMsrCardData(plainBlock('B', ";" + pan + "=2512?", false), &rest, &t1, &t2, &t3);
    const Bytes card = concat({bytes("#SENTNL#"), encipherTrack(pan + "=2512"), bytes("?END?\r\n")});
    KvlCommandPOS::parseMsrCardData(card, &rest, true, "#SENTNL#", "?END?", "", "", "", "", &t1, &t2, &t3);
    // Shows that the card was really deciphered. If the parse had failed early, the clear text
    // would not have existed and its absence from the logs would prove nothing.
    EXPECT_EQ(t1, pan + "=2512");
    KvlCommandPOS::parseSentinelCharacterResponse(concat({{0x37, 0x81, 0x31}, bytes("#SENTNL#\x1F?"), {0x00}}), &rest,
                                                  nullptr, nullptr, nullptr);
    // The length 0E is 14: one status byte and the 13 bytes of the APDU.
    KvlCommandPOS::parseSmartCardSendCommand(concat({{0x02, 0x80, 0x0E, 0x00}, apdu, {0xFF}}), &rest, nullptr, nullptr,
                                             nullptr);
    uint8_t id;
    KvlCommandPOS::receiveDataFromUsbPeripheralDevice(
        concat({{0x08, 0x7E, 0x44, 0x05, 0x10, 0x00, 0x00, 0x00}, bytes(pan)}), &id, &rest);
    // An empty job run through each write queue waits for the writes queued before it. Without
    // this the files could be searched while lines are still on their way.
    logger.fileWriteQueue().sync([] {});
    logger.dumpWriteQueue().sync([] {});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The log switches are static and would otherwise stay on for the tests that run after this
    // one.
    KvlCommandObject::setEnableLog(false, false, false);

    // The card number is listed as text and as the hex of its first eight digits, with and without
    // the gap of a dump. The sentinel is searched without its # characters, so a partly printed
    // one is found as well.
    const std::vector<std::string> secrets = {pan,
                                              "SENTNL",
                                              "0020008008241234",
                                              "00200080 08241234",
                                              "3431313131313131",
                                              "34313131 31313131",
                                              std::string(reinterpret_cast<const char*>(apdu.data()), 8),
                                              testing::kKey1,
                                              testing::kKey2,
                                              testing::kKey3};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // With no files the search loop would have nothing to look at and would pass, so at least one
    // log file is required.
    ASSERT_FALSE(files.empty());
    bool sawCardLine = false;
    for (const auto& file : files) {
      const std::string text = readWholeFile(file);
      // Requires a line from the card parser in the logs. This shows that the operations were
      // logged and that the secrets were left out of lines that do exist.
      sawCardLine = sawCardLine || text.find("parseMsrCardData") != std::string::npos;
      for (const std::string& secret : secrets) {
        // The failure message gives the size of the secret and not its text, so the test output
        // does not print what the logs must not hold.
        EXPECT_EQ(text.find(secret), std::string::npos) << file << " holds " << secret.size() << " secret bytes";
      }
    }
    EXPECT_TRUE(sawCardLine);
    for (const std::string& secret : secrets) EXPECT_EQ(printed.find(secret), std::string::npos);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarn
