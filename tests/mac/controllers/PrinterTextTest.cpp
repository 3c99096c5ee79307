// The receipt printer's print operations end to end: what the emulated
// printer reads for text, code pages, page mode, paper, drawer and barcodes,
// bare and behind the hub.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "CatalogueModelNames.h"
#include "KvlCommandConstants.h"
#include "KvlCommandPOS.h"
#include "TarnControllerVDS.h"
#include "PrinterLoopback.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::eventually;

// The recognition sequence as one byte that the emulator reads as a command
// of its own, so that it never runs into the text or arguments around it.
constexpr uint8_t kMark = 0x1E;
// Both forms give the same single byte, so the byte expectations in these tests hold whichever
// form a command asks for. A test that had to tell the short form from the long one would need a
// different source.
class MarkSecurityCode : public KvlSecurityCodeSource {
 public:
  KvlBytes shortForm() override { return {kMark}; }
  KvlBytes longForm() override { return {kMark}; }
};

// Joins the parts in the order given. Empty parts add nothing, which lets an expected stream be
// written as one piece per command.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Drives a printer object against the emulator and compares exact bytes. A test calls openOn
// first, then usually wraps each call in sentBy, which clears the record, makes the call, and
// sends a known end mark to find where the call's bytes stop. Symbol tests call settle themselves
// and read single settings back with symbolSetting and symbolArgs.
class PrinterOutput : public test::PrinterLoopback {
 protected:
  // The source is set through a static function and so outlives any one printer object. It has to
  // be in place before a test prints, because the expected bytes contain kMark, and the destructor
  // clears it so that later tests in the process don't inherit it.
  PrinterOutput() { KvlCommandPOS::setSecurityCodeSource(std::make_shared<MarkSecurityCode>()); }
  ~PrinterOutput() override { KvlCommandPOS::setSecurityCodeSource(nullptr); }

  // Opens on `model` and forgets what the open sent.
  void openOn(const std::string& model, bool hub = false) {
    // Kept for waitForEndMark, which must also wait for the hub's page finish when this is true.
    hub_ = hub;
    start(model, hub);
    ASSERT_EQ(open(), TARN_SUCCESS);
    settleOpen(hub);
  }
  // The device's stream as it read it (hub framing taken off).
  Bytes printed() {
    // Joins the commands the emulator has parsed so far into one flat stream. It is a snapshot, so
    // waiting code has to call it again on each poll.
    Bytes all;
    for (const auto& c : emu_->receiptCommands()) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
  }
  // A character-set selection marks the end of what went before: the link
  // keeps the order, so once it is read everything before it is too.
  void waitForEndMark() {
    // ESC R 0, exactly what setInternationalCharacterset(0) puts on the wire. Its three bytes are
    // the length that the comparison below and the trimming in sentBy both rely on.
    static const Bytes kEnd = {0x1B, 0x52, 0x00};
    EXPECT_EQ(printer_->setInternationalCharacterset(0), TARN_SUCCESS);
    EXPECT_TRUE(emu_->waitFor([&] {
      const Bytes p = printed();
      // The size check has to come first, since p.end() - 3 is out of range on a shorter stream.
      // Only the tail is compared, so bytes sent before the mark don't matter here.
      if (p.size() < kEnd.size() || !std::equal(kEnd.begin(), kEnd.end(), p.end() - 3)) return false;
      // Behind the hub the page finish follows the bytes.
      const auto hub = emu_->hubCommands();
      // Without this, a finish that arrives after the mark could land in the records just after
      // settle clears them and be taken for part of the next call.
      return !hub_ || (!hub.empty() && hub.back().opcode == 0x71);
    }));
  }
  // Forgets everything written so far.
  void settle() {
    // The first clear removes any older end mark, which could otherwise satisfy the wait at once.
    // The wait then lets bytes still on their way arrive, and the second clear drops them together
    // with the new mark.
    emu_->clearRecords();
    waitForEndMark();
    emu_->clearRecords();
  }
  // What one call sends.
  Bytes sentBy(const std::function<int64_t()>& call, int64_t expected) {
    // Starts from an empty record, so whatever precedes the end mark came from this one call. An
    // empty result therefore proves that the call sent nothing, because the mark sent after it has
    // already been read.
    settle();
    EXPECT_EQ(call(), expected);
    waitForEndMark();
    Bytes p = printed();
    // Takes off the end mark only. For ESC t 16 followed by ESC R 0, six bytes shrink to the first
    // three. The size check keeps resize from wrapping round when the wait failed with fewer bytes
    // on record.
    if (p.size() >= 3) p.resize(p.size() - 3);
    return p;
  }
  // Set by openOn. False means that waitForEndMark looks at the printer's bytes alone.
  bool hub_ = false;
  // The arguments of the first GS ( k function `fn` of symbol `cn`.
  Bytes symbolArgs(uint8_t cn, uint8_t fn) {
    // A GS ( k command is 1D 28 6B, two length bytes, then the symbol and function numbers at
    // indexes 5 and 6, so arguments start at index 7. Asking for more than 7 bytes skips commands
    // without arguments. The first match wins, so settle must run before the symbol is printed or
    // an older symbol's setting is returned.
    for (const auto& c : emu_->receiptCommands()) {
      if (c.name == "GS ( k" && c.bytes.size() > 7 && c.bytes[5] == cn && c.bytes[6] == fn) {
        return Bytes(c.bytes.begin() + 7, c.bytes.end());
      }
    }
    // Empty stands for a command that was not sent or had no arguments; symbolSetting turns it
    // into -1.
    return {};
  }
  // Gives the first argument byte. -1 lies outside the byte range, so a setting that was not sent
  // can't be mistaken for one sent as 0.
  int symbolSetting(uint8_t cn, uint8_t fn) {
    const Bytes args = symbolArgs(cn, fn);
    return args.empty() ? -1 : args[0];
  }
};

