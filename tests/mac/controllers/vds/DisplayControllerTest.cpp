// The customer display controller end to end: the emulated hub on loopback
// with a display at id 110, and a bare display reached directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <utility>
#include <unistd.h>

#include "SparseFile.h"
#include "CatalogueModelNames.h"
#include "HttpGet.h"
#include "KvlCommandVDS.h"
#include "Picture.h"
#include "TarnControllerVDS.h"
#include "mac/comm/PortTestSupport.h"
#include "mac/controllers/ControllerTestSupport.h"
#include "tarn/emulator/Emulator.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::hex;

constexpr uint8_t kDisplayId = 110;
const Bytes kModelRequest = {0x1D, 0x49, 0x43};
const Bytes kModelRequests = hex("1D4943 18 0C 1B284943 18 0C");

std::string imageModel() { return model_names::rowName("D3"); }  // 160 x 32 dots
std::string textModel() { return model_names::rowName("D1"); }

Bytes concat(const std::vector<emu::Payload>& payloads) {
  Bytes out;
  for (const auto& p : payloads) out.insert(out.end(), p.data.begin(), p.data.end());
  return out;
}

// A black picture as PNG file bytes.
Bytes blackPng(uint32_t w, uint32_t h) {
  const size_t row = (w + 7) / 8;
  const Bytes rows(row * h, 0x00);
  return *platform::encodeOneBitPng(rows.data(), w, h, row);
}

platform::PictureRef blackPicture(uint32_t w, uint32_t h) { return platform::Picture::fromData(blackPng(w, h)); }

// The rows of a black picture: whole bytes, the dots past the width clear.
Bytes rowRaster(uint32_t w, uint32_t h) {
  Bytes row((w + 7) / 8, 0xFF);
  if (w % 8 != 0) row.back() = static_cast<uint8_t>(0xFF << (8 - w % 8));
  Bytes out;
  for (uint32_t i = 0; i < h; ++i) out.insert(out.end(), row.begin(), row.end());
  return out;
}

class DisplayOnHub : public ::testing::Test {
 protected:
  // Without the emulated display, only the answers a test registers come back.
  virtual bool emulatedDisplay() const { return true; }

  void SetUp() override {
    emu::Options options;
    options.attached = {kDisplayId};
    options.customerDisplay = emulatedDisplay();
    options.displayModel = imageModel();
    emulator_ = std::make_unique<emu::Emulator>(options);
    emulator_->start();
    ASSERT_EQ(display_.selectInterface(TARN_INTERFACE_WIRED_LAN, emulator_->address()), TARN_SUCCESS);
  }
  void TearDown() override { display_.closeService(1); }

  // Opens, and waits for the model-name request that the open sends.
  void open() {
    // The longest open time-out: slow builds (sanitizers) answer late.
    ASSERT_EQ(display_.setTimeout(10), TARN_SUCCESS);
    {
      // The display's answers must come within the open's waits: at real
      // time, however busy the machine.
      const test::RealTime real(*speed_);
      ASSERT_EQ(display_.openService(), TARN_SUCCESS);
    }
    ASSERT_TRUE(emulator_->waitFor([&] { return !emulator_->payloads(kDisplayId).empty(); }));
    emulator_->clearRecords();
  }

  // Opens with the display's model name already known.
  void openKnowing(const std::string& model) {
    if (model != imageModel()) emulator_->answerQuery(kDisplayId, kModelRequest, model);
    open();
    const test::RealTime real(*speed_);
    ASSERT_EQ(display_.getModelName(nullptr, 3), TARN_SUCCESS);
    ASSERT_EQ(display_.modelName(), model);
    emulator_->clearRecords();
  }

  // What the display received from `call`, which must answer `result`.
  Bytes sent(const std::function<int64_t()>& call, int64_t result = TARN_SUCCESS) {
    emulator_->clearRecords();
    EXPECT_EQ(call(), result);
    // Every write ends with the hub's page finish.
    emulator_->waitFor(
        [&] {
          for (const auto& command : emulator_->hubCommands())
            if (command.opcode == 0x71) return true;
          return false;
        },
        std::chrono::milliseconds(result == TARN_SUCCESS ? 2000 : 50));
    return concat(emulator_->payloads(kDisplayId));
  }

