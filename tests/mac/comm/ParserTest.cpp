// Received bytes to events: hub frames, forwarding-printer control frames and
// the automatic status splitter, through a port's parser queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FakePort.h"
#include "KVLLogger.h"
#include "NotificationCenter.h"
#include "PortTestSupport.h"
#include "TestLogFolder.h"

using namespace tarn;
using namespace tarn::test;
namespace fs = std::filesystem;

namespace {

// One row of the table. Each string in chunks goes to the port as one dataEnqueue call, so where a
// list is split is where the parser sees a chunk end; the spaces inside a string only group the
// fields for the reader. In expected, N marks a data event and S a status event, each followed by
// the id, a colon and the bytes in hex. An empty string means that no event may arrive at all.
struct ParserCase {
  const char* name;
  int64_t kind;
  bool usbControl;
  std::vector<std::string> chunks;  // hex
  std::string expected;             // events in order
};

// Feeds a case through a port and a delegate of its own, so bytes held back at the end of one case
// can't reach the next. Parsing runs on the port's queue, so the delegate's events may be read
// only after drainParser. The expected field is not looked at here; comparing is left to the
// caller.
std::string run(const ParserCase& c) {
  auto port = std::make_shared<FakePort>();
  auto delegate = std::make_shared<RecordingDelegate>();
  port->setDevDelegate(delegate);
  port->setDataParser(c.kind, c.usbControl);
  for (const auto& chunk : c.chunks) port->dataEnqueue(hex(chunk));
  port->drainParser();
  return delegate->joined();
}

// A hub frame is the marker 4B564C, an id byte, a big-endian two-byte length and the payload:
// 4B564C 05 0003 414243 gives N5:414243. A control data frame, 087E44, has a little-endian
// four-byte length instead, so 02000000 means two bytes. Id -1 stands on bytes that belong to no
// frame. Status blocks are reported first and the bytes around them follow as one joined event: 41
// 1000000F 42 for id 12 gives S12:1000000F, then N12:4142.
const ParserCase kCases[] = {
    // Hub frames.
    {"frame split inside the marker", 4, false, {"4B56", "4C 05 0003 414243"}, "N5:414243"},
    {"frame split inside the payload", 4, false, {"4B564C 05 0003 41", "4243"}, "N5:414243"},
    {"frames in one chunk", 4, false, {"4B564C 01 0001 41 4B564C 02 0002 4243"}, "N1:41 N2:4243"},
    {"status block for a receipt printer", 4, false, {"4B564C 0C 0004 1000000F"}, "S12:1000000F"},
    {"status block amid data", 4, false, {"4B564C 0C 0006 41 1000000F 42"}, "S12:1000000F N12:4142"},
    {"status-like bytes for another id stay data", 4, false, {"4B564C 05 0004 1000000F"}, "N5:1000000F"},
    {"presence report", 4, false, {"4B564C FF 0002 010A"}, "N255:010A"},
    {"junk chunk before a frame", 4, false, {"010203", "4B564C 05 0001 41"}, "N5:41"},
    {"junk before a frame in one chunk", 4, false, {"010203 4B564C 05 0001 41"}, "N5:41"},
    {"junk between frames", 4, false, {"4B564C 01 0001 41 4B 0203 4B564C 02 0001 42"}, "N1:41 N2:42"},
    {"frame waits for its payload",
     4,
     false,
     {"4B564C 05 0064" + std::string(200, '1')},
     "N5:" + std::string(200, '1')},
    {"half a payload yields nothing", 4, false, {"4B564C 05 0064" + std::string(100, '1')}, ""},
    {"empty payload waits, then yields nothing", 4, false, {"4B564C 05 0000", "4B564C 06 0001 41"}, "N6:41"},
    {"device information reply is not split", 4, false, {"4B564C 0C 0006 5F 1000000F 00"}, "N12:5F1000000F00"},
    // Control frames of a forwarding printer.
    {"data frame behind loose bytes", 2, true, {"4142 087E44 07 02000000 5859"}, "N-1:4142 N7:5859"},
    {"presence frame", 2, true, {"087E50 00 02 010A"}, "N80:010A"},
    {"empty presence frame", 2, true, {"087E50 00 00"}, "N80:00"},
    {"presence frame waits for its ids", 2, true, {"087E50 00 03 01", "0203"}, "N80:010203"},
    {"frame behind a presence frame is kept", 2, true, {"087E50 00 01 0A 087E44 07 01000000 58"}, "N80:0A N7:58"},
    {"data frame header split", 2, true, {"087E44 07 02", "000000 5859"}, "N7:5859"},
    {"data frame payload split", 2, true, {"087E44 07 02000000 58", "59"}, "N7:5859"},
    {"data frame for a receipt printer is split", 2, true, {"087E44 0B 05000000 41 1000000F"}, "S11:1000000F N11:41"},
    {"oversized data frame dropped to the next frame",
     2,
     true,
     {"087E44 07 FFFFFF7F 414243 087E44 08 01000000 5A"},
     "N8:5A"},
    {"oversized data frame with nothing behind", 2, true, {"087E44 07 01001000 41424344"}, ""},
    {"unknown component", 2, true, {"087E5A 01 41"}, "N-1:087E5A01 N-1:41"},
    {"recieve component is dropped", 2, true, {"087E52 000000 4142434445"}, "N-1:4142434445"},
    {"recieve component waits for its 6 bytes", 2, true, {"087E52 0000", "00 087E50 00 01 07"}, "N80:07"},
    {"other components go whole for their id", 2, true, {"087E53 09 4142"}, "N9:087E53094142"},
    {"other component 's'", 2, true, {"087E73 09 41"}, "N9:087E730941"},
    {"other component 'I'", 2, true, {"087E49 0A 41"}, "N10:087E490A41"},
    {"other component 'N'", 2, true, {"087E4E 03 41"}, "N3:087E4E0341"},
    {"short tail is passed on", 2, true, {"087E44"}, "N-1:087E44"},
    {"bytes without a marker", 2, true, {"4142434445"}, "N-1:4142434445"},
    // The status splitter alone.
    {"plain data", 2, false, {"41424344"}, "N-1:41424344"},
    {"one status block", 2, false, {"1000000F"}, "S-1:1000000F"},
    {"status block split over chunks is data", 2, false, {"1000", "000F"}, "N-1:1000 N-1:000F"},
    {"broken block is data, breaker looked at again", 2, false, {"1000 41 1000000F"}, "S-1:1000000F N-1:100041"},
    {"block cut by the chunk end is data", 2, false, {"41 100000"}, "N-1:41100000"},
    {"two blocks and data between", 2, false, {"5C600F4F 41 3020800F"}, "S-1:5C600F4F S-1:3020800F N-1:41"},
    {"device information reply whole", 2, false, {"5F414200"}, "N-1:5F414200"},
    {"no parser", 1, false, {"41421000000F", "4B564C 05 0001 41"}, ""},
};

}  // namespace

