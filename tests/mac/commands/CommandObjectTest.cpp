/*
 * Checks the command builders byte by byte: each test appends data or calls a command method, then
 * compares the drained buffer, the return value and the last error message with literals. Two
 * kinds of framing are covered, the printer prefix 0x08 0x7E and the hub header with its two-byte
 * length, followed by sound downloads from memory, path and file URL. Since getBuffer() empties
 * the builder, the order of reads inside a test matters. The last test drives the process-wide
 * data logger, so it switches the logger off again at its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "CatalogueModelNames.h"
#include "FifoWithoutWriter.h"
#include "KvlCommandObject.h"
#include "KvlDataLogger.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds the expected six bytes in front of a hub payload: three fixed bytes, the device id, then
// the length with its high byte first. The length must not exceed 65535, because the casts keep
// just two bytes; 65535 gives FF FF, while 65536 would come out as 00 00.
Bytes hubHeader(uint8_t id, size_t length) {
  return {0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
}

TEST(CommandObjectHubFrames, EmptyBufferGivesNoFrame) {
  KvlCommandObjectCommon builder;
  EXPECT_TRUE(builder.getBufferWithDeviceID(3).empty());
}

TEST(CommandObjectHubFrames, SplitsAtTheLengthFieldLimit) {
  // The sizes sit around the largest value two length bytes can hold. 65535 fits in one frame,
  // 65536 needs a second frame with one byte, and 140000 makes three frames of 65535, 65535 and
  // 8930 bytes.
  for (size_t size : {size_t{1}, size_t{65535}, size_t{65536}, size_t{140000}}) {
    SCOPED_TRACE(size);
    KvlCommandObjectCommon builder;
    Bytes payload(size);
    // Neighbouring bytes differ by 7 modulo 256, so a byte lost or repeated where two frames meet
    // shows up in the comparison.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    builder.appendData(payload);
    const Bytes frames = builder.getBufferWithDeviceID(9);

    Bytes expected;
    for (size_t offset = 0; offset < size; offset += 65535) {
      const size_t chunk = std::min<size_t>(65535, size - offset);
      Bytes header = hubHeader(9, chunk);
      expected.insert(expected.end(), header.begin(), header.end());
      expected.insert(expected.end(), payload.begin() + offset, payload.begin() + offset + chunk);
    }
    EXPECT_EQ(frames, expected);
    // Framing without a second argument uses up the buffered bytes.
    EXPECT_TRUE(builder.getBuffer().empty());
  }
}

// Passing false frames a copy: the raw bytes stay, so a second call returns the same frame and
// does not wrap the first one again. The plain getBuffer() then returns the unframed bytes and
// empties the buffer, which is why its second call yields nothing.
TEST(CommandObjectHubFrames, WithoutClearTheBufferStays) {
  KvlCommandObjectCommon builder;
  builder.appendBytes(reinterpret_cast<const uint8_t*>("AB"), 2);
  const Bytes first = builder.getBufferWithDeviceID(4, false);
  EXPECT_EQ(first, (Bytes{0x4B, 0x56, 0x4C, 4, 0, 2, 'A', 'B'}));
  EXPECT_EQ(builder.getBufferWithDeviceID(4, false), first);
  EXPECT_EQ(builder.getBuffer(), (Bytes{'A', 'B'}));
  EXPECT_TRUE(builder.getBuffer().empty());
}

// The same call gives different bytes on the two classes. The printer form puts 0x08 0x7E and the
// id before the byte and carries no length; the hub form writes the full header with length 1.
TEST(CommandObjectWrappers, PrinterForwardingAgainstHubFrame) {
  KvlCommandObject printer;
  printer.appendByteWithDeviceID(5, 0x41);
  EXPECT_EQ(printer.getBuffer(), (Bytes{0x08, 0x7E, 0x05, 0x41}));

  KvlCommandObjectForYHV hub;
  hub.appendByteWithDeviceID(5, 0x41);
  EXPECT_EQ(hub.getBuffer(), (Bytes{0x4B, 0x56, 0x4C, 0x05, 0x00, 0x01, 0x41}));
  // create* leaves the buffer alone.
  EXPECT_EQ(printer.createCommandWithByte(0x20, 7), (Bytes{0x08, 0x7E, 0x07, 0x20}));
  EXPECT_TRUE(printer.getBuffer().empty());
}

// An empty payload still yields a header with length 0 here, whereas getBufferWithDeviceID on an
// empty builder returns no frame at all. A null pointer is accepted together with length 0.
TEST(CommandObjectWrappers, HubWrapperFramesAnEmptyPayloadToo) {
  KvlCommandObjectForYHV hub;
  EXPECT_EQ(hub.createCommandWithData({}, 7), hubHeader(7, 0));
  hub.appendBytesWithDeviceID(2, nullptr, 0);
  EXPECT_EQ(hub.getBuffer(), hubHeader(2, 0));
}

TEST(CommandObjectWrappers, HubWrapperNeverCutsTheLengthField) {
  KvlCommandObjectForYHV hub;
  const Bytes payload(65536, 0x55);
  const Bytes frames = hub.createCommandWithData(payload, 1);
  // 65536 bytes split into 65535 + 1, so two headers of six bytes are added. The second header
  // starts right after the first frame, at offset 6 + 65535.
  ASSERT_EQ(frames.size(), 65536u + 12);
  EXPECT_EQ(Bytes(frames.begin(), frames.begin() + 6), hubHeader(1, 65535));
  EXPECT_EQ(Bytes(frames.begin() + 6 + 65535, frames.begin() + 12 + 65535), hubHeader(1, 1));
}

// A reply passes when it starts with 0x08 0x7E and its next count bytes equal the first count
// components. Bytes after those are ignored, as the trailing 0xAA shows, and with count 0 the two
// prefix bytes are enough. An empty reply fails even with count 0.
TEST(CommandObjectWrappers, ValidateResponseHeader) {
  const Bytes components{0x52, 0x01};
  struct Case {
    Bytes reply;
    uint64_t count;
    bool expected;
  } cases[] = {
      {{0x08, 0x7E}, 0, true},
      {{0x08, 0x7E}, 1, false},
      {{0x08, 0x7E, 0x52}, 1, true},
      {{0x08, 0x7E, 0x52, 0x01, 0xAA}, 2, true},
      {{0x08, 0x7E, 0x52, 0x02}, 2, false},
      {{0x08, 0x7F, 0x52, 0x01}, 2, false},
      {{0x08, 0x7E, 0x52, 0x01}, 3, false},  // more than the components hold
      {{}, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KvlCommandObject::validateResponseHeader(c.reply, components, c.count), c.expected)
        << "count " << c.count << " reply size " << c.reply.size();
  }
}

// A fresh builder reports success without a message. setResult returns the flag it was given, so a
// method can record its outcome and return it in one statement, and a success with nullopt removes
// the message of an earlier failure.
TEST(CommandObjectResult, RecordsTheLastOutcome) {
  KvlCommandObject builder;
  EXPECT_TRUE(builder.lastResult());
  EXPECT_FALSE(builder.lastErrorMsg());
  EXPECT_FALSE(builder.setResult(false, "bad"));
  EXPECT_EQ(builder.lastErrorMsg(), "bad");
  EXPECT_TRUE(builder.setResult(true, std::nullopt));
  EXPECT_FALSE(builder.lastErrorMsg());
}

TEST(CommandObjectDeviceType, OnlyOneToNineMap) {
  for (int v : {0, 1, 9, 10, 255}) {
    // One expected value serves both directions, because 1 to 9 map to themselves and the other
    // values tried give 0. The signed direction also has to turn -1 into 0 rather than into its
    // low byte 255.
    const int64_t expected = (v >= 1 && v <= 9) ? v : 0;
    EXPECT_EQ(KvlCommandObject::convertValueToDeviceType(static_cast<uint8_t>(v)), expected);
    EXPECT_EQ(KvlCommandObject::convertDeviceTypeToValue(v), expected);
  }
  EXPECT_EQ(KvlCommandObject::convertDeviceTypeToValue(-1), 0);
}

// Both download headers end with the data length in four bytes, low byte first, so three bytes
// give 3, 0, 0, 0. The first form writes the type as a letter starting at 0x41 for type 0; the
// Lark form writes the type number itself and has no type 0.
TEST(CommandObjectSound, DownloadHeaders) {
  const Bytes data{0xAA, 0xBB, 0xCC};
  KvlCommandObjectCommon builder;
  EXPECT_TRUE(builder.addDownloadSoundWithType(0, data, false));
  EXPECT_EQ(builder.getBuffer(), (Bytes{0x08, 0x33, 0x4D, 0x50, 0x47, 0x41, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
  EXPECT_TRUE(builder.addDownloadSoundWithType(6, data, true));
  EXPECT_EQ(builder.getBuffer(), (Bytes{0x1B, 0x1B, 0x1C, 0x53, 0x50, 6, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));

  // The Lark form follows the model name, whichever constructor gave it.
  KvlCommandObjectCommon lark(model_names::kLarkModel);
  // Type 0 is valid in the other form, so this refusal proves that the model name alone selected
  // the Lark form when no flag is passed.
  EXPECT_FALSE(lark.addDownloadSoundWithType(0, data));
  EXPECT_EQ(lark.lastErrorMsg(), "unknown download type");
  EXPECT_TRUE(lark.getBuffer().empty());
  KvlCommandObjectCommon larkWithPage(model_names::kLarkModel, 7, false);
  EXPECT_EQ(larkWithPage.codePage(), 7);
  EXPECT_EQ(larkWithPage.characterSet(), 0);
  EXPECT_FALSE(larkWithPage.addTestSoundWithType(1));
  EXPECT_EQ(larkWithPage.lastErrorMsg(), "Not Support");
}

TEST(CommandObjectSound, DownloadRefusals) {
  KvlCommandObjectCommon builder;
  // A marker byte is in the buffer before the refused calls. Finding exactly this byte after each
  // one shows that a refusal neither appends a partial header nor clears earlier commands; the
  // read passes false so the marker survives for the next case.
  builder.appendByte(0x01);
  struct Case {
    int64_t type;
    std::optional<Bytes> data;
    bool isLark;
    const char* message;
  } cases[] = {
      {1, std::nullopt, false, "data is nil"},
      {1, Bytes{}, false, "data length is 0"},
      {1, Bytes(KvlCommandObjectCommon::kMaxSoundLength + 1), false, "data max length is 2097152"},
      {7, Bytes{1}, false, "unknown download type"},
      {-1, Bytes{1}, false, "unknown download type"},
      {0, Bytes{1}, true, "unknown download type"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(builder.addDownloadSoundWithType(c.type, c.data, c.isLark));
    EXPECT_EQ(builder.lastErrorMsg(), c.message);
    EXPECT_EQ(builder.getBufferWithClear(false), Bytes{0x01});
  }
}

// The limit itself is allowed and one byte more is refused above. The ten header bytes are six of
// command and type plus four of length: type 2 gives 0x43, and 2097152 is 0x200000, sent as 00 00
// 20 00.
TEST(CommandObjectSound, LargestDownloadIsAccepted) {
  KvlCommandObjectCommon builder;
  const Bytes data(KvlCommandObjectCommon::kMaxSoundLength, 0x11);
  ASSERT_TRUE(builder.addDownloadSoundWithType(2, data, false));
  const Bytes out = builder.getBuffer();
  ASSERT_EQ(out.size(), data.size() + 10);
  EXPECT_EQ(Bytes(out.begin() + 5, out.begin() + 10), (Bytes{0x43, 0x00, 0x00, 0x20, 0x00}));
}

TEST(CommandObjectSound, DownloadFromFile) {
  const std::string path = ::testing::TempDir() + "tarn_sound.bin";
  {
    // The inner scope closes the stream, which writes the bytes out before the builder opens the
    // same path.
    std::ofstream file(path, std::ios::binary);
    file << "WAV";
  }
  KvlCommandObjectCommon builder;
  EXPECT_TRUE(builder.addDownloadSoundWithType(1, path));
  EXPECT_EQ(builder.getBuffer(), (Bytes{0x08, 0x33, 0x4D, 0x50, 0x47, 0x42, 3, 0, 0, 0, 'W', 'A', 'V'}));
  std::remove(path.c_str());
  // With the file gone the same call reports the system's text for a missing file. An empty path
  // has a message of its own.
  EXPECT_FALSE(builder.addDownloadSoundWithType(1, path));
  EXPECT_EQ(builder.lastErrorMsg(), "No such file or directory");
  EXPECT_FALSE(builder.addDownloadSoundWithType(1, std::string()));
  EXPECT_EQ(builder.lastErrorMsg(), "file path error.");
  EXPECT_TRUE(builder.getBuffer().empty());
}

// The URL form has a name of its own: a "file://" URL is read as its path,
// never taken for a path itself.
TEST(CommandObjectSound, DownloadFromFileUrl) {
  const std::string path = ::testing::TempDir() + "tarn_sound_url.bin";
  {
    std::ofstream file(path, std::ios::binary);
    file << "WAV";
  }
  KvlCommandObjectCommon builder;
  EXPECT_TRUE(builder.addDownloadSoundWithTypeUrl(1, "file://" + path));
  EXPECT_EQ(builder.getBuffer(), (Bytes{0x08, 0x33, 0x4D, 0x50, 0x47, 0x42, 3, 0, 0, 0, 'W', 'A', 'V'}));
  EXPECT_FALSE(builder.addDownloadSoundWithType(1, "file://" + path)) << "a path, not a URL";
  EXPECT_EQ(builder.lastErrorMsg(), "No such file or directory");
  // The first four entries fail as URLs: no scheme, another scheme, a scheme without a path, and
  // nothing at all. The last one is a well-formed file URL, so it gets as far as opening the file
  // and reports the system's error instead.
  const std::pair<std::string, const char*> refused[] = {
      {path, "url is not a file URL."},
      {"http://localhost/" + path, "url is not a file URL."},
      {"file://", "url is not a file URL."},
      {"", "url is not a file URL."},
      {"file://" + path + ".missing", "No such file or directory"},
  };
  for (const auto& [url, message] : refused) {
    EXPECT_FALSE(builder.addDownloadSoundWithTypeUrl(1, url)) << url;
    EXPECT_EQ(builder.lastErrorMsg(), message) << url;
  }
  EXPECT_TRUE(builder.getBuffer().empty());
  std::remove(path.c_str());
}

// A file URL as URL makers write it: blanks and '%' in the name come escaped;
// a name that holds an escape-like text itself is still found as written.
TEST(CommandObjectSound, FileUrlWithEscapesNamesItsFile) {
  const std::string folder = ::testing::TempDir();
  // Each pair holds the name on disk and the name as put in the URL. %20 stands for a blank and
  // %25 for '%'. In the second pair %41 would decode to 'A', yet the file tarn_soundA.bin is not
  // made here, so the undecoded name has to be tried as well.
  const std::pair<std::string, std::string> files[] = {
      {"tarn sound 100%.bin", "tarn%20sound%20100%25.bin"},
      {"tarn_sound%41.bin", "tarn_sound%41.bin"},
  };
  for (const auto& [name, escaped] : files) {
    SCOPED_TRACE(name);
    {
      std::ofstream file(folder + name, std::ios::binary);
      file << "WAV";
    }
    KvlCommandObjectCommon builder;
    EXPECT_TRUE(builder.addDownloadSoundWithTypeUrl(1, "file://" + folder + escaped))
        << builder.lastErrorMsg().value_or("");
    EXPECT_EQ(builder.getBuffer(), (Bytes{0x08, 0x33, 0x4D, 0x50, 0x47, 0x42, 3, 0, 0, 0, 'W', 'A', 'V'}));
    EXPECT_TRUE(builder.addDownloadSoundWithType(1, folder + name)) << "the path form";
    std::remove((folder + name).c_str());
  }
  KvlCommandObjectCommon builder;
  EXPECT_FALSE(builder.addDownloadSoundWithTypeUrl(1, "file://" + folder + "tarn%20none.bin"));
  EXPECT_EQ(builder.lastErrorMsg(), "No such file or directory");
  // "%2." is no complete escape, because '.' is not a hex digit. The URL is still accepted as a
  // file URL and ends in the missing-file message.
  EXPECT_FALSE(builder.addDownloadSoundWithTypeUrl(1, "file://" + folder + "tarn%2.bin"));
  EXPECT_EQ(builder.lastErrorMsg(), "No such file or directory");
}

// A pipe without a writer holds nothing: refused at once, not waited on.
TEST(CommandObjectSound, PipeWithoutWriterIsRefusedAtOnce) {
  FifoWithoutWriter fifo(::testing::TempDir() + "tarn_sound_fifo");
  ASSERT_TRUE(fifo.made());
  KvlCommandObjectCommon builder;
  // Opening a pipe for reading normally blocks until a writer opens it, so the call runs under a
  // time limit instead of hanging the whole test run. The refusal is the one for empty data.
  EXPECT_TRUE(fifo.returnsWithin([&] {
    EXPECT_FALSE(builder.addDownloadSoundWithTypeUrl(1, "file://" + fifo.path()));
  })) << "waited for a writer";
  EXPECT_EQ(builder.lastErrorMsg(), "data length is 0");
  EXPECT_TRUE(builder.getBuffer().empty());
}

TEST(CommandObjectSound, TestTones) {
  // Indexed by the test type, with the tone byte sent as the value. The mapping is not a plain
  // offset: type 0 sends 5, and types 3 and 4 send 4 and 3.
  const uint8_t tones[] = {5, 1, 2, 4, 3, 6, 7};
  KvlCommandObjectCommon builder;
  for (int type = 0; type <= 6; ++type) {
    ASSERT_TRUE(builder.addTestSoundWithType(type, false));
    EXPECT_EQ(builder.getBuffer(), (Bytes{0x08, 0x39, 0x61, tones[type]}));
  }
  EXPECT_FALSE(builder.addTestSoundWithType(7, false));
  EXPECT_EQ(builder.lastErrorMsg(), "unknown test type");
  EXPECT_FALSE(builder.addTestSoundWithType(1, true));
  EXPECT_EQ(builder.lastErrorMsg(), "Not Support");
  EXPECT_TRUE(builder.getBuffer().empty());
}

TEST(CommandObjectLog, TheSwitchDrivesTheSharedDataLogger) {
  KvlDataLogger& logger = KvlDataLogger::shared();
  KvlCommandObject::setEnableLog(true, true, false);
  EXPECT_EQ(logger.logLevel(), 4);
  EXPECT_TRUE(logger.enableLogFileWrite());
  EXPECT_FALSE(logger.enableHexaDumpFileWrite());

  KvlCommandObjectCommon builder;
  std::fflush(stdout);
  builder.setResult(false, std::string("marker of the switch test"));
  // The empty task runs synchronously on the write queue, so it returns after the writes queued
  // before it. Without this wait the file could be read before the marker line is in it.
  logger.fileWriteQueue().sync([] {});
  const std::string folder = logger.getLogDirectoryName(0);
  std::ifstream in(folder + "/KVLLogger.log");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("marker of the switch test\r\n"), std::string::npos) << folder;

  // The logger is shared by the process, so leaving the switch on would make later tests write log
  // files too.
  KvlCommandObject::setEnableLog(false, false, false);
  EXPECT_EQ(logger.logLevel(), 1);
  EXPECT_FALSE(logger.enableLogFileWrite());
}

}  // namespace
}  // namespace tarn