  // Real time: the display's answers must never race a wait the clock has
  // shrunk on a busy machine. A test that waits out a silent display speeds
  // the clock up around that wait only.
  std::shared_ptr<test::ScaledClock> speed_ = std::make_shared<test::ScaledClock>(1);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> emulator_;
  TarnControllerVDS display_;
};

TEST_F(DisplayOnHub, OpenSendsTheModelRequestAndItsAnswerIsNoData) {
  test::DataEvents events;
  EXPECT_EQ(display_.textEncoding(), 16);
  ASSERT_EQ(display_.setTimeout(10), TARN_SUCCESS);
  ASSERT_EQ(display_.openService(), TARN_SUCCESS);
  EXPECT_EQ(display_.getDeviceId(), kDisplayId);
  EXPECT_EQ(display_.modelName(), "");
  EXPECT_EQ(display_.textEncoding(), 16);
  ASSERT_TRUE(emulator_->waitFor([&] { return !emulator_->payloads(kDisplayId).empty(); }));
  EXPECT_EQ(emulator_->payloads(kDisplayId)[0].data, kModelRequests);

  // Nobody waits for the open's answer, but it is still the display's
  // answer: the next request's answer comes after it, and neither is data.
  std::string told;
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(display_.getModelName([&](const std::string& name) { told = name; }, 3), TARN_SUCCESS);
  }
  EXPECT_EQ(told, imageModel());
  EXPECT_EQ(display_.modelName(), imageModel());
  EXPECT_EQ(events.count(), 0u);
}

class RepliesOnHub : public DisplayOnHub {
 protected:
  bool emulatedDisplay() const override { return false; }

  // The public reader on a thread of its own, returned once its wait holds
  // the display's data back; gives its result and the text it was told.
  std::future<std::pair<int64_t, std::string>> readInBackground(double timeout) {
    auto reader = std::async(std::launch::async, [this, timeout] {
      std::string told;
      const int64_t result = display_.getGSIResultString(timeout, [&](const std::string& text) { told = text; });
      return std::make_pair(result, told);
    });
    EXPECT_TRUE(test::eventually([&] { return display_.devCommPort()->isInternalCommunication(kDisplayId); }));
    return reader;
  }

  static Bytes delivered(test::DataEvents& events) {
    Bytes all;
    for (const auto& e : events.events()) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
  }
};

// The answer the reader waits for is its own and no data; the display's
// other bytes reach the application in the order it sent them, those that
// came while the reader waited once it has its answer.
TEST_F(RepliesOnHub, TheReadersAnswerIsNoDataAndTheRestKeepsItsOrder) {
  test::DataEvents events;
  open();
  emulator_->pushData(kDisplayId, hex("30"));
  ASSERT_TRUE(test::eventually([&] { return events.count() == 1; }));
  const test::RealTime real(*speed_);
  auto reader = readInBackground(10);
  emulator_->pushData(kDisplayId, hex("31 5F414243 00 32"));
  EXPECT_EQ(reader.get(), std::make_pair(TARN_SUCCESS, std::string("ABC")));
  {
    // A reader that gives up lets go of what it kept back.
    const test::ClockSpeed fast(*speed_, 20);
    auto vain = readInBackground(20);
    emulator_->pushData(kDisplayId, hex("33"));
    EXPECT_EQ(vain.get().first, TARN_FAIL);
  }
  emulator_->pushData(kDisplayId, hex("34"));
  EXPECT_TRUE(test::eventually([&] { return delivered(events) == hex("3031323334"); }))
      << test::hexText(delivered(events));
}