TEST(ParserTest, ChunksGiveTheExpectedEvents) {
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const auto& c : kCases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// The hub frame reader's log lines, in the logger's day file: bytes before a
// frame, a frame not yet whole, and a place where no frame starts.
TEST(ParserTest, HubFrameReaderLogsSkippedAndHeldBytes) {
  auto& logger = KVLLogger::shared();
  // The process id keeps test processes that run at the same time out of each other's folder. A
  // leftover folder with the same name has to go first, because create_directory returns false for
  // one that exists and the assertion below would stop the test.
  const fs::path folder = fs::temp_directory_path() / ("tarn-parser-log-" + std::to_string(getpid()));
  fs::remove_all(folder);
  ASSERT_TRUE(fs::create_directory(folder));
  fs::permissions(folder, fs::perms::owner_all);
  // The logger is shared by the whole process, so its settings are read before the first change
  // and put back below; otherwise later tests would log at this level into a deleted folder.
  const auto savedFolder = logger.customLogDirectory();
  const int64_t savedLevel = logger.logLevel();
  const bool savedWrite = logger.enableLogFileWrite();
  logger.setCustomLogDirectory(folder.string());
  logger.setEnableLogFileWrite(true);
  logger.setLogLevel(8);  // the level of the bytes that pass the ports
  auto port = std::make_shared<FakePort>();
  auto delegate = std::make_shared<RecordingDelegate>();
  port->setDevDelegate(delegate);
  port->setDataParser(DEV_PARSER_YHIVE);
  CapturedOutput out;
  // Each chunk is drained before the next and leaves two log lines. 010203 holds no frame. The
  // second chunk has one of its frame's three payload bytes, so the frame is held. The third
  // brings 4243 to complete it, then 58 stands where a marker should start, and the frame for id 6
  // is still found behind it.
  for (const char* chunk : {"010203", "4B564C 05 0003 41", "4243 58 4B564C 06 0001 41"}) {
    port->dataEnqueue(hex(chunk));
    port->drainParser();
  }
  out.finish();
  // An empty block run on the write queue makes the test wait behind the log lines already queued
  // there. This has to come before the folder is set back and before the file is read.
  logger.fileWriteQueue().sync([] {});
  logger.setLogLevel(savedLevel);
  logger.setEnableLogFileWrite(savedWrite);
  logger.setCustomLogDirectory(savedFolder);
  std::string text;
  // The search goes through subfolders and picks the file by name, so the test doesn't depend on
  // where below the folder the logger puts it.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == "KVLLogger.log") text += readWholeFile(entry.path());
  }
  fs::remove_all(folder);
  std::vector<std::string> lines;
  const std::string head = "DevCommunicator::yHiveDataEnqueue: ";
  // Collects what follows each occurrence of the prefix up to the line end. Moving at past the
  // prefix before the next find keeps the loop from meeting the same occurrence again.
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at)) {
    at += head.size();
    lines.push_back(text.substr(at, text.find("\r\n", at) - at));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"no add this data", "end", "need more data", "end",
                                             "started with [58] [4b] [56]]", "end"}))
      << text;
  // The lines change nothing of the cutting.
  EXPECT_EQ(delegate->joined(), "N5:414243 N6:41");
}

