// The five exports of libTarnLookup.so, called through the library itself.
#include "tarn/lookup/TarnLookup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ConfigDir.h"
#include "OddSettingsFile.h"
#include "tarn/emulator/DiscoveryResponder.h"

namespace {

using namespace std::chrono_literals;

std::u16string copy(const char16_t* text) {
  EXPECT_NE(text, nullptr);
  return text == nullptr ? u"" : std::u16string(text);
}

// A pseudo-terminal whose slave stands in for a serial port's node.
class Pty {
 public:
  Pty() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& name() const { return name_; }

 private:
  int master_;
  std::string name_;
};

TEST(LookupExports, SerialNamesFromTheSettingsFile) {
  ConfigDir config;
  Pty pty;
  ASSERT_FALSE(pty.name().empty());
  config.write("serialports.conf", "# test ports\nCOM3 = " + pty.name() + "\nCOM0 = " + pty.name() +
                                       "\nCOM255 = " + pty.name() + "\nLPT1 = /nonexistent/lp0\n");
  const char16_t* first = getSerialDevices();
  EXPECT_EQ(copy(first), u"COM3|");
  // The file names only a missing LPT node: the list is empty, not null.
  EXPECT_EQ(copy(getParallelDevices()), u"");

  config.write("serialports.conf", "COM5 = /nonexistent/tty\n");
  EXPECT_EQ(copy(getSerialDevices()), u"");
}

// A settings file that is no small regular file gives the defaults at once:
// the serial names of a machine without the file, and a scan of its own
// interfaces.
TEST(LookupExports, OddSettingsFilesGiveTheDefaultsAtOnce) {
  ConfigDir config;
  Pty pty;
  ASSERT_FALSE(pty.name().empty());
  const std::u16string automatic = copy(getSerialDevices());
  for (const OddKind kind : kOddKinds) {
    SCOPED_TRACE(nameOf(kind));
    OddSettingsFile file(config.path("serialports.conf"), kind, "COM3 = " + pty.name() + "\n");
    ASSERT_TRUE(file.made());
    std::u16string found;
    EXPECT_TRUE(file.returnsWithin([&] { found = copy(getSerialDevices()); }));
    EXPECT_EQ(found, automatic);
  }
  FifoWithoutWriter fifo(config.path("lookup.conf"));
  ASSERT_TRUE(fifo.made());
  EXPECT_TRUE(fifo.returnsWithin([] { getNetworkDevices(); }, 10s));
}

// Each thread's list stays whole while the others ask again.
TEST(LookupExports, ListsFromSeveralThreadsAtOnce) {
  ConfigDir config;
  Pty first, second;
  ASSERT_FALSE(first.name().empty());
  ASSERT_FALSE(second.name().empty());
  config.write("serialports.conf", "COM3 = " + first.name() + "\nCOM4 = " + second.name() + "\n");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        // One result text serves the five exports: read it before the next call.
        const char16_t* serial = getSerialDevices();
        wrong += serial == nullptr || std::u16string(serial) != u"COM3|COM4|";
        wrong += getParallelDevices() == nullptr;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// The text is the library's, not the asking thread's: it stays readable after
// that thread has ended, until the next call.
TEST(LookupExports, AListOutlivesTheThreadThatAskedForIt) {
  ConfigDir config;
  Pty pty;
  ASSERT_FALSE(pty.name().empty());
  config.write("serialports.conf", "COM77 = " + pty.name() + "\nLPT2 = " + pty.name() + "\n");
  const char16_t* serial = nullptr;
  std::thread([&] { serial = getSerialDevices(); }).join();
  EXPECT_EQ(copy(serial), u"COM77|");

  // Two threads asking at once, for different lists, each keep theirs past
  // their end (neither ends before both have asked).
  const char16_t* parallel = nullptr;
  std::latch asked(2);
  std::thread first([&] {
    serial = getSerialDevices();
    asked.arrive_and_wait();
  });
  std::thread second([&] {
    parallel = getParallelDevices();
    asked.arrive_and_wait();
  });
  first.join();
  second.join();
  EXPECT_EQ(copy(serial), u"COM77|");
  EXPECT_EQ(copy(parallel), u"LPT2|");
}

TEST(LookupExports, NetworkDevicesOnLoopback) {
  tarn::emu::DiscoveryOptions o;
  o.wiredPort = 0;
  o.wirelessPort = 0;
  tarn::emu::NetworkDevice wired, wireless;
  wired.ip = {127, 0, 0, 5};
  wired.answersWireless = false;
  wireless.mac[5] = 0x77;
  wireless.ip = {127, 0, 0, 6};
  wireless.answersWired = false;
  o.devices = {wired, wireless};
  tarn::emu::DiscoveryResponder responder(o);
  responder.start();

  ConfigDir config;
  config.write("lookup.conf",
               "interfaces = 127.0.0.1/127.255.255.255\n"
               "wired.local_port = 0\nwireless.local_port = 0\n"
               "wired.device_port = " +
                   std::to_string(responder.wiredPort()) +
                   "\nwireless.device_port = " + std::to_string(responder.wirelessPort()) + "\n");
  const std::u16string found = copy(getNetworkDevices());
  EXPECT_TRUE(found == u"127.0.0.5|127.0.0.6|" || found == u"127.0.0.6|127.0.0.5|") << found.size();
}

TEST(LookupExports, NoInterfaceGivesAnEmptyListAfterTheFullWait) {
  ConfigDir config;
  config.write("lookup.conf", "interfaces =\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(copy(getNetworkDevices()), u"");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1490ms);
}

}  // namespace