// An answer that comes after its reader gave up is nobody's: neither data
// nor the next reader's answer.
TEST_F(RepliesOnHub, AnAnswerAfterItsReaderGaveUpIsNotTheNextReaders) {
  test::DataEvents events;
  // The open's own request answered: only the readers' answers are owed.
  openKnowing(textModel());
  const auto give_up = [&] {
    const test::ClockSpeed fast(*speed_, 20);
    EXPECT_EQ(display_.getGSIResultString(1, nullptr), TARN_FAIL);
  };
  give_up();
  // The display's own byte behind the late answer shows it was received.
  emulator_->pushData(kDisplayId, hex("5F 4F4C44 00 30"));
  ASSERT_TRUE(test::eventually([&] { return events.count() == 1; }));
  EXPECT_EQ(delivered(events), hex("30"));
  {
    const test::RealTime real(*speed_);
    auto reader = readInBackground(10);
    emulator_->pushData(kDisplayId, hex("5F 4E4557 00"));
    EXPECT_EQ(reader.get(), std::make_pair(TARN_SUCCESS, std::string("NEW")));
  }

  // The application's own flag keeps both answers in the response buffer
  // before the next reader asks: it still reads its own.
  const auto port = display_.devCommPort();
  port->setInternalCommunication(true);
  give_up();
  emulator_->pushData(kDisplayId, hex("5F 4F4C44 00"));
  ASSERT_TRUE(test::eventually([&] { return display_.dataQueue().size() == 5; }));
  emulator_->pushData(kDisplayId, hex("5F 4E4557 00 5859"));
  ASSERT_TRUE(test::eventually([&] { return display_.dataQueue().size() == 12; }));
  std::string told;
  EXPECT_EQ(display_.getGSIResultString(1, [&](const std::string& text) { told = text; }), TARN_SUCCESS);
  EXPECT_EQ(told, "NEW");
  EXPECT_EQ(display_.dataQueue(), hex("5859"));
  port->setInternalCommunication(false);
  EXPECT_EQ(delivered(events), hex("30"));
}

// The display never answered the open's model request; the application
// asks again with its own flag up, and the answer comes before its reader
// asks: the answer is the reader's, not the open's owed one.
TEST_F(RepliesOnHub, ApplicationsAnswerBeforeItsReaderAsksIsItsOwn) {
  test::DataEvents events;
  open();
  const auto port = display_.devCommPort();
  port->setInternalCommunication(true);
  ASSERT_EQ(display_.directIO(kModelRequest), TARN_SUCCESS);
  emulator_->pushData(kDisplayId, hex("5F 4E4557 00"));
  ASSERT_TRUE(test::eventually([&] { return display_.dataQueue().size() == 5; }));
  std::string told;
  EXPECT_EQ(display_.getGSIResultString(1, [&](const std::string& text) { told = text; }), TARN_SUCCESS);
  EXPECT_EQ(told, "NEW");
  port->setInternalCommunication(false);
  EXPECT_EQ(events.count(), 0u);
}

// A reader given a minute ends as the link ends, with its failure code.
TEST_F(RepliesOnHub, ALostLinkEndsAWaitingReaderAtOnce) {
  open();
  const test::RealTime real(*speed_);
  const auto start = platform::steadyNow();
  auto reader = readInBackground(60);
  emulator_->disconnect();
  EXPECT_EQ(reader.get().first, TARN_FAIL);
  EXPECT_LT(test::seconds(start, platform::steadyNow()), 30.0);
}