// A frame of length 2 is still one byte short when the kind changes to none. Its header and the 41
// have to outlast both changes, so that the 42 sent after the change back completes it as N5:4142.
TEST(ParserTest, ParserKindChangesKeepHeldBytes) {
  auto port = std::make_shared<FakePort>();
  auto delegate = std::make_shared<RecordingDelegate>();
  port->setDevDelegate(delegate);
  port->setDataParser(DEV_PARSER_YHIVE);
  // The kind is read when a chunk is parsed, hence the waits.
  port->dataEnqueue(hex("4B564C 05 0002 41"));
  port->drainParser();
  port->setDataParser(DEV_PARSER_NONE);
  port->dataEnqueue(hex("42"));  // not parsed
  port->drainParser();
  port->setDataParser(DEV_PARSER_YHIVE);
  port->dataEnqueue(hex("42"));
  port->drainParser();
  EXPECT_EQ(delegate->joined(), "N5:4142");
}

TEST(ParserTest, EventsArePostedUnderThePortKeyBeforeTheDelegateIsCalled) {
  auto port = std::make_shared<FakePort>();
  auto delegate = std::make_shared<RecordingDelegate>();
  port->setDevDelegate(delegate);
  port->setDataParser(DEV_PARSER_YHIVE);
  // Declared ahead of the registrations, whose observers write to it by reference, so that it
  // outlives them.
  std::vector<std::string> seen;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ObserverRegistration normal(
      center, center.addObserver(normalDataInputNotification, [&](const platform::Notification& n) {
        // The bytes are stored under the port's own key. A notification without an entry for this
        // key gives null here and is not recorded.
        const auto* data = n.value<std::vector<uint8_t>>("port-key");
        if (data)
          seen.push_back("N" + std::to_string(*n.objectAs<int64_t>()) + ":" + hexText(*data) + "/" +
                         std::to_string(delegate->events().size()));
      }));
  platform::ObserverRegistration status(
      center, center.addObserver(printerStatusDataInputNotification, [&](const platform::Notification& n) {
        if (const auto* data = n.value<std::vector<uint8_t>>("port-key"))
          seen.push_back("S" + std::to_string(*n.objectAs<int64_t>()) + ":" + hexText(*data));
      }));

  port->dataEnqueue(hex("4B564C 05 0001 41"));  // no key yet: delegate only
  port->drainParser();
  // Set only after the drain, so the first frame is surely parsed while the port has no key.
  port->setNotificationKey("port-key");
  port->dataEnqueue(hex("4B564C 0C 0005 1000000F 42"));
  port->drainParser();
  // The 2 behind the slash is the number of events the delegate had when the notification came:
  // N5:41 and S12:1000000F. N12:42 was not yet among them, which shows that posting comes first.
  EXPECT_EQ(seen, (std::vector<std::string>{"S12:1000000F", "N12:42/2"}));
  EXPECT_EQ(delegate->joined(), "N5:41 S12:1000000F N12:42");
}

TEST(ParserTest, ParsingWaitsForNoDestroyedPort) {
  auto port = std::make_shared<FakePort>();
  port->setDataParser(DEV_PARSER_YHIVE);
  for (int i = 0; i < 50; ++i) port->dataEnqueue(hex("4B564C 05 0001 41"));
  port.reset();  // queued chunks of a gone port are dropped, not parsed
}

