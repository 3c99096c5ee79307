/*
 * Checks the receipt command builder KvlCommandPOS by comparing the exact bytes it appends and the
 * error text it leaves. The first four tests pass tables to runBuilderRows, where a row holds a
 * label, a model name, a call, the expected bytes and the expected message, with nullptr for no
 * message. The security code tests drive builders by hand, because their results depend on state
 * that lasts between calls: page mode, the last message, and the sequence source, which is set on
 * the class and so shared by builders. The last test covers the model properties that a builder's
 * device object reports.
 */
#include <gtest/gtest.h>

#include <limits>

#include "PosPrinterDeviceObject.h"
#include "ReceiptFixtures.h"

namespace tarn {
namespace {

using namespace tarn::testing;
// Zero line feeds is a valid call that adds nothing, while a count too large to allocate is
// refused with a message; both rows expect empty bytes, so the message column is what separates
// them. The label language rows show that an unrecognised model gets the command and only a
// recognised model outside the supported set is refused.
TEST(ReceiptBasicCommands, BytesAndRefusals) {
  const std::string u = unknownModel();
  runBuilderRows({
      {"initialize", u, [](auto& b) { return b.addInitialize(); }, {0x1B, 0x40}, nullptr},
      {"line feed", u, [](auto& b) { return b.addLineFeed(); }, {0x0A}, nullptr},
      {"3 line feeds", u, [](auto& b) { return b.addLineFeed(3); }, {0x0A, 0x0A, 0x0A}, nullptr},
      {"0 line feeds", u, [](auto& b) { return b.addLineFeed(0); }, {}, nullptr},
      {"line feeds beyond memory",
       u,
       [](auto& b) { return b.addLineFeed(std::numeric_limits<uint64_t>::max()); },
       {},
       "cmd Allocation fail"},
      {"right space 255", u, [](auto& b) { return b.addSetCharacterRightSpace(255); }, {0x1B, 0x20, 0xFF}, nullptr},
      {"right space 256",
       u,
       [](auto& b) { return b.addSetCharacterRightSpace(256); },
       {},
       "The space value range is from 0 to 255"},
      {"line space 24", u, [](auto& b) { return b.addSetLineSpace(24); }, {0x1B, 0x33, 24}, nullptr},
      {"line space 300",
       u,
       [](auto& b) { return b.addSetLineSpace(300); },
       {},
       "The space value range is from 0 to 255"},
      {"change to label language on the Lark model",
       larkModel(),
       [](auto& b) { return b.addChangeKLAN(); },
       {0x1B, 0x19, 0x19, 0x50, 0x00},
       nullptr},
      {"change to label language, unknown model",
       u,
       [](auto& b) { return b.addChangeKLAN(); },
       {0x1B, 0x19, 0x19, 0x50, 0x00},
       nullptr},
      {"change to label language, other known model",
       thermalModel(),
       [](auto& b) { return b.addChangeKLAN(); },
       {},
       "Not support device."},
  });
}

// The number of arguments picks the command: none gives 1B 69, two are cut type and feed, three
// are cut type, cutter and feed. Cut type 0 sends no feed, so an out-of-range 300 passes there,
// while type 1 refuses 256.
TEST(ReceiptBasicCommands, Cuts) {
  const std::string u = unknownModel();
  // On the plain-cut family the cutter argument is dropped and the two-argument form is sent: (1,
  // 1, 7) becomes 1D 56 41 07 there, but 08 56 42 07 on a wide-line thermal model. The expected
  // cuts hold no recognition sequence; the ReceiptSecurityCode tests check how one is added.
  runBuilderRows({
      {"cut", u, [](auto& b) { return b.addCutPaper(); }, {0x1B, 0x69}, nullptr},
      {"cut on a mobile model", mobileModel(), [](auto& b) { return b.addCutPaper(); }, {}, "Not support device."},
      {"feed cut 1/255", u, [](auto& b) { return b.addCutPaper(1, 255); }, {0x1D, 0x56, 0x41, 0xFF}, nullptr},
      {"feed cut 1/256",
       u,
       [](auto& b) { return b.addCutPaper(1, 256); },
       {},
       "The feedLine value range is from 0 to 255"},
      {"feed cut 0/300 ignores the feed",
       u,
       [](auto& b) { return b.addCutPaper(0, 300); },
       {0x1D, 0x56, 0x00},
       nullptr},
      {"feed cut type 2", u, [](auto& b) { return b.addCutPaper(2, 0); }, {}, "Invalid cutType value."},
      {"feed cut type -1", u, [](auto& b) { return b.addCutPaper(-1, 0); }, {}, "Invalid cutType value."},
      {"feed cut on a mobile model",
       mobileModel(),
       [](auto& b) { return b.addCutPaper(0, 0); },
       {},
       "Not support device."},
      {"cutter A", u, [](auto& b) { return b.addCutPaper(1, 0, 5); }, {0x08, 0x56, 0x41, 5}, nullptr},
      {"cutter B", u, [](auto& b) { return b.addCutPaper(1, 1, 5); }, {0x08, 0x56, 0x42, 5}, nullptr},
      {"cutter 0", u, [](auto& b) { return b.addCutPaper(0, 0, 5); }, {0x08, 0x56, 0x30}, nullptr},
      {"cutter 1", u, [](auto& b) { return b.addCutPaper(0, 1, 5); }, {0x08, 0x56, 0x31}, nullptr},
      {"cutter type 2", u, [](auto& b) { return b.addCutPaper(0, 2, 0); }, {}, "Invalid cutterType value."},
      {"cutter feed 256",
       u,
       [](auto& b) { return b.addCutPaper(1, 0, 256); },
       {},
       "The feedLine value range is from 0 to 255"},
      {"cutter on the plain-cut family",
       plainCutModel(),
       [](auto& b) { return b.addCutPaper(1, 1, 7); },
       {0x1D, 0x56, 0x41, 7},
       nullptr},
      {"no cutter choice on the plain-cut family",
       plainCutModel(),
       [](auto& b) { return b.addCutPaper(0, 1, 7); },
       {0x1D, 0x56, 0x00},
       nullptr},
      {"cutter on a wide-line thermal model",
       model_names::rowName("R33"),
       [](auto& b) { return b.addCutPaper(1, 1, 7); },
       {0x08, 0x56, 0x42, 7},
       nullptr},
      {"cutter on a mobile model",
       mobileModel(),
       [](auto& b) { return b.addCutPaper(0, 0, 0); },
       {},
       "Not support device."},
  });
}

// Coordinates go out as 16 bits, low byte first, so a box width limit of 832 (0x0340) is sent as
// 40 03. Whether y is doubled depends on the model unless the call passes a flag: mobile models
// double it, known thermal and unknown ones do not. For example, y 300 on a mobile model becomes
// 600, or 0x0258, sent as 58 02.
TEST(ReceiptBasicCommands, PageMode) {
  const std::string u = unknownModel();
  const std::string m = mobileModel();
  // Doubling halves the accepted range: 32767 becomes 65534 (FE FF) and still fits, 32768 does
  // not, and the message then names 32767 as the limit. In a print area only the y position is
  // doubled, not the height, so (1, 2, 3, 4) sends y as 4 and height still as 4. Width and height
  // start at 1, positions at 0.
  runBuilderRows({
      {"direction 0x30", u, [](auto& b) { return b.addPageModeDirection(0x30); }, {0x1B, 0x54, 0x30}, nullptr},
      {"direction 0x00", u, [](auto& b) { return b.addPageModeDirection(0x00); }, {}, "Invalid direction value."},
      {"direction 0x34", u, [](auto& b) { return b.addPageModeDirection(0x34); }, {}, "Invalid direction value."},
      {"cancel", u, [](auto& b) { return b.addPageModeCancel(); }, {0x18}, nullptr},
      {"standard mode", u, [](auto& b) { return b.addStandardModeIn(); }, {0x1B, 0x53}, nullptr},
      {"position x",
       u,
       [](auto& b) { return b.addPageModePositionWithPosX(65535); },
       {0x1B, 0x24, 0xFF, 0xFF},
       nullptr},
      {"position x -1",
       u,
       [](auto& b) { return b.addPageModePositionWithPosX(-1); },
       {},
       "The x value range is from 0 to 65535"},
      {"position 10/20 adjusted",
       u,
       [](auto& b) { return b.addPageModePositionWithPosX(10, 20, true); },
       {0x1B, 0x24, 0x0A, 0x00, 0x1D, 0x24, 0x28, 0x00},
       nullptr},
      {"position y unscaled on a known thermal model",
       thermalModel(),
       [](auto& b) { return b.addPageModePositionWithPosY(20); },
       {0x1D, 0x24, 20, 0},
       nullptr},
      {"position y unscaled on an unknown model",
       u,
       [](auto& b) { return b.addPageModePositionWithPosY(20); },
       {0x1D, 0x24, 20, 0},
       nullptr},
      {"position y doubled on a mobile model",
       m,
       [](auto& b) { return b.addPageModePositionWithPosX(1, 300); },
       {0x1B, 0x24, 1, 0, 0x1D, 0x24, 0x58, 0x02},
       nullptr},
      {"position y 65536",
       u,
       [](auto& b) { return b.addPageModePositionWithPosY(65536, false); },
       {},
       "The y value range is from 0 to 65535"},
      {"position x checked before y",
       u,
       [](auto& b) { return b.addPageModePositionWithPosX(70000, 70000, false); },
       {},
       "The x value range is from 0 to 65535"},
      // A doubled y that no longer fits 16 bits is refused, not cut.
      {"doubled position y 32768",
       u,
       [](auto& b) { return b.addPageModePositionWithPosY(32768, true); },
       {},
       "The y value range is from 0 to 32767"},
      {"doubled position y 32767",
       u,
       [](auto& b) { return b.addPageModePositionWithPosY(32767, true); },
       {0x1D, 0x24, 0xFE, 0xFF},
       nullptr},
      {"print area",
       u,
       [](auto& b) { return b.addPageModePrintAreaWithPosX(1, 2, 3, 4); },
       {0x1B, 0x57, 1, 0, 2, 0, 3, 0, 4, 0},
       nullptr},
      {"print area on a mobile model doubles y",
       m,
       [](auto& b) { return b.addPageModePrintAreaWithPosX(1, 2, 3, 4); },
       {0x1B, 0x57, 1, 0, 4, 0, 3, 0, 4, 0},
       nullptr},
      {"print area width 0",
       u,
       [](auto& b) { return b.addPageModePrintAreaWithPosX(0, 0, 0, 1); },
       {},
       "The Width value range is from 1 to 65535"},
      {"print area height 65536",
       u,
       [](auto& b) { return b.addPageModePrintAreaWithPosX(0, 0, 1, 65536); },
       {},
       "The Height value range is from 1 to 65535"},
      {"print area y -1",
       u,
       [](auto& b) { return b.addPageModePrintAreaWithPosX(0, -1, 1, 1); },
       {},
       "The y value range is from 0 to 65535"},
      {"print area doubled y 40000",
       u,
       [](auto& b) { return b.addPageModePrintAreaWithPosX(0, 40000, 1, 1, true); },
       {},
       "The y value range is from 0 to 32767"},
      {"box",
       u,
       [](auto& b) { return b.addPageModeDrawBox(832, 65535, 0, 0, 16); },
       {0x1C, 0x44, 0x42, 0x4F, 0x58, 0x40, 0x03, 0xFF, 0xFF, 0, 0, 0, 0, 0x10},
       nullptr},
      {"line",
       u,
       [](auto& b) { return b.addPageModeDrawLine(1, 2, 3, 4, 5); },
       {0x1C, 0x44, 0x4C, 0x49, 0x4E, 0x45, 1, 0, 2, 0, 3, 0, 4, 0, 5},
       nullptr},
      {"box start x 833",
       u,
       [](auto& b) { return b.addPageModeDrawBox(833, 0, 0, 0, 0); },
       {},
       "The startPosX value range is from 0 to 832"},
      {"box end x 833",
       u,
       [](auto& b) { return b.addPageModeDrawBox(0, 0, 833, 0, 0); },
       {},
       "The endPosX range is from 0 to 832"},
      {"line start y 65536",
       u,
       [](auto& b) { return b.addPageModeDrawLine(0, 65536, 0, 0, 0); },
       {},
       "The startPosY range is from 0 to 65535"},
      {"line end y 65536",
       u,
       [](auto& b) { return b.addPageModeDrawLine(0, 0, 0, 65536, 0); },
       {},
       "The endPosY value range is from 0 to 65535"},
      {"box thickness 17",
       u,
       [](auto& b) { return b.addPageModeDrawBox(0, 0, 0, 0, 17); },
       {},
       "The thickness value range is from 0 to 16"},
  });
}

TEST(ReceiptBasicCommands, Sound) {
  // The download lambdas capture this by reference, so it has to outlive the runBuilderRows call.
  const Bytes data{1, 2};
  // Both download forms put a four-byte length, low byte first, before the data, so two bytes give
  // 02 00 00 00. The Lark form also carries the type, here 1, ahead of the length. Being able to
  // download does not imply being able to test: the Lark model refuses the test with its own text,
  // "Not Support". On an unknown model test type 3 is sent as 4.
  runBuilderRows({
      {"download on the Lark model uses the Lark form",
       larkModel(),
       [&](auto& b) { return b.addDownloadSoundWithType(1, data); },
       {0x1B, 0x1B, 0x1C, 0x53, 0x50, 1, 2, 0, 0, 0, 1, 2},
       nullptr},
      {"download on an unknown model",
       unknownModel(),
       [&](auto& b) { return b.addDownloadSoundWithType(0, data); },
       {0x08, 0x33, 0x4D, 0x50, 0x47, 0x41, 2, 0, 0, 0, 1, 2},
       nullptr},
      {"download on a model without sound",
       thermalModel(),
       [&](auto& b) { return b.addDownloadSoundWithType(0, data); },
       {},
       "Not support device."},
      {"file URL download on a model without sound",
       thermalModel(),
       [&](auto& b) { return b.addDownloadSoundWithTypeUrl(0, "file:///dev/null"); },
       {},
       "Not support device."},
      {"test on a model without sound",
       thermalModel(),
       [](auto& b) { return b.addTestSoundWithType(0); },
       {},
       "Not support device."},
      {"test on the Lark model", larkModel(), [](auto& b) { return b.addTestSoundWithType(0); }, {}, "Not Support"},
      {"test on an unknown model",
       unknownModel(),
       [](auto& b) { return b.addTestSoundWithType(3); },
       {0x08, 0x39, 0x61, 4},
       nullptr},
  });
}

// The recognition sequence: which form, when it is left out, and the messages.
TEST(ReceiptSecurityCode, FormsAndPageMode) {
  // While this is in scope the sequence is a fixed 'L','L' or 'S', which lets the buffers below be
  // compared byte for byte.
  ScopedFixedSecurityCode fixed;
  KvlCommandPOS thermal(thermalModel());
  EXPECT_TRUE(thermal.addCutPaper(0, 0));
  EXPECT_EQ(thermal.getBuffer(), (Bytes{0x1D, 0x56, 0x00, 'L', 'L'}));

  // The model decides the form: the impact model gets 'S' after its cut where the thermal one got
  // 'L','L'.
  KvlCommandPOS impact(impactModel());
  EXPECT_TRUE(impact.addCutPaper());
  EXPECT_EQ(impact.getBuffer(), (Bytes{0x1B, 0x69, 'S'}));

  // A page-mode job carries the sequence at its start and end only.
  KvlCommandPOS job;
  // The final buffer reads as 'L','L' and 1B 4C on entry, 1B 69 for the cut, then 0C and 'L','L'
  // on exit. The cut adds no sequence of its own because page mode is on.
  EXPECT_TRUE(job.addPageModeIn());
  EXPECT_TRUE(job.inPageMode());
  EXPECT_TRUE(job.addCutPaper());
  // Asking for the sequence inside page mode returns true yet appends nothing, so the return value
  // alone does not tell a caller that it was skipped; the message does. The next successful
  // command clears that message.
  EXPECT_TRUE(job.addSecurityCode());
  EXPECT_EQ(job.lastErrorMsg(), "Not supper in PageMode");
  EXPECT_TRUE(job.addPageModeOut());
  EXPECT_FALSE(job.lastErrorMsg());
  EXPECT_FALSE(job.inPageMode());
  EXPECT_EQ(job.getBuffer(), (Bytes{'L', 'L', 0x1B, 0x4C, 0x1B, 0x69, 0x0C, 'L', 'L'}));

  // The third constructor argument turns the sequence off. An explicit request then still returns
  // true and only leaves a message, and a cut is sent bare.
  KvlCommandPOS off(unknownModel(), 0, false);
  EXPECT_TRUE(off.addSecurityCode());
  EXPECT_EQ(off.lastErrorMsg(), "Not use SecurityCode");
  EXPECT_TRUE(off.addCutPaper());
  EXPECT_FALSE(off.lastErrorMsg());
  EXPECT_EQ(off.getBuffer(), (Bytes{0x1B, 0x69}));

  // addInitialize leaves page mode.
  KvlCommandPOS reset;
  // A page mode flag left on after a reset would make later cuts go out without their sequence, as
  // in the job above.
  reset.setInPageMode(true);
  reset.addInitialize();
  EXPECT_FALSE(reset.inPageMode());
}

// Throws from both forms, so a builder fails whichever one its model calls for.
class FailingSecurityCode : public KvlSecurityCodeSource {
 public:
  KvlBytes shortForm() override { throw std::bad_alloc(); }
  KvlBytes longForm() override { throw std::bad_alloc(); }
};

TEST(ReceiptSecurityCode, AllocationFailureAppendsNothing) {
  // The source is shared by builders, so it stays in force until it is replaced. The checks below
  // are EXPECT, not ASSERT, so that a failed one does not return before the reset on the last
  // line.
  KvlCommandPOS::setSecurityCodeSource(std::make_shared<FailingSecurityCode>());
  KvlCommandPOS builder;
  // A marker byte already in the buffer shows that a failed command neither leaves a partial
  // command behind nor wipes earlier content.
  builder.appendByte(0xEE);
  EXPECT_FALSE(builder.addCutPaper(1, 3));
  EXPECT_EQ(builder.lastErrorMsg(), "cmd Allocation fail");
  EXPECT_FALSE(builder.addPageModeIn());
  // The mode must change only once the bytes are in; otherwise the builder would believe it is in
  // a page mode the printer never received.
  EXPECT_FALSE(builder.inPageMode());
  EXPECT_FALSE(builder.addPrintText(u"abc"));
  EXPECT_EQ(builder.getBuffer(), Bytes{0xEE});
  // Drops the failing source so that tests run later in the same process do not pick it up.
  KvlCommandPOS::setSecurityCodeSource(nullptr);
}

// Asks one source for both forms twenty times, so the layout has to hold on repeated calls and not
// just the first. The ASSERT size checks come before the indexing they protect, since reading past
// a short result would be undefined behaviour.
TEST(ReceiptSecurityCode, DefaultFormsCarryTheirCheck) {
  const auto source = kvlDefaultSecurityCodeSource();
  for (int i = 0; i < 20; ++i) {
    const KvlBytes shortForm = source->shortForm();
    ASSERT_EQ(shortForm.size(), 5u);
    EXPECT_EQ(Bytes(shortForm.begin(), shortForm.begin() + 3), (Bytes{0x08, 0x53, 0x43}));
    // The last byte is the fourth XOR 0xA5: a fourth byte of 0x10 needs a check of 0xB5.
    EXPECT_EQ(shortForm[4], shortForm[3] ^ 0xA5);

    const KvlBytes longForm = source->longForm();
    ASSERT_GE(longForm.size(), 5u);
    // Byte 3 holds the payload length n. Three leading bytes, the length, n payload bytes and one
    // check byte make n + 5 in total, so 9 to 17 bytes.
    const size_t n = longForm[3];
    EXPECT_GE(n, 4u);
    EXPECT_LE(n, 12u);
    ASSERT_EQ(longForm.size(), n + 5);
    // The check starts at 0xA5 and takes in the payload only, not the leading bytes or the length.
    // A payload of 1, 2, 3, 4 XORs to 4, giving 0xA1.
    uint8_t check = 0xA5;
    for (size_t k = 0; k < n; ++k) check ^= longForm[4 + k];
    EXPECT_EQ(longForm.back(), check);
  }
}

TEST(ReceiptModel, DeviceObjectFromTheCatalogue) {
  // With no model the object reports defaults rather than zeros for most properties, and font
  // download counts as supported.
  const PosPrinterDeviceObject none;
  EXPECT_FALSE(none.isSupportModel());
  EXPECT_FALSE(none.modelName());
  EXPECT_EQ(none.deviceType(), 1);
  EXPECT_EQ(none.dpi(), 180u);
  EXPECT_EQ(none.maxWidth(), 0u);
  EXPECT_EQ(none.maxQrCodeSize(), 8u);
  EXPECT_EQ(none.refDataMatrixCN(), 0x33);
  EXPECT_TRUE(none.supportDownloadFont());

  // A name missing from the catalogue is not kept, and the ext type passed with it is dropped too.
  // Setting the ext type afterwards does work, even though the model is still unknown.
  PosPrinterDeviceObject unknown(unknownModel(), std::string("ext"));
  EXPECT_FALSE(unknown.extType());
  EXPECT_FALSE(unknown.modelName());
  unknown.setExtType(std::string("x"));
  EXPECT_EQ(unknown.extType(), "x");

  // R02: DPI 203, width 576, DataMatrix 61, sound yes, font no.
  const PosPrinterDeviceObject lark(larkModel(), std::string("ext"));
  EXPECT_TRUE(lark.isSupportModel());
  EXPECT_EQ(lark.modelName(), larkModel());
  EXPECT_EQ(lark.extType(), "ext");
  EXPECT_EQ(lark.dpi(), 203u);
  EXPECT_EQ(lark.maxWidth(), 576u);
  EXPECT_EQ(lark.refDataMatrixCN(), 61);
  EXPECT_TRUE(lark.supportDownloadSound());
  EXPECT_FALSE(lark.supportDownloadFont());

  // R45: mobile, tear-off 640, MSR, no DataMatrix value (default kept).
  const PosPrinterDeviceObject mobile(mobileModel());
  EXPECT_EQ(mobile.deviceType(), 5);
  EXPECT_EQ(mobile.maxTearOffPosition(), 640);
  EXPECT_TRUE(mobile.supportMSR());
  // A catalogue entry without a value must leave the default in place, not overwrite it with zero.
  EXPECT_EQ(mobile.refDataMatrixCN(), 0x33);

  KvlCommandPOS builder;
  EXPECT_TRUE(builder.setDeviceInformationWithModelName(impactModel()));
  EXPECT_EQ(builder.getDevice().deviceType(), 9);
  // A failed lookup returns false but still replaces the device: the impact model set just before
  // is gone. Callers cannot count on the earlier model surviving.
  EXPECT_FALSE(builder.setDeviceInformationWithModelName(unknownModel()));
  EXPECT_FALSE(builder.getDevice().isSupportModel());
}

}  // namespace
}  // namespace tarn