// The open's model request is still the display's to answer: an answer that
// comes after the open is taken silently, and the next request gets its own.
TEST_F(RepliesOnHub, TheOpensLateAnswerIsNoData) {
  test::DataEvents events;
  open();
  emulator_->pushData(kDisplayId, hex("5F 414243 00"));
  emulator_->answerRaw(kDisplayId, kModelRequest, hex("5F 444546 00"));
  std::string told;
  {
    const test::RealTime real(*speed_);
    EXPECT_EQ(display_.getModelName([&](const std::string& name) { told = name; }, 3), TARN_SUCCESS);
  }
  EXPECT_EQ(told, "DEF");
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(RepliesOnHub, ModelNameReaderCutsItsAnswerOut) {
  open();
  struct Case {
    Bytes reply;
    int64_t result;
    std::string name;
    Bytes left;
  };
  const std::vector<Case> cases = {
      {hex("01 5F 414243 00 5859"), TARN_SUCCESS, "ABC", hex("5859")},
      {hex("5F 00 414243 00"), TARN_FAIL, "", hex("414243 00")},  // "_" 00 is the answer: no name
      {hex("5F FF 00"), TARN_FAIL, "", {}},                       // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::hexText(c.reply));
    emulator_->answerRaw(kDisplayId, kModelRequest, c.reply);
    std::string told = "none";
    // An answer that is read must come within the wait: at real time.
    std::optional<test::RealTime> real;
    if (c.result == TARN_SUCCESS) real.emplace(*speed_);
    EXPECT_EQ(display_.getModelName([&](const std::string& name) { told = name; }, 3), c.result);
    EXPECT_EQ(told, c.result == TARN_SUCCESS ? c.name : "none");
    EXPECT_EQ(display_.dataQueue(), c.left);
  }

  // "_" without its end: the whole time-out, then the buffer as it was.
  emulator_->answerRaw(kDisplayId, kModelRequest, hex("5F41"));
  {
    const test::ClockSpeed fast(*speed_, 20);
    const auto start = platform::steadyNow();
    EXPECT_EQ(display_.getModelName(nullptr, 2), TARN_FAIL);
    EXPECT_GE(test::seconds(start, platform::steadyNow()), 2.0);
  }
  EXPECT_EQ(display_.dataQueue(), hex("5F41"));
  // A negative time-out waits one second; more than 60 is cut to 60.
  const auto negative = platform::steadyNow();
  EXPECT_EQ(display_.getGSIResultString(-5, nullptr), TARN_FAIL);
  EXPECT_NEAR(test::seconds(negative, platform::steadyNow()), 1.0, 0.5);
  // Time-out 0 does not even look; no number is no wait either.
  emulator_->answerRaw(kDisplayId, kModelRequest, hex("5F4100"));
  EXPECT_EQ(display_.getModelName(nullptr, 0), TARN_FAIL);
  EXPECT_EQ(display_.getGSIResultString(std::nan(""), nullptr), TARN_FAIL);
}

TEST_F(DisplayOnHub, CodePagesAndCharacterSets) {
  EXPECT_EQ(display_.setCharacterset(22), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(display_.setTextEncoding(16), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(display_.setInternationalCharacterset(1), TARN_FAIL_NO_OPEN);
  open();

  EXPECT_EQ(sent([&] { return display_.setCharacterset(22); }), hex("1B74 1B"));
  EXPECT_EQ(display_.textEncoding(), 22);
  EXPECT_EQ(sent([&] { return display_.setCharacterset(20); }, TARN_FAIL_INVALID_CODEPAGE), Bytes{});
  EXPECT_EQ(sent([&] { return display_.setInternationalCharacterset(15); }), hex("1B52 0F"));
  EXPECT_EQ(display_.setInternationalCharacterset(16), TARN_FAIL_INVALID_INTERNATIONAL_CHARSET);
  EXPECT_EQ(display_.setInternationalCharacterset(-1), TARN_FAIL_INVALID_INTERNATIONAL_CHARSET);
  EXPECT_EQ(display_.setTextEncoding(16), TARN_SUCCESS);
  EXPECT_EQ(display_.setTextEncoding(6), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(display_.textEncoding(), 16);

  // Thirty indices have a page, each one the display builder takes.
  int supported = 0;
  for (int64_t index = -1; index < 60; ++index) {
    const int64_t page = TarnControllerVDS::getCodepageValue(index);
    if (page < 0) continue;
    ++supported;
    EXPECT_TRUE(KvlCommandVDS().addSetCodePage(page)) << index;
  }
  EXPECT_EQ(supported, 30);
}

TEST_F(DisplayOnHub, TextCursorAndClearing) {
  EXPECT_EQ(display_.displayString(u"AB"), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(display_.showCursor(2), TARN_FAIL_NO_OPEN);
  open();

  EXPECT_EQ(sent([&] { return display_.displayString(u"AB"); }), hex("18 1B7410 4142"));
  EXPECT_EQ(display_.displayString(u""), TARN_FAIL_INVALID_PARAMETER);
  ASSERT_EQ(display_.setTextEncoding(0), TARN_SUCCESS);
  EXPECT_EQ(sent([&] { return display_.displayString(u"AB", 2); }),
            hex("1F240102 18 1B7400 1F240102 18 1B5142 0D 4142"));
  // The model is not known yet, so only the line letter limits the line.
  EXPECT_EQ(sent([&] { return display_.displayString(u"AB", 7); }), hex("1F240107 18 1B7400"));
  EXPECT_EQ(display_.displayString(u"A", 20, 0, 1), TARN_FAIL_INVALID_CODEPAGE);
  EXPECT_EQ(display_.displayString(u"A", 16, 16, 1), TARN_FAIL_INVALID_INTERNATIONAL_CHARSET);
  EXPECT_EQ(display_.displayString(u"A", 16, 0, 5), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(sent([&] { return display_.displayString(u"A", 16, 0, 1); }),
            hex("1F240101 18 1B7410 1B5200 1F240101 18 1B5141 0D 41"));
  EXPECT_EQ(display_.textEncoding(), 0);

  EXPECT_EQ(sent([&] { return display_.clearScreen(); }), hex("0C"));
  EXPECT_EQ(sent([&] { return display_.showCursor(1); }), hex("1F4301"));
  EXPECT_EQ(sent([&] { return display_.showCursor(0); }), hex("1F4300"));
  EXPECT_EQ(display_.showCursor(2), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(display_.clearImage(0), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(display_.clearImage(6), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(sent([&] { return display_.clearImage(true, 9); }), hex("1B490205"));
  EXPECT_EQ(sent([&] { return display_.clearImage(false, 2); }), hex("1B490102"));
  EXPECT_EQ(sent([&] { return display_.directIO(hex("4142")); }), hex("4142"));
  EXPECT_EQ(display_.directIO({}), TARN_FAIL_INVALID_PARAMETER);
}

TEST_F(DisplayOnHub, EveryImageSlotIsStoredAndShown) {
  openKnowing(imageModel());
  for (int64_t slot = 1; slot <= 5; ++slot) {
    SCOPED_TRACE(slot);
    const Bytes stored = sent([&] { return display_.storeImage(blackPicture(40, 8), 0, slot); });
    ASSERT_EQ(stored.size(), 6u + 640u);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 6),
              (Bytes{0x1B, 0x49, 0x00, static_cast<uint8_t>(slot), 0x14, 0x20}));
    EXPECT_EQ(Bytes(stored.begin() + 6, stored.end()), Bytes(640, 0xFF));
    EXPECT_EQ(sent([&] { return display_.displayImage(slot, 8, 4); }),
              (Bytes{0x1B, 0x49, 0x03, 8, 4, static_cast<uint8_t>(slot)}));
    const auto commands = emulator_->displayCommands(kDisplayId);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, "ESC I 03");
  }
  // The display read five whole pictures.
  const auto images = emulator_->displayImages();
  ASSERT_EQ(images.size(), 5u);
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].id, kDisplayId);
    EXPECT_EQ(images[i].slot, i + 1);
    EXPECT_EQ(images[i].widthBytes, 20);
    EXPECT_EQ(images[i].height, 32);
    EXPECT_EQ(images[i].raster, Bytes(640, 0xFF));
  }
  // A square 160 dots wide is 160 high: past the image area, nothing to send.
  EXPECT_EQ(sent([&] { return display_.storeImage(blackPicture(16, 16), 160, 1); }, TARN_FAIL), Bytes{});
  EXPECT_EQ(display_.storeImage(nullptr, 0, 1), TARN_FAIL_INVALID_PARAMETER);
}

TEST_F(DisplayOnHub, ImagesOfAnyWidthKeepTheirRows) {
  openKnowing(imageModel());
  // 20 dots: three bytes a row, and the header says three, so the display
  // reads the picture whole and the next command as a command.
  ASSERT_EQ(display_.storeImage(blackPicture(20, 10), 20, 3), TARN_SUCCESS);
  ASSERT_EQ(display_.displayImage(3, 0, 0), TARN_SUCCESS);
  ASSERT_TRUE(emulator_->waitFor([&] {
    const auto commands = emulator_->displayCommands(kDisplayId);
    return !commands.empty() && commands.back().name == "ESC I 03";
  }));
  const auto images = emulator_->displayImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].widthBytes, 3);
  EXPECT_EQ(images[0].height, 10);
  EXPECT_EQ(images[0].raster, rowRaster(20, 10));
}

TEST_F(RepliesOnHub, ImagesNeedAnImageDisplay) {
  openKnowing(textModel());
  EXPECT_EQ(display_.storeImage(blackPicture(8, 8), 0, 1), TARN_FAIL_NOT_SUPPORTED);
}

TEST_F(DisplayOnHub, ImagesAskForAnUnknownModelName) {
  // The open's request and the first image's go unanswered (an answer to the
  // open's, however late, could otherwise meet the image's wait): the name
  // cannot be learnt.
  emulator_->answerRaw(kDisplayId, kModelRequest, {});
  open();
  emulator_->setSilent(true);
  {
    const test::ClockSpeed fast(*speed_, 20);
    EXPECT_EQ(display_.storeImage(blackPicture(8, 8), 0, 1), TARN_FAIL_NOT_SUPPORTED);
  }
  emulator_->setSilent(false);
  emulator_->answerQuery(kDisplayId, kModelRequest, imageModel());
  Bytes stored;
  {
    // The image's one-second wait for the name must not shrink on a busy machine.
    const test::RealTime real(*speed_);
    stored = sent([&] { return display_.storeImage(blackPicture(8, 8), 8, 2); });
  }
  EXPECT_EQ(display_.modelName(), imageModel());
  ASSERT_GE(stored.size(), kModelRequests.size());
  // The model-name request goes first, then the picture.
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 11), kModelRequests);
  EXPECT_EQ(Bytes(stored.begin() + 11, stored.end()), hex("1B4900 02 01 08 FFFFFFFFFFFFFFFF"));
}