// For any cut of a stream of hub frames into chunks, the events are those of
// the whole stream in one chunk.
TEST(ParserTest, HubFrameEventsDoNotDependOnChunking) {
  // The fixed seed gives the same streams on each run, so a round number from a failure message
  // can be reproduced.
  std::mt19937 random(20261214);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> stream;
    const int frames = 1 + static_cast<int>(random() % 12);
    for (int f = 0; f < frames; ++f) {
      if (random() % 4 == 0) {  // junk between frames (never a 'K')
        for (int j = static_cast<int>(random() % 5); j > 0; --j)
          stream.push_back(static_cast<uint8_t>('A' + random() % 10));
      }
      // About a quarter of the frames draw an id from 10 to 19. That range holds 11 and 12, whose
      // payloads are split into status and data in the table above; drawn from all 256 values they
      // would be rare.
      const uint8_t id = static_cast<uint8_t>(random() % 4 == 0 ? 10 + random() % 10 : random() % 256);
      // Lengths run from 0 to 299, so empty frames occur, and from 256 on the high length byte is
      // in use too.
      std::vector<uint8_t> payload(random() % 300);
      for (auto& b : payload) b = static_cast<uint8_t>(random());
      if (payload.size() >= 6 && random() % 2) {  // a status block inside
        // The block starts at size - 5 at the latest, so at least one payload byte follows it.
        // With 6 bytes, at is 0 or 1.
        const size_t at = random() % (payload.size() - 4);
        payload[at] = 0x14, payload[at + 1] = 0x20, payload[at + 2] = 0x0C, payload[at + 3] = 0x4F;
      }
      stream.insert(stream.end(), {'K', 'V', 'L', id, static_cast<uint8_t>(payload.size() >> 8),
                                   static_cast<uint8_t>(payload.size())});
      stream.insert(stream.end(), payload.begin(), payload.end());
    }
    stream.push_back('Z');  // so a final empty frame is examined in both runs

    ParserCase whole{"whole", DEV_PARSER_YHIVE, false, {hexText(stream)}, ""};
    ParserCase cut{"cut", DEV_PARSER_YHIVE, false, {}, ""};
    // Pieces of 1 to 40 bytes, the last one limited to what is left, cover the stream once and in
    // order. Cuts can therefore fall inside a marker, a length or a status block.
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min(stream.size() - at, 1 + static_cast<size_t>(random() % 40));
      cut.chunks.push_back(hexText(std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + n)));
      at += n;
    }
    // The parser's result for the uncut stream is the measure here; what the events themselves
    // must look like is fixed by kCases.
    const std::string expected = run(whole);
    ASSERT_EQ(run(cut), expected) << "round " << round;
  }
}

// Every byte value at every place of a status block, against the four sets.
TEST(ParserTest, StatusBlockByteSets) {
  const std::vector<std::vector<int>> sets = {
      {0x10, 0x14, 0x18, 0x1C, 0x30, 0x34, 0x38, 0x3C, 0x54, 0x58, 0x5C},
      {0x00, 0x01, 0x02, 0x04, 0x08, 0x20, 0x40, 0x60},
      {0x00, 0x03, 0x0C, 0x0F, 0x80},
      {0x00, 0x0F, 0x4F},
  };
  // In the same order as sets, so one place index picks both the predicate and its set.
  bool (*const byPlace[])(uint8_t) = {DevCommunicator::is1stASB, DevCommunicator::is2stASB, DevCommunicator::is3stASB,
                                      DevCommunicator::is4stASB};
  for (int place = 0; place < 4; ++place) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int b = 0; b < 256; ++b) {
      const bool in = std::find(sets[place].begin(), sets[place].end(), b) != sets[place].end();
      const auto byte = static_cast<uint8_t>(b);
      EXPECT_EQ(byPlace[place](byte), in) << "place " << place << " byte " << b;
      EXPECT_EQ(DevCommunicator::compareASB(byte, place), in) << "place " << place << " byte " << b;
    }
  }
  // 0x00 belongs to the sets of places 1, 2 and 3, so a false result here comes from the place and
  // not from the byte. -1 and 4 lie directly outside the valid range 0 to 3.
  for (const int64_t outside : {-1, 4, 100}) EXPECT_FALSE(DevCommunicator::compareASB(0x00, outside)) << outside;
}