// Tests in this suite run once on the bare printer and once behind the hub, with the same expected
// printer bytes both times. That holds because printed() has the hub framing removed.
class PrinterOutputRoutes : public PrinterOutput {};
INSTANTIATE_TEST_SUITE_P(Routes, PrinterOutputRoutes,
                         ::testing::Values(test::Route{"bare", false}, test::Route{"hub_id_10", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrinterOutput, EveryOperationNeedsTheOpenFirst) {
  TarnControllerPrinter closed;
  // Several of these arguments would be refused on an open printer too, such as line feed 0, cut
  // type 2 or text encoding 6. Getting TARN_FAIL_NO_OPEN for them shows that the open check comes
  // before the argument checks.
  EXPECT_EQ(closed.setPagemode(7), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.setPagemodeDirection(9), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.setTextEncoding(6), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.setCharacterset(20), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.printText(u""), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.lineFeed(0), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.cutPaper(2), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.openCashDrawer(5), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.asbEnable(true), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.print1DBarcode("", 105, 0, 0, 0, 0), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(closed.printAztec("", 0, 0, 0, 0), TARN_FAIL_NO_OPEN);
  // The table needs no open.
  EXPECT_EQ(TarnControllerPrinter::getCodepageValue(20), -1);
  // The table's value is not the number sent to the printer: encoding 16 has the value 7 here,
  // while selecting it sends ESC t 16. -1 marks an encoding that the table doesn't hold.
  EXPECT_EQ(TarnControllerPrinter::getCodepageValue(16), 7);
}

// Every text encoding the controller takes: the code page that the builder
// selects on the printer must be the encoding's own number again for the
// single-byte pages, 0 for the East Asian and Unicode ones, and nothing for
// the old Hebrew page and GB 18030, which the builder cannot select.
TEST_F(PrinterOutput, EncodingTableRoundTripsThroughThePrinter) {
  // 38 single-byte encodings up to 52, then eight from 932 upwards. The gaps, such as 6 to 15, 20
  // and 43 to 46, are not encodings.
  const int64_t kEncodings[] = {0,  1,  2,  3,  4,  5,  16,  17,  18,  19,  21,    22,    23,    24,   25, 26,
                                27, 28, 29, 30, 31, 32, 33,  34,  35,  36,  37,    38,    39,    40,   41, 42,
                                47, 48, 49, 50, 51, 52, 932, 936, 949, 950, 54936, 54937, 54938, 54939};
  ASSERT_EQ(std::size(kEncodings), 46u);
  int64_t known = 0;
  // Adds one for each code in the range that the table knows. With exactly 46 hits, and each
  // listed encoding checked again in the loop below, the list and the table must hold the same set
  // over this range. A new table row needs a new entry here.
  for (int64_t e = -1; e <= 60000; ++e) known += TarnControllerPrinter::getCodepageValue(e) >= 0;
  EXPECT_EQ(known, 46);

  openOn("KAVELOR_RP82");
  for (int64_t e : kEncodings) {
    SCOPED_TRACE(e);
    ASSERT_GE(TarnControllerPrinter::getCodepageValue(e), 0);
    EXPECT_EQ(printer_->setTextEncoding(e), TARN_SUCCESS);
    // These two fail with the general TARN_FAIL and send nothing, unlike an unknown encoding,
    // which gives TARN_FAIL_INVALID_CODEPAGE.
    if (e == 32 || e == 54936) {
      EXPECT_EQ(sentBy([&] { return printer_->setCharacterset(e); }, TARN_FAIL), Bytes{});
    } else {
      // Encoding 52 is expected as ESC t 52, while 932 or 54939 is expected as ESC t 0. The cast
      // is reached only for values below 932, and the list has none between 52 and 932, so nothing
      // is cut off.
      const uint8_t value = e >= 932 ? 0 : static_cast<uint8_t>(e);
      EXPECT_EQ(sentBy([&] { return printer_->setCharacterset(e); }, TARN_SUCCESS), (Bytes{0x1B, 0x74, value}));
    }
    // Holds for 32 and 54936 as well: failing to select the page on the printer does not undo the
    // stored encoding.
    EXPECT_EQ(printer_->textEncoding(), e);
  }
  // Values in the table's gaps, one past its last row, and a negative one. The two setters report
  // the same bad value with different error codes.
  for (int64_t e : {6, 20, 43, 54940, -1}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(printer_->setTextEncoding(e), TARN_FAIL_INVALID_PARAMETER);
    EXPECT_EQ(sentBy([&] { return printer_->setCharacterset(e); }, TARN_FAIL_INVALID_CODEPAGE), Bytes{});
  }
  // The refused values left the last accepted encoding of the loop above in place.
  EXPECT_EQ(printer_->textEncoding(), 54939);
}

TEST_P(PrinterOutputRoutes, TextGoesOutInTheStoredEncoding) {
  openOn("KAVELOR_RP82", GetParam().hub);
  // Windows-1252 (16) is the encoding after init; the euro sign is 0x80 there.
  EXPECT_EQ(sentBy([&] { return printer_->printText(u"ab\u20AC"); }, TARN_SUCCESS),
            (Bytes{0x1B, 0x74, 16, 'a', 'b', 0x80, kMark}));
  // Empty text is refused before the code page command goes out, so the stream stays empty.
  EXPECT_EQ(sentBy([&] { return printer_->printText(u""); }, TARN_FAIL_INVALID_PARAMETER), Bytes{});
  // The old Hebrew page has no selection on the printer; its text is still
  // encoded in it rather than in the printer's first page.
  EXPECT_EQ(printer_->setCharacterset(32), TARN_FAIL);
  // No ESC t comes first, yet the letter is encoded as the single byte 0xE0. So the failed
  // setCharacterset(32) still changed the encoding that printText converts to.
  EXPECT_EQ(sentBy([&] { return printer_->printText(u"\u05D0"); }, TARN_SUCCESS), (Bytes{0xE0, kMark}));
  EXPECT_EQ(printer_->setCharacterset(54936), TARN_FAIL);
  // GB 18030 behaves the same way: no selection command, and U+4E2D goes out as its two bytes D6
  // D0.
  EXPECT_EQ(sentBy([&] { return printer_->printText(u"\u4E2D"); }, TARN_SUCCESS), (Bytes{0xD6, 0xD0, kMark}));
  // The table's last row: UTF-32, big-endian, under the printer's page 0.
  EXPECT_EQ(printer_->setTextEncoding(54939), TARN_SUCCESS);
  // Each character takes four bytes, high byte first: 'A' is 00 00 00 41 and the euro sign,
  // U+20AC, is 00 00 20 AC.
  EXPECT_EQ(sentBy([&] { return printer_->printText(u"A\u20AC"); }, TARN_SUCCESS),
            (Bytes{0x1B, 0x74, 0, 0, 0, 0, 'A', 0, 0, 0x20, 0xAC, kMark}));
}

TEST_F(PrinterOutput, FontAttributesAndTheirRefusals) {
  openOn("KAVELOR_RP82");
  using FA = TarnControllerPrinter::FontAttributes;
  struct Case {
    const char* name;
    // The positional initialisers below follow the record's order: code page, font, width, height,
    // underline, alignment, bold, reverse, colour.
    FA attributes;
    Bytes expected;
  };
  // Each case ends with the text and one recognition mark, after all the attribute commands.
  const Bytes text = {'x', kMark};
  // In the first case width 1 and height 2 share one byte, 0x12, with width in the high half; font
  // 1 becomes 'B' and underline 2 becomes '2'. A setting out of range drops its own command only:
  // alignment 3 loses ESC a while bold and reverse are still sent. Width and height go together,
  // so width 8 drops the whole GS ! command even though height 0 is valid.
  const Case cases[] = {
      {"all set", FA{2, 1, 1, 2, 2, 1, 1, 1, 0},
       cat({{0x1B, 0x61, 1,    0x1B, 0x45, 1,    0x1D, 0x42, 1,    0x1D, 0x21,
             0x12, 0x08, 0x4D, 0x00, 'B',  0x1B, 0x2D, '2',  0x1B, 0x74, 2},
            text})},
      // Out-of-range settings are left out; the text still prints.
      {"alignment, underline, font 3", FA{16, 3, 0, 0, 3, 3, 0, 0, 0},
       cat({{0x1B, 0x45, 0, 0x1D, 0x42, 0, 0x1D, 0x21, 0x00, 0x1B, 0x74, 16}, text})},
      {"width 8", FA{16, 0, 8, 0, 0, 0, 0, 0, 0},
       cat({{0x1B, 0x61, 0, 0x1B, 0x45, 0, 0x1D, 0x42, 0, 0x08, 0x4D, 0x00, 'A', 0x1B, 0x2D, '0', 0x1B, 0x74, 16},
            text})},
      {"sizes at the integer limits", FA{16, 0, INT64_MAX, INT64_MIN, 0, 0, 0, 0, 0},
       cat({{0x1B, 0x61, 0, 0x1B, 0x45, 0, 0x1D, 0x42, 0, 0x08, 0x4D, 0x00, 'A', 0x1B, 0x2D, '0', 0x1B, 0x74, 16},
            text})},
      // Only 1 emphasises or reverses; no code page for an unknown encoding.
      {"bold 5, codepage 20", FA{20, 0, 0, 0, 0, 0, 5, 5, 0},
       cat({{0x1B, 0x61, 0, 0x1B, 0x45, 0, 0x1D, 0x42, 0, 0x1D, 0x21, 0x00, 0x08, 0x4D, 0x00, 'A', 0x1B, 0x2D, '0'},
            text})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is TARN_SUCCESS even for cases with dropped settings, so a caller learns nothing
    // from it about them.
    EXPECT_EQ(sentBy([&] { return printer_->printText(u"x", c.attributes); }, TARN_SUCCESS), c.expected);
  }
  // The integer form: any bold above 0 emphasises, the stored encoding selects.
  EXPECT_EQ(
      sentBy([&] { return printer_->printText(u"x", 0, 0, 0, 5, 0, 0, 9); }, TARN_SUCCESS),
      cat({{0x1B, 0x45, 1, 0x1D, 0x42, 0, 0x1D, 0x21, 0x00, 0x08, 0x4D, 0x00, 'A', 0x1B, 0x2D, '0', 0x1B, 0x74, 16},
           text}));
  // The call above with -1 for bold: ESC E 0 instead of ESC E 1. ESC a is missing from both
  // streams because the last argument, 9, is no valid alignment.
  EXPECT_EQ(
      sentBy([&] { return printer_->printText(u"x", 0, 0, 0, -1, 0, 0, 9); }, TARN_SUCCESS),
      cat({{0x1B, 0x45, 0, 0x1D, 0x42, 0, 0x1D, 0x21, 0x00, 0x08, 0x4D, 0x00, 'A', 0x1B, 0x2D, '0', 0x1B, 0x74, 16},
           text}));
}

// Programs built against the record as first published pass it with this
// layout: seven 64-bit fields, then three bytes.
using PublishedFont = TarnControllerPrinter::FontAttributes;
// Six 64-bit fields fill bytes 0 to 47 and the three single bytes sit at 48 to 50. The 51 bytes
// are padded to 56 because the record is aligned to 8.
static_assert(sizeof(PublishedFont) == 56);
// Size alone would not notice two fields changing places, or a new byte placed in the padding
// ahead of an old one. Callers compiled earlier would then have their values read as other
// settings.
static_assert(offsetof(PublishedFont, codepage) == 0 && offsetof(PublishedFont, fontType) == 8 &&
              offsetof(PublishedFont, width) == 16 && offsetof(PublishedFont, height) == 24 &&
              offsetof(PublishedFont, underline) == 32 && offsetof(PublishedFont, alignment) == 40 &&
              offsetof(PublishedFont, bold) == 48 && offsetof(PublishedFont, reverse) == 49 &&
              offsetof(PublishedFont, color) == 50);
// Offsets don't show a change of type at the same width. The field has to stay signed, as -1 is
// its default.
static_assert(std::is_same_v<decltype(PublishedFont::codepage), int64_t>);

// A default-made FontAttributes (code page -1) sends no code-page command, so
// the text prints in the page the printer has; a codepage given selects it.
TEST_F(PrinterOutput, DefaultFontAttributesSendNoCodePage) {
  openOn("KAVELOR_RP82");
  using FA = TarnControllerPrinter::FontAttributes;
  // What the defaults do send: alignment 0, bold and reverse off, size 0, font 'A' and underline
  // '0'. A default record therefore resets these settings on the printer rather than leaving them
  // alone.
  const Bytes font = {0x1B, 0x61, 0,    0x1B, 0x45, 0,   0x1D, 0x42, 0,  0x1D,
                      0x21, 0x00, 0x08, 0x4D, 0x00, 'A', 0x1B, 0x2D, '0'};
  EXPECT_EQ(FA{}.codepage, -1);
  EXPECT_EQ(sentBy([&] { return printer_->printText(u"x", FA{}); }, TARN_SUCCESS), cat({font, {'x', kMark}}));
  // Also with another encoding stored on the controller.
  ASSERT_EQ(printer_->setTextEncoding(TARN_TEXT_ENCODING_PC858), TARN_SUCCESS);
  // The stored encoding is not used as a fallback for a record whose code page is -1; no ESC t 19
  // appears.
  EXPECT_EQ(sentBy([&] { return printer_->printText(u"x", FA{}); }, TARN_SUCCESS), cat({font, {'x', kMark}}));
  FA given;
  given.codepage = TARN_TEXT_ENCODING_PC1252;
  // PC858 is still the stored encoding here, but the euro sign goes out as 0x80, its Windows-1252
  // byte. The record's code page decides both the selection command and the conversion of the
  // text.
  EXPECT_EQ(sentBy([&] { return printer_->printText(u"\u20AC", given); }, TARN_SUCCESS),
            cat({font, {0x1B, 0x74, 16, 0x80, kMark}}));
  given.codepage = TARN_TEXT_ENCODING_PC858;  // the euro sign is 0xD5 there
  EXPECT_EQ(sentBy([&] { return printer_->printText(u"\u20AC", given); }, TARN_SUCCESS),
            cat({font, {0x1B, 0x74, 19, 0xD5, kMark}}));
}

TEST_F(PrinterOutput, ImpactPrinterFontsAndGates) {
  openOn(model_names::rowName("R54"));  // an impact receipt printer
  using FA = TarnControllerPrinter::FontAttributes;
  // The reset follows the text even when colour 0 was asked for, so one print's colour doesn't
  // carry over to the next.
  const Bytes text = {'x', 0x1B, 0x72, 0, kMark};  // the builder's colour reset after text
  // This model takes size through two commands: width 1 gives FS ! 0x04 and ESC ! 0x20, and both
  // are 0 in the second case, where the width is 0. Font 1 becomes ESC M '1'. Underline 9 and
  // alignment 9 are out of range and add no command.
  EXPECT_EQ(sentBy(
                [&] {
                  return printer_->printText(u"x", FA{16, 1, 1, 0, 9, 9, 0, 0, 0});
                },
                TARN_SUCCESS),
            cat({{0x1B, 0x45, 0, 0x1B, 0x72, 0, 0x1C, 0x21, 0x04, 0x1B, 0x21, 0x20, 0x1B, 0x4D, 0x31, 0x1B, 0x74, 16},
                 text}));
  // The second colour; font C has no command here.
  EXPECT_EQ(sentBy(
                [&] {
                  return printer_->printText(u"x", FA{16, 2, 0, 0, 9, 9, 0, 0, 1});
                },
                TARN_SUCCESS),
            cat({{0x1B, 0x45, 0, 0x1B, 0x72, 1, 0x1C, 0x21, 0x00, 0x1B, 0x21, 0x00, 0x1B, 0x74, 16}, text}));
  // The gate comes before the argument checks.
  EXPECT_EQ(printer_->setPagemode(2), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->setPagemodeDirection(-1), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->setPagemodePrintArea(0, 0, 10, 10), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->setPagemodePosition(0, 0), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->print1DBarcode("123", 999, 0, 0, 0, 0), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->printQRCode("q", 2, 0, 0, 0), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->printPDF417("p", 200, 0, 0, 0, 0, 0, 0), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->printDataMatrix("d", 0, 0), TARN_FAIL_NOT_SUPPORTED);
  // Paper and drawer work on every fixed model.
  EXPECT_EQ(printer_->openCashDrawer(0), TARN_SUCCESS);
}

TEST_P(PrinterOutputRoutes, PageModeGoesOutInOneWriteWithTheEndOfJobRequest) {
  openOn("KAVELOR_RP82", GetParam().hub);
  // Created before page mode ends, so that the completion event can't come before anyone is
  // counting.
  test::Events done(kOutputCompletedEvent);
  ASSERT_EQ(printer_->setPagemode(1), TARN_SUCCESS);
  EXPECT_EQ(printer_->pageMode(), 1);
  // Entering page mode also switches transaction mode on, and leaving it switches it off. The
  // operations in between report success although their bytes are only being held back.
  EXPECT_EQ(printer_->transactionMode(), 1);
  EXPECT_EQ(printer_->setPagemodePrintArea(0, 0, 512, 200), TARN_SUCCESS);
  EXPECT_EQ(printer_->setPagemodeDirection(3), TARN_SUCCESS);
  EXPECT_EQ(printer_->setPagemodePosition(8, 16), TARN_SUCCESS);
  EXPECT_EQ(printer_->printText(u"page"), TARN_SUCCESS);
  EXPECT_EQ(printer_->print1DBarcode("1234567", 103, 2, 50, 9, 0), TARN_SUCCESS);
  // Nothing has reached the emulator yet, not even the initialise and page-mode commands that open
  // the job.
  EXPECT_EQ(emu_->receivedCount(), 0u);

  ASSERT_EQ(printer_->setPagemode(0), TARN_SUCCESS);
  EXPECT_EQ(printer_->pageMode(), 0);
  EXPECT_EQ(printer_->transactionMode(), 0);
  // Coordinates go out as two bytes, low byte first: width 512 is 00 02 and height 200 is C8 00.
  // The barcode's alignment 9 is not valid and adds no command. Inside the page neither the text
  // nor the barcode carries a mark; the two marks come from the initialise and from the page's
  // end.
  const Bytes expected = cat({
      {0x1B, 0x40, kMark, 0x1B, 0x4C},                                       // initialise, page mode in
      {0x1B, 0x57, 0, 0, 0, 0, 0x00, 0x02, 200, 0},                          // print area
      {0x1B, 0x54, 3},                                                       // direction
      {0x1B, 0x24, 8, 0, 0x1D, 0x24, 16, 0},                                 // position
      {0x1B, 0x74, 16, 'p', 'a', 'g', 'e'},                                  // text, no mark in the page
      {0x1D, 0x77, 2, 0x1D, 0x68, 50, 0x1D, 0x48, '0', 0x1D, 0x6B, 'D', 7},  // EAN-8
      {'1', '2', '3', '4', '5', '6', '7'},
      {0x0C, kMark, 0x1D, 0x49, 0x42},  // page out, end-of-job request
  });
  // Waiting on the size alone lets a wrong stream through to the comparison below, which then
  // shows the differing bytes instead of a bare timeout.
  ASSERT_TRUE(emu_->waitFor([&] { return printed().size() >= expected.size(); }));
  EXPECT_EQ(printed(), expected);
  // One write: behind the hub one page start and one page finish around it all.
  EXPECT_EQ(emu_->received().size(), 1u);
  if (GetParam().hub) {
    std::vector<uint8_t> pages;
    ASSERT_TRUE(emu_->waitFor([&] {
      // The predicate runs again on each poll, so the list has to start empty or earlier polls
      // would be counted twice.
      pages.clear();
      for (const auto& c : emu_->hubCommands()) {
        if (c.opcode == 0x70 || c.opcode == 0x71) pages.push_back(c.opcode);
      }
      return !pages.empty() && pages.back() == 0x71;
    }));
    // Writing the held operations one by one would show up here as further start and finish pairs.
    EXPECT_EQ(pages, (std::vector<uint8_t>{0x70, 0x71}));
  }
  // The printer's answer to the request ends the job.
  EXPECT_TRUE(eventually([&] { return done.count() == 1; }));
}

TEST_F(PrinterOutput, PageModeOutOfAPrefixedRequestModelAndWithoutPageMode) {
  openOn(model_names::rowName("R23"));  // answers the end-of-job request only after a 10 byte
  test::Events done(kOutputCompletedEvent);
  // Not in page mode: the page's end and the request go out at once.
  EXPECT_EQ(sentBy([&] { return printer_->setPagemode(0); }, TARN_SUCCESS),
            (Bytes{0x0C, kMark, 0x10, 0x1D, 0x49, 0x42}));
  EXPECT_TRUE(eventually([&] { return done.count() == 1; }));
}

TEST_F(PrinterOutput, UnansweredPageStopsHoldingData) {
  openOn("KAVELOR_RP82");
  // With the emulator silent, the end-of-job request below gets no answer, leaving only the time
  // limit to end the wait.
  emu_->setSilent(true);
  ASSERT_EQ(printer_->setPagemode(1), TARN_SUCCESS);
  ASSERT_EQ(printer_->printText(u"page"), TARN_SUCCESS);
  // The wait for the end-of-job answer runs out in a few milliseconds.
  platform::ScopedClock fast(std::make_shared<test::ScaledClock>(5000));
  ASSERT_EQ(printer_->setPagemode(0), TARN_SUCCESS);
  // setPagemode(0) returns without waiting for the answer. While the request is open, the
  // controller treats incoming data as its own.
  EXPECT_TRUE(internal());
  ASSERT_TRUE(test::clockPasses(TarnControllerPrinter::kEndOfJobWait));
  test::DataEvents data;
  // Sent only after the wait's full length has passed on the scaled clock. The byte must reach the
  // application as a data event instead of being taken for the missing answer.
  emu_->pushData(0, Bytes{'d'});
  EXPECT_TRUE(eventually([&] { return data.count() == 1; }));
  // Read after the data event, so the test doesn't depend on whether the flag drops when the time
  // runs out or when the byte arrives.
  EXPECT_FALSE(internal());
}

TEST_F(PrinterOutput, PageModeArgumentsAndBuilderRefusals) {
  openOn("KAVELOR_RP82");
  EXPECT_EQ(printer_->setPagemode(2), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->setPagemode(-1), TARN_FAIL_INVALID_PARAMETER);
  // The values on either side of the accepted range, whose upper end, 3, is checked below.
  for (int64_t d : {-1, 4}) {
    EXPECT_EQ(sentBy([&] { return printer_->setPagemodeDirection(d); }, TARN_FAIL_INVALID_PARAMETER), Bytes{});
  }
  EXPECT_EQ(sentBy([&] { return printer_->setPagemodeDirection(3); }, TARN_SUCCESS), (Bytes{0x1B, 0x54, 0x03}));
  // Values the builder refuses leave nothing to write.
  EXPECT_EQ(sentBy([&] { return printer_->setPagemodePrintArea(0, 0, 0, 10); }, TARN_FAIL), Bytes{});
  // A position goes out in two bytes, so 70000 is over the 65535 they can hold. The result is
  // TARN_FAIL rather than TARN_FAIL_INVALID_PARAMETER, because it is the builder that refuses.
  EXPECT_EQ(sentBy([&] { return printer_->setPagemodePosition(70000, 0); }, TARN_FAIL), Bytes{});
  EXPECT_EQ(printer_->pageMode(), 0);
}

TEST_P(PrinterOutputRoutes, PaperAndDrawer) {
  openOn("KAVELOR_RP82", GetParam().hub);
  struct Case {
    const char* name;
    std::function<int64_t()> call;
    int64_t result;
    Bytes expected;
  };
  auto& p = *printer_;
  // Without explicit pulses the drawer command carries 0x19 and 0xFF; 10 and 20 replace them as
  // they are, and 256 fails because each pulse has one byte. A line feed of n is n separate 0x0A
  // bytes, so 255 gives 255 of them. Cut types 65 and 66 carry an extra 0 byte that 0 and 1 do
  // not.
  const Case cases[] = {
      {"drawer pin 1", [&] { return p.openCashDrawer(1); }, TARN_SUCCESS, {0x1B, 0x70, 1, 0x19, 0xFF}},
      {"drawer alias", [&] { return p.openDrawer(0); }, TARN_SUCCESS, {0x1B, 0x70, 0, 0x19, 0xFF}},
      {"drawer pin 2", [&] { return p.openCashDrawer(2); }, TARN_FAIL_INVALID_PARAMETER, {}},
      {"drawer pin -1", [&] { return p.openCashDrawer(-1); }, TARN_FAIL_INVALID_PARAMETER, {}},
      {"drawer pulses", [&] { return p.openDrawer(1, 10, 20); }, TARN_SUCCESS, {0x1B, 0x70, 1, 10, 20}},
      {"drawer on 256", [&] { return p.openDrawer(0, 256, 20); }, TARN_FAIL, {}},
      {"line feed 0", [&] { return p.lineFeed(0); }, TARN_FAIL_INVALID_PARAMETER, {}},
      {"line feed 256", [&] { return p.lineFeed(256); }, TARN_FAIL_INVALID_PARAMETER, {}},
      {"line feed 255", [&] { return p.lineFeed(255); }, TARN_SUCCESS, Bytes(255, 0x0A)},
      {"cut", [&] { return p.cutPaper(); }, TARN_SUCCESS, {0x08, 0x56, '0', kMark}},
      {"cut 0", [&] { return p.cutPaper(0); }, TARN_SUCCESS, {0x08, 0x56, '0', kMark}},
      {"cut 1", [&] { return p.cutPaper(1); }, TARN_SUCCESS, {0x08, 0x56, '1', kMark}},
      {"cut 65", [&] { return p.cutPaper(65); }, TARN_SUCCESS, {0x08, 0x56, 'A', 0, kMark}},
      {"cut 66", [&] { return p.cutPaper(66); }, TARN_SUCCESS, {0x08, 0x56, 'B', 0, kMark}},
      {"cut 2", [&] { return p.cutPaper(2); }, TARN_FAIL_INVALID_PARAMETER, {}},
      {"international 15", [&] { return p.setInternationalCharacterset(15); }, TARN_SUCCESS, {0x1B, 0x52, 15}},
      {"international 16",
       [&] { return p.setInternationalCharacterset(16); },
       TARN_FAIL_INVALID_INTERNATIONAL_CHARSET,
       {}},
      {"international -1",
       [&] { return p.setInternationalCharacterset(-1); },
       TARN_FAIL_INVALID_INTERNATIONAL_CHARSET,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the international sets, sentBy strips just the last three bytes, so the case's own ESC R
    // 15 survives in front of the end mark ESC R 0.
    EXPECT_EQ(sentBy(c.call, c.result), c.expected);
  }
}

TEST_F(PrinterOutput, MobilePrintersCutNothingAndKickOnlyWithFixedPulses) {
  openOn(model_names::rowName("R45"));
  // Type 2 is included because it is invalid on models that cut. Here it gets the same answer as
  // the valid types, so the model check comes first.
  for (int64_t type : {0, 1, 65, 66, 2}) EXPECT_EQ(printer_->cutPaper(type), TARN_FAIL_NOT_SUPPORTED);
  // The form with explicit pulses is refused outright, and before pin 5 is looked at.
  // openCashDrawer still works and sends the fixed pulses 0x19 and 0xFF.
  EXPECT_EQ(printer_->openDrawer(5, 10, 10), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(sentBy([&] { return printer_->openCashDrawer(0); }, TARN_SUCCESS), (Bytes{0x1B, 0x70, 0, 0x19, 0xFF}));
}

TEST_F(PrinterOutput, AsbEnablePostsTheCurrentStatus) {
  openOn("KAVELOR_RP82");
  test::Events status(kStatusUpdateEvent);
  // Taken before enabling, so the event can be compared with the status the controller already
  // held.
  const int64_t current = printer_->lastPrinterStatus();
  EXPECT_EQ(printer_->asbEnable(true), TARN_SUCCESS);
  // Checked without waiting: the event has to be delivered by the time asbEnable returns.
  EXPECT_EQ(status.count(), 1);
  EXPECT_EQ(status.last(), current);
  EXPECT_EQ(printer_->asbEnable(true), TARN_SUCCESS);
  // Enabling again while already enabled posts the status again; disabling below posts nothing.
  EXPECT_EQ(status.count(), 2);
  EXPECT_EQ(printer_->asbEnable(false), TARN_SUCCESS);
  EXPECT_FALSE(printer_->asbEnable());
  EXPECT_EQ(status.count(), 2);
}

TEST_P(PrinterOutputRoutes, OneDimensionalBarcodes) {
  openOn("KAVELOR_RP82", GetParam().hub);
  // Builds the expected command: module width, height, text position, then the symbology letter
  // with a one-byte data length, the data and the mark. Alignment is left out because it is sent
  // only when valid.
  auto barcode = [](uint8_t width, uint8_t height, uint8_t position, uint8_t letter, const std::string& data) {
    Bytes b = kvlJoinBytes({0x1D, 0x77, width, 0x1D, 0x68, height, 0x1D, 0x48, position, 0x1D, 0x6B, letter,
                            static_cast<uint8_t>(data.size())},
                           Bytes(data.begin(), data.end()));
    b.push_back(kMark);
    return b;
  };
  // Width 0 and height 0 are raised to 1, and text position 7 falls back to '0'. Alignment 1 is
  // sent before the barcode and once more after it. In the next two calls widths 7 and 100 come
  // down to 6, height 300 comes down to 255, and alignments 3 and -1 send nothing.
  EXPECT_EQ(sentBy([&] { return printer_->print1DBarcode("1234567", 103, 0, 0, 1, 7); }, TARN_SUCCESS),
            cat({{0x1B, 0x61, 1}, barcode(1, 1, '0', 'D', "1234567"), {0x1B, 0x61, 1}}));
  EXPECT_EQ(sentBy([&] { return printer_->print1DBarcode("123456789012", 104, 7, 300, 3, 2); }, TARN_SUCCESS),
            barcode(6, 255, '2', 'C', "123456789012"));
  EXPECT_EQ(sentBy([&] { return printer_->print1DBarcode("123456789012", 104, 100, 2, -1, 3); }, TARN_SUCCESS),
            barcode(6, 2, '3', 'C', "123456789012"));
  // Unlike width and height, an unknown symbology is not moved to a nearby value but refused.
  // INT64_MIN covers arithmetic on the code, as subtracting any positive base from it would
  // overflow.
  for (int64_t symbology : {int64_t{100}, int64_t{105}, int64_t{115}, int64_t{-1}, INT64_MIN}) {
    SCOPED_TRACE(symbology);
    EXPECT_EQ(sentBy([&] { return printer_->print1DBarcode("1234567", symbology, 2, 50, 1, 0); },
                     TARN_FAIL_INVALID_PARAMETER),
              Bytes{});
  }
  // Data the printer cannot take print nothing, not even the alignment.
  EXPECT_EQ(sentBy([&] { return printer_->print1DBarcode("12AB", 104, 2, 50, 1, 0); }, TARN_FAIL), Bytes{});
}

// The named values in the public headers are the numbers the printer takes,
// and each symbology reaches the printer as the builder's letter of that name.
TEST_F(PrinterOutput, NamedValuesAreTheOnesThePrinterTakes) {
  openOn("KAVELOR_RP82");
  const struct {
    int64_t symbology;
    uint8_t letter;
    const char* data;
  } kBarcodes[] = {
      {TARN_BARCODE_UPCA, KVL_BARCODE_UPCA, "12345678901"},
      {TARN_BARCODE_UPCE, KVL_BARCODE_UPCE, "12345678901"},
      {TARN_BARCODE_EAN8, KVL_BARCODE_EAN8, "1234567"},
      {TARN_BARCODE_EAN13, KVL_BARCODE_EAN13, "123456789012"},
      {TARN_BARCODE_ITF, KVL_BARCODE_ITF, "1234"},
      {TARN_BARCODE_CODABAR, KVL_BARCODE_CODABAR, "A123A"},
      {TARN_BARCODE_CODE39, KVL_BARCODE_CODE39, "ABC"},
      {TARN_BARCODE_CODE93, KVL_BARCODE_CODE93, "ABC"},
      {TARN_BARCODE_CODE128, KVL_BARCODE_CODE128, "ABC"},
      {TARN_BARCODE_GS1_128, KVL_BARCODE_GS1_128, "ABC"},
      {TARN_BARCODE_GS1_DATABAR_OMNIDIRECTIONAL, KVL_BARCODE_GS1_DATABAR_OMNIDIRECTIONAL, "1234567890123"},
      {TARN_BARCODE_GS1_DATABAR_TRUNCATED, KVL_BARCODE_GS1_DATABAR_TRUNCATED, "1234567890123"},
      {TARN_BARCODE_GS1_DATABAR_LIMITED, KVL_BARCODE_GS1_DATABAR_LIMITED, "1234567890123"},
  };
  for (const auto& b : kBarcodes) {
    SCOPED_TRACE(b.symbology);
    // Alignment 9 keeps ESC a out of the stream, and text position 2 should arrive as
    // KVL_BARCODE_TEXT_BELOW.
    const Bytes sent = sentBy([&] { return printer_->print1DBarcode(b.data, b.symbology, 2, 50, 9, 2); }, TARN_SUCCESS);
    const Bytes command = {0x1D, 0x48, KVL_BARCODE_TEXT_BELOW, 0x1D, 0x6B, b.letter};
    // Looks only for the text position followed directly by the symbology letter. The length and
    // data after it are left out of the check, so a symbology may encode its data in its own way.
    EXPECT_NE(std::search(sent.begin(), sent.end(), command.begin(), command.end()), sent.end());
  }
  for (int64_t model : {TARN_QRCODE_MODEL_1, TARN_QRCODE_MODEL_2}) {
    for (int64_t ecc : {TARN_QRCODE_ECC_L, TARN_QRCODE_ECC_M, TARN_QRCODE_ECC_Q, TARN_QRCODE_ECC_H}) {
      EXPECT_EQ(printer_->printQRCode("qr", model, 0, 4, ecc), TARN_SUCCESS) << model << " " << ecc;
    }
  }
  for (int64_t symbol : {TARN_PDF417_STANDARD, TARN_PDF417_TRUNCATED}) {
    EXPECT_EQ(printer_->printPDF417("pdf", symbol, 0, 3, 3, 2, 3, 1), TARN_SUCCESS) << symbol;
  }
  const int64_t kEncodings[] = {
      TARN_TEXT_ENCODING_PC437,      TARN_TEXT_ENCODING_KATAKANA,      TARN_TEXT_ENCODING_PC850,
      TARN_TEXT_ENCODING_PC860,      TARN_TEXT_ENCODING_PC863,         TARN_TEXT_ENCODING_PC865,
      TARN_TEXT_ENCODING_PC1252,     TARN_TEXT_ENCODING_PC866,         TARN_TEXT_ENCODING_PC852,
      TARN_TEXT_ENCODING_PC858,      TARN_TEXT_ENCODING_PC862,         TARN_TEXT_ENCODING_PC864,
      TARN_TEXT_ENCODING_THAI42,     TARN_TEXT_ENCODING_PC1253,        TARN_TEXT_ENCODING_PC1254,
      TARN_TEXT_ENCODING_PC1257,     TARN_TEXT_ENCODING_FARSI,         TARN_TEXT_ENCODING_PC1251,
      TARN_TEXT_ENCODING_PC737,      TARN_TEXT_ENCODING_PC775,         TARN_TEXT_ENCODING_THAI14,
      TARN_TEXT_ENCODING_HEBREW_OLD, TARN_TEXT_ENCODING_PC1255,        TARN_TEXT_ENCODING_THAI11,
      TARN_TEXT_ENCODING_THAI18,     TARN_TEXT_ENCODING_PC855,         TARN_TEXT_ENCODING_PC857,
      TARN_TEXT_ENCODING_PC928,      TARN_TEXT_ENCODING_THAI16,        TARN_TEXT_ENCODING_PC1256,
      TARN_TEXT_ENCODING_PC1258,     TARN_TEXT_ENCODING_KHMER,         TARN_TEXT_ENCODING_PC1250,
      TARN_TEXT_ENCODING_TCVN3,      TARN_TEXT_ENCODING_TCVN3_CAPITAL, TARN_TEXT_ENCODING_VISCII,
      TARN_TEXT_ENCODING_PC912,      TARN_TEXT_ENCODING_SHIFT_JIS,     TARN_TEXT_ENCODING_GB2312,
      TARN_TEXT_ENCODING_KS5601,     TARN_TEXT_ENCODING_BIG5,          TARN_TEXT_ENCODING_GB18030,
      TARN_TEXT_ENCODING_UTF8,       TARN_TEXT_ENCODING_UTF16};
  for (int64_t e : kEncodings) EXPECT_EQ(printer_->setTextEncoding(e), TARN_SUCCESS) << e;
  // The display takes those the header names for it.
  std::vector<int64_t> display;
  for (int64_t e : kEncodings) {
    // A negative value means that the display has no such encoding. The filter keeps the order of
    // kEncodings, so the expected list must follow that order too; it holds none of the encodings
    // from 932 up.
    if (TarnControllerVDS::getCodepageValue(e) >= 0) display.push_back(e);
  }
  EXPECT_EQ(display, (std::vector<int64_t>{0,  1,  2,  3,  4,  5,  16, 17, 18, 19, 21, 22, 24, 25, 26,
                                           27, 28, 29, 30, 32, 33, 36, 37, 38, 40, 41, 47, 49, 50, 51}));
}

TEST_F(PrinterOutput, TwoDimensionalSymbolsClampAndMap) {
  openOn("KAVELOR_RP82");
  constexpr uint8_t kQr = 0x31, kPdf417 = 0x30;
  // Model 2 is not a model number here; 204 is. Error correction takes character codes: 49, which
  // is '1', is accepted below, while '4' is refused.
  EXPECT_EQ(printer_->printQRCode("q", 2, 0, 4, '1'), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(printer_->printQRCode("q", 204, 0, 4, '4'), TARN_FAIL_INVALID_PARAMETER);

  settle();
  ASSERT_EQ(printer_->printQRCode("qr", 204, 2, 20, 49), TARN_SUCCESS);
  // The symbol is followed by its alignment again, so the stream ends in ESC a 2. The size check
  // keeps the leading ESC a 2, which also ends in 2, from ending the wait too early.
  ASSERT_TRUE(emu_->waitFor([&] { return printed().size() > 3 && printed().back() == 2; }));
  EXPECT_EQ(symbolSetting(kQr, 0x41), '1');
  // Size 20 is brought down to 8.
  EXPECT_EQ(symbolSetting(kQr, 0x43), 8);
  EXPECT_EQ(symbolSetting(kQr, 0x45), '1');
  const Bytes qr = printed();
  EXPECT_EQ(Bytes(qr.begin(), qr.begin() + 3), (Bytes{0x1B, 0x61, 2}));
  // The alignment is repeated after the mark, as with the one-dimensional barcodes.
  EXPECT_EQ(Bytes(qr.end() - 4, qr.end()), (Bytes{kMark, 0x1B, 0x61, 2}));

  struct Pdf {
    int64_t columns, rows, width, height, ecc;
    int expectColumns, expectRows, expectWidth, expectHeight, expectEcc;
  };
  // Limits seen from both sides: columns -5 and 31 become 0 and 30, widths 0 and 5 become 1 and 4,
  // heights 1 and 9 become 2 and 8, and error levels -1 and 9 become '0' and '8'. Rows differ: 95
  // comes down to 90, but 1 and 2 become 0 instead of rising to 3, the smallest count that is
  // kept.
  const Pdf pdfs[] = {
      {-5, 2, 0, 1, -1, 0, 0, 1, 2, '0'},
      {31, 95, 5, 9, 9, 30, 90, 4, 8, '8'},
      {10, 1, 2, 3, 4, 10, 0, 2, 3, '4'},
      {10, 3, 2, 3, 4, 10, 3, 2, 3, '4'},
  };
  for (const auto& c : pdfs) {
    SCOPED_TRACE(c.rows);
    settle();
    ASSERT_EQ(printer_->printPDF417("pdf", 202, 9, c.columns, c.rows, c.width, c.height, c.ecc), TARN_SUCCESS);
    // Alignment 9 is invalid and adds no trailing ESC a, so here the mark is the last byte of the
    // symbol.
    ASSERT_TRUE(emu_->waitFor([&] { return !printed().empty() && printed().back() == kMark; }));
    EXPECT_EQ(symbolSetting(kPdf417, 0x41), c.expectColumns);
    EXPECT_EQ(symbolSetting(kPdf417, 0x42), c.expectRows);
    EXPECT_EQ(symbolSetting(kPdf417, 0x43), c.expectWidth);
    EXPECT_EQ(symbolSetting(kPdf417, 0x44), c.expectHeight);
    // This function has two arguments, a fixed '0' and then the level as a digit character, so the
    // whole list is compared rather than the first byte.
    EXPECT_EQ(symbolArgs(kPdf417, 0x45), (Bytes{'0', static_cast<uint8_t>(c.expectEcc)}));
    EXPECT_EQ(symbolSetting(kPdf417, 0x46), 1);
  }
  EXPECT_EQ(printer_->printPDF417("pdf", 200, 0, 0, 0, 0, 0, 0), TARN_FAIL_INVALID_PARAMETER);

  // DataMatrix: sizes 2 and 3 only; empty data fail whole.
  EXPECT_EQ(printer_->printDataMatrix("dm", 0, 10), TARN_SUCCESS);
  // A size outside the two accepted ones is not an error: 10 and 1 both still print.
  EXPECT_EQ(printer_->printDataMatrix("dm", 0, 1), TARN_SUCCESS);
  EXPECT_EQ(sentBy([&] { return printer_->printDataMatrix("", 1, 3); }, TARN_FAIL), Bytes{});
}

TEST_F(PrinterOutput, GS1DataBarAndCompositeOnTheirModelsOnly) {
  openOn("KAVELOR_RP82");  // a GS1 DataBar model
  constexpr uint8_t kDataBar = 0x33;
  EXPECT_EQ(printer_->printGS1Databar("0123456789012", 71, 0, 2), TARN_FAIL_INVALID_PARAMETER);
  settle();
  ASSERT_EQ(printer_->printGS1Databar("0123456789012", 134, 9, 20), TARN_SUCCESS);
  ASSERT_TRUE(emu_->waitFor([&] { return !printed().empty() && printed().back() == kMark; }));
  // Size 20 is brought down to 8. Alignment 9 is dropped, which is why the wait above can look for
  // the mark as the last byte.
  EXPECT_EQ(symbolSetting(kDataBar, 0x43), 8);
  const Bytes stored = symbolArgs(kDataBar, 0x50);
  ASSERT_GE(stored.size(), 2u);
  // The second argument byte holds the symbol's letter: 134 must arrive as 'H'.
  EXPECT_EQ(stored[1], 'H');
  // Empty data: nothing at all, not even the alignment.
  EXPECT_EQ(sentBy([&] { return printer_->printGS1Databar("", 133, 1, 2); }, TARN_FAIL), Bytes{});

  // Refused values for the linear part, among them '@', the code just below the accepted 'A'. The
  // check after the loop refuses 'C' for the other part, with a valid linear part beside it.
  for (int64_t symbol : {int64_t{'D'}, int64_t{'L'}, int64_t{'N'}, int64_t{'@'}, INT64_MIN}) {
    EXPECT_EQ(printer_->printCompositeSymbology("a", "b", symbol, 'A', 0, 2), TARN_FAIL_INVALID_PARAMETER);
  }
  EXPECT_EQ(printer_->printCompositeSymbology("a", "b", 'A', 'C', 0, 2), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(sentBy([&] { return printer_->printCompositeSymbology("", "b", 'A', 'A', 1, 9); }, TARN_FAIL), Bytes{});
  // Symbols of the mobile and label printers are not for the fixed receipt family.
  EXPECT_EQ(printer_->printMaxicode("m", '2', 0), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->printGS1DatabarMobile("1", "2", '2', 0, 2, 2, 1, 1), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->printAztec("a", 0, 2, '0', 0), TARN_FAIL_NOT_SUPPORTED);
}

TEST_F(PrinterOutput, SymbolsOutsideTheReceiptFamily) {
  openOn(model_names::rowName("R01"));  // a kiosk printer
  EXPECT_EQ(printer_->printGS1Databar("0123456789012", 134, 0, 2), TARN_FAIL_NOT_SUPPORTED);
  EXPECT_EQ(printer_->printCompositeSymbology("a", "b", 'A', 'A', 0, 2), TARN_FAIL_NOT_SUPPORTED);
  // Unlike on the fixed receipt model, the model check passes here, so the error is about the
  // symbol '6' itself.
  EXPECT_EQ(printer_->printGS1DatabarMobile("1", "2", '6', 0, 2, 2, 1, 1), TARN_FAIL_INVALID_PARAMETER);
  // Alignment 1 is valid, yet nothing is sent for it when the data are empty.
  EXPECT_EQ(sentBy([&] { return printer_->printMaxicode("", '2', 1); }, TARN_FAIL), Bytes{});

  // Aztec: error correction 60 becomes '0', mode 5 becomes 0, size 0 becomes 1.
  settle();
  ASSERT_EQ(printer_->printAztec("aztec", 0, 0, 60, 5), TARN_SUCCESS);
  ASSERT_TRUE(emu_->waitFor([&] { return !printed().empty() && printed().back() == kMark; }));
  EXPECT_EQ(symbolSetting(0x35, 0x41), 1);
  EXPECT_EQ(symbolSetting(0x35, 0x43), 0);
  // Error correction is set under symbol number 0x34, while the other two settings are under 0x35.
  EXPECT_EQ(symbolSetting(0x34, 0x46), '0');
}

// Behind a forwarding printer the receipt printer's bytes go wrapped for its id.
TEST_F(PrinterOutput, ForwardedRouteWrapsEachCall) {
  startForwarding({10});
  // A fatal failure inside a called helper ends only that helper, so the test has to stop itself
  // here before it uses a printer that was not set up.
  ASSERT_FALSE(HasFatalFailure());
  {
    // The probe's answer must come within its one-second wait.
    const test::RealTime real(*speed_);
    ASSERT_EQ(printer_->openService(10), TARN_SUCCESS);
  }
  ASSERT_TRUE(printer_->devCommPort()->getEnableUsbControl());
  ASSERT_EQ(printer_->printText(u"fw"), TARN_SUCCESS);
  // Six bytes: the code page selection for Windows-1252, the two letters and the mark.
  const Bytes text = {0x1B, 0x74, 16, 'f', 'w', kMark};
  EXPECT_TRUE(emu_->waitFor([&] {
    // payloads(10) gives the data with the wrapping already removed, so this shows that the right
    // bytes arrived for id 10 but not how they were framed.
    const auto all = emu_->payloads(10);
    return std::any_of(all.begin(), all.end(), [&](const auto& p) { return p.data == text; });
  }));
  // The header is 08 7E 64, the id 10, then the length in four bytes, low byte first: 6 for the
  // text above. Changing the text means changing this length too.
  const Bytes wrapped = cat({{0x08, 0x7E, 0x64, 10, 6, 0, 0, 0}, text});
  const Bytes all = emu_->receivedBytes();
  // Searches the raw stream rather than comparing it whole, since opening the service has sent
  // bytes of its own before the text.
  EXPECT_NE(std::search(all.begin(), all.end(), wrapped.begin(), wrapped.end()), all.end());
}

}  // namespace
}  // namespace tarn