TEST_F(DisplayOnHub, ImagesFromBase64AndFiles) {
  EXPECT_EQ(display_.storeImageWithBase64("not a picture", 0, 1), TARN_FAIL_INVALID_PARAMETER);
  EXPECT_EQ(display_.storeBase64Image("", 0, 1), TARN_FAIL_INVALID_PARAMETER);
  const std::string base64 = platform::base64Encode(blackPng(16, 4));
  EXPECT_EQ(display_.storeImageWithBase64(base64, 0, 1), TARN_FAIL_NO_OPEN);
  EXPECT_EQ(display_.storeImageFile("/no/such/file.png", 0, 1), TARN_FAIL_NO_OPEN);

  openKnowing(imageModel());
  const Bytes expected = hex("1B4900 01 02 04 FFFF FFFF FFFF FFFF");
  // Line breaks in the text are skipped.
  EXPECT_EQ(
      sent([&] { return display_.storeImageWithBase64(base64.substr(0, 10) + "\r\n" + base64.substr(10), 16, 1); }),
      expected);

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarn-vds-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "file:");
  const Bytes png = blackPng(16, 4);
  for (const auto& name : {"a b.png", "file:/c.png"}) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  const std::string path = (folder / "a b.png").string();
  EXPECT_EQ(sent([&] { return display_.storeImageFile(path, 16, 1); }), expected);
  EXPECT_EQ(sent([&] { return display_.storeImageFile("file://" + path, 16, 1); }), expected);
  std::string escaped = "file://" + (folder / "a%20b.png").string();
  EXPECT_EQ(sent([&] { return display_.storeImageFile(escaped, 16, 1); }), expected);
  // Only a leading "file://" is a scheme.
  const std::string inner = folder.string() + "/file:///c.png";
  EXPECT_EQ(sent([&] { return display_.storeImageFile(inner, 16, 1); }), expected);
  EXPECT_EQ(display_.storeImageFile((folder / "missing.png").string(), 16, 1), TARN_FAIL_NO_FILE);
  EXPECT_EQ(display_.storeImageFile("file://" + (folder / "missing.png").string(), 16, 1), TARN_FAIL_NO_FILE);
  {
    // Refused without reading the hole after the signature.
    SparseFile hole((folder / "hole.png").string(), "\x89PNG\r\n\x1a\n", uint64_t{1} << 30);
    ASSERT_TRUE(hole.made());
    const uint64_t before = bytesReadSoFar();
    EXPECT_EQ(display_.storeImageFile(hole.path(), 16, 1), TARN_FAIL_NO_FILE);
    EXPECT_LT(bytesReadSoFar() - before, kLittleRead);
  }
  std::filesystem::remove_all(folder);

  // A bare name is one of the application's own pictures (beside the program) first.
  const std::string stem = "tarn-vds-resource-" + std::to_string(getpid());
  {
    const test::ResourceFile resource(stem + ".png", png);
    EXPECT_EQ(sent([&] { return display_.storeImageFile(stem, 16, 1); }), expected);
    EXPECT_EQ(sent([&] { return display_.storeImageFile(stem + ".png", 16, 1); }), expected);
  }
  EXPECT_EQ(display_.storeImageFile(stem, 16, 1), TARN_FAIL_NO_FILE);

  // A picture by URL is stored only from a whole answer: a cut one is the
  // start of a file, not a picture.
  const std::string url = "http://192.0.2.1/black.png";
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    const auto previous = platform::setHttpGetter([&](const std::string& asked, double) {
      return asked == url ? std::optional<platform::HttpResponse>({200, png, cut}) : std::nullopt;
    });
    if (cut)
      EXPECT_EQ(display_.storeImageFile(url, 16, 1), TARN_FAIL_NO_FILE);
    else
      EXPECT_EQ(sent([&] { return display_.storeImageFile(url, 16, 1); }), expected);
    platform::setHttpGetter(previous);
  }
}

TEST_F(DisplayOnHub, CloseClearsTheDisplayOnlyWhenTheModelIsKnown) {
  open();
  EXPECT_EQ(display_.closeService(1), TARN_SUCCESS);
  EXPECT_FALSE(
      emulator_->waitFor([&] { return !emulator_->payloads(kDisplayId).empty(); }, std::chrono::milliseconds(100)));

  openKnowing(imageModel());
  EXPECT_EQ(display_.closeService(1), TARN_SUCCESS);
  EXPECT_FALSE(display_.isOpen());
  EXPECT_EQ(display_.modelName(), "");
  ASSERT_TRUE(emulator_->waitFor([&] { return !emulator_->payloads(kDisplayId).empty(); }));
  EXPECT_EQ(emulator_->payloads(kDisplayId)[0].data, kModelRequests);
}

TEST_F(RepliesOnHub, DataFromTheDisplayReachesTheApplication) {
  test::DataEvents events;
  open();
  emulator_->pushData(kDisplayId, hex("303132"));
  emulator_->pushData(111, hex("3334"));
  emulator_->pushWritingAlarm(kDisplayId, 5);
  ASSERT_TRUE(test::eventually([&] { return display_.yhiveWritingAlarm() == 5; }));
  ASSERT_EQ(events.count(), 1u);
  EXPECT_EQ(events.events()[0].deviceId, kDisplayId);
  EXPECT_EQ(events.events()[0].bytes, hex("303132"));
  EXPECT_EQ(events.events()[0].key, display_.getNotificationKey());
}

// A display on a direct connection: raw bytes both ways.
// At real time: the display's answers must come within the open's and the
// query's waits, however busy the machine.
TEST(DisplayDirect, RawBytesAndTheModelName) {
  emu::Options options;
  options.hubMode = false;
  options.customerDisplay = true;
  options.displayModel = imageModel();
  emu::Emulator emulator(options);
  emulator.start();
  TarnControllerVDS display;
  ASSERT_EQ(display.selectInterface(TARN_INTERFACE_WIRED_LAN, emulator.address()), TARN_SUCCESS);
  ASSERT_EQ(display.selectCommandMode(1), TARN_SUCCESS);
  ASSERT_EQ(display.openService(), TARN_SUCCESS);
  EXPECT_EQ(display.getModelName(nullptr, 3), TARN_SUCCESS);
  EXPECT_EQ(display.modelName(), imageModel());

  EXPECT_EQ(display.setCharacterset(22), TARN_SUCCESS);
  EXPECT_EQ(display.setInternationalCharacterset(15), TARN_SUCCESS);
  EXPECT_EQ(display.displayString(u"AB"), TARN_SUCCESS);
  // The last bytes the display read, after the model-name requests.
  const Bytes expected = hex("1B741B 1B520F 18 1B741B 4142");
  const auto endsWithExpected = [&] {
    const Bytes got = emulator.receivedBytes();
    return got.size() >= expected.size() &&
           std::equal(expected.begin(), expected.end(), got.end() - static_cast<std::ptrdiff_t>(expected.size()));
  };
  EXPECT_TRUE(emulator.waitFor(endsWithExpected)) << test::hexText(emulator.receivedBytes());
  EXPECT_EQ(display.closeService(1), TARN_SUCCESS);
}

}  // namespace
}  // namespace tarn
