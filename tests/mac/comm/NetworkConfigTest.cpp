// Device network setup over loopback: a small device stand-in records the
// setup requests and answers with the acknowledgement a test gives it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevNetworkConfig.h"
#include "Eventually.h"
#include "DevNetworkDiscovery.h"
#include "UDPSetting.h"
#include "tarn/emulator/DiscoveryResponder.h"

namespace tarn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A device port on 127.0.0.1: keeps every request, answers each with the
// datagrams `answer` makes of it.
class SetupDevice {
 public:
  SetupDevice() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, in the body rather than in an initializer: run() uses fd_, and also
    // mutex_, answer_ and requests_, which are declared after thread_ and would not be constructed
    // yet.
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: run() sees stop_ within one poll of 20 ms, join waits for that, and only
  // then is the descriptor closed. Closing it earlier would leave run() polling a descriptor that
  // is gone or already reused.
  ~SetupDevice() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Takes the lock that run() holds while it calls answer_, so once this returns the former
  // function is neither running nor going to run, and what it captured by reference may go away.
  // Passing nullptr leaves requests recorded but unanswered. An answer must not call requests() or
  // setAnswer() itself, since the mutex is not recursive.
  void setAnswer(std::function<std::vector<Bytes>(const Bytes&)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Gives a copy, so a test can index it while run() goes on appending.
  std::vector<Bytes> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A time-out and a poll error both go back to the loop's test of stop_; waiting without a
      // limit would hang the destructor's join.
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      const Bytes request(buffer, buffer + n);
      std::vector<Bytes> replies;
      {
        std::lock_guard lock(mutex_);
        // The request is stored before any reply leaves, so a caller that has received its
        // acknowledgement finds its request in requests() without waiting.
        requests_.push_back(request);
        if (answer_) replies = answer_(request);
      }
      // Replies go out after the lock is released, in the order the answer listed them, each to
      // the sender of this request.
      for (const auto& reply : replies)
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::function<std::vector<Bytes>(const Bytes&)> answer_;
  std::vector<Bytes> requests_;
};

const Bytes kFirmware{0x01, 0x02};
const Bytes kBaud{0x03};
const Bytes kHttp{0x01};
const std::string kMac = "00:11:22:33:44:55";
const Bytes kMacBytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class NetworkConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevNetworkDiscovery::sharedInstance().setInterfaces(std::vector<std::string>{"lo"});
    DevNetworkConfig::sharedInstance().setEndpoints({"127.0.0.1", 0, wired.port(), 0, wireless.port()});
  }
  void TearDown() override {
    DevNetworkConfig::sharedInstance().setEndpoints(DevNetworkConfig::defaultEndpoints());
    DevNetworkDiscovery::sharedInstance().setInterfaces(std::nullopt);
  }
  // Gives the setup call's own result. The tests below expect 0 for an acknowledged request, 1
  // when no interface can be bound, 3 when no acknowledgement came and 4 for a refused setting.
  // The default wait is short because tests without an answer sit through all of it.
  int ethernet(const std::string& mac, const std::string& ip, bool dhcp, uint16_t port, uint16_t inactivity,
               std::optional<Bytes> http = kHttp, double timeout = 0.2) {
    return DevNetworkConfig::sharedInstance().setPrinterEthernetConfigWithMacAddress(
        mac, ip, "255.255.255.0", "192.168.0.1", dhcp, port, inactivity, kFirmware, kBaud, http, timeout);
  }
  // Unlike ethernet(), the address is fixed and DHCP is off, so only the MAC, port, inactivity,
  // HTTP byte and name vary. A name of std::nullopt gives a shorter request, not an empty name
  // field.
  int wifi(const std::string& mac, uint16_t port, uint16_t inactivity, std::optional<Bytes> http = kHttp,
           std::optional<std::string> name = std::nullopt, double timeout = 0.2) {
    return DevNetworkConfig::sharedInstance().setPrinterWiFiConfigWithMacAddress(
        mac, "192.168.0.50", "255.255.255.0", "192.168.0.1", false, port, inactivity, kFirmware, http, name, timeout);
  }

  SetupDevice wired, wireless;
};

// Several refused rows hold a valid address with something before or after it:
// "0011.2233.4455.6677" begins with one and "ff0011.2233.4455" ends with one. A check that
// searched for the pattern instead of matching the whole text would accept them.
TEST(DevConfigUtilityTest, MacAddressTextIsTheWholeText) {
  const std::pair<const char*, bool> cases[] = {
      {"00:11:22:33:44:55", true},
      {"00-11-22-33-44-55", true},
      {"aA:bB:cC:dD:eE:fF", true},
      {"0011.2233.4455", true},
      {"00:11:22:33:44:55aabb", false},
      {"xx00:11:22:33:44:55", false},
      {"00:11:22:33:44", false},
      {"0011.2233.4455.6677", false},
      {"ff0011.2233.4455", false},
      {"00:11:22:33:44:5g", false},
      {"", false},
  };
  for (const auto& [mac, valid] : cases) EXPECT_EQ(DevConfigUtility::isValidMacAddress(mac), valid) << mac;
}

TEST(DevConfigUtilityTest, Ipv4TextAndBytes) {
  EXPECT_TRUE(DevConfigUtility::isValidIPv4("192.168.0.1"));
  EXPECT_TRUE(DevConfigUtility::isValidIPv4("0.0.0.0"));
  // The second argument makes the check stricter: the all-zero and all-ones addresses are well
  // formed, but refused when it is true.
  EXPECT_FALSE(DevConfigUtility::isValidIPv4("0.0.0.0", true));
  EXPECT_FALSE(DevConfigUtility::isValidIPv4("255.255.255.255", true));
  // One fault each: a part above 255, too few parts, a trailing dot, a leading zero, too many
  // parts, and no text.
  for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.", "01.2.3.4", "1.2.3.4.5", ""})
    EXPECT_FALSE(DevConfigUtility::isValidIPv4(bad)) << bad;
  EXPECT_EQ(DevConfigUtility::dataFromIPv4("192.168.0.255"), (Bytes{192, 168, 0, 255}));
  EXPECT_FALSE(DevConfigUtility::dataFromIPv4("1.2.3"));
  EXPECT_EQ(DevConfigUtility::getIPv4FromData({10, 0, 0, 7}), "10.0.0.7");
  EXPECT_FALSE(DevConfigUtility::getIPv4FromData({10, 0, 0}));
  EXPECT_EQ(DevConfigUtility::dataFromHexString("00:1A"), (Bytes{0x00, 0x1A}));
  EXPECT_EQ(DevConfigUtility::dataFromHexString("001a"), (Bytes{0x00, 0x1A}));
  // The result is 0x01 and not 0x12: a digit is not paired with one beyond the separator.
  EXPECT_EQ(DevConfigUtility::dataFromHexString("1:2"), (Bytes{0x01}));  // the last digit is never read
  EXPECT_TRUE(DevConfigUtility::dataFromHexString("").empty());
  EXPECT_TRUE(DevConfigUtility::dataFromHexString("a").empty());
}

// Invalid settings never reach the network; valid ones are sent (and, with
// no acknowledgement, end with result 3).
TEST_F(NetworkConfigTest, ValidationTables) {
  // The call is kept as a function so that the loop can count the requests before it runs.
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
  };
  const Case cases[] = {
      {"wired port 1023", [&] { return ethernet(kMac, "192.168.0.50", false, 1023, 300); }, 4},
      {"wired port 3318", [&] { return ethernet(kMac, "192.168.0.50", false, 3318, 300); }, 4},
      {"wired port 1024", [&] { return ethernet(kMac, "192.168.0.50", false, 1024, 300); }, 3},
      {"inactivity 3600", [&] { return ethernet(kMac, "192.168.0.50", false, 9100, 3600); }, 3},
      {"inactivity 3601", [&] { return ethernet(kMac, "192.168.0.50", false, 9100, 3601); }, 4},
      {"dhcp with 0.0.0.0", [&] { return ethernet(kMac, "0.0.0.0", true, 9100, 300); }, 3},
      {"fixed 0.0.0.0", [&] { return ethernet(kMac, "0.0.0.0", false, 9100, 300); }, 4},
      {"fixed 255.255.255.255", [&] { return ethernet(kMac, "255.255.255.255", false, 9100, 300); }, 4},
      {"MAC with trailing bytes", [&] { return ethernet("00:11:22:33:44:55aabb", "192.168.0.50", false, 9100, 300); },
       4},
      {"HTTP of 2 bytes",
       [&] {
         return ethernet(kMac, "192.168.0.50", false, 9100, 300, Bytes{1, 2});
       },
       4},
      {"wireless port 80", [&] { return wifi(kMac, 80, 300); }, 4},
      {"wireless port 443", [&] { return wifi(kMac, 443, 300); }, 4},
      {"wireless port 8080", [&] { return wifi(kMac, 8080, 300); }, 3},
      {"wireless port 0", [&] { return wifi(kMac, 0, 300); }, 3},
      {"wireless inactivity 3601", [&] { return wifi(kMac, 9100, 3601); }, 4},
  };
  const auto received = [&] { return wired.requests().size() + wireless.requests().size(); };
  for (const auto& c : cases) {
    const size_t before = received();
    EXPECT_EQ(c.call(), c.result) << c.what;
    // The stand-in may take a sent request in after the call gave up.
    const size_t expected = before + (c.result == 4 ? 0u : 1u);
    EXPECT_TRUE(test::eventually([&] { return received() >= expected; })) << c.what;
    // The wait above is content with more requests than expected; this exact comparison catches a
    // setting that was sent twice. For a refused setting the wait ends at once, as the count
    // already matches.
    EXPECT_EQ(received(), expected) << c.what;
  }
}

TEST_F(NetworkConfigTest, RequestsCarryTheSettings) {
  ASSERT_EQ(ethernet("00-11-22-33-44-55", "192.168.0.50", false, 9100, 300), 3);
  ASSERT_EQ(ethernet(kMac, "192.168.0.50", true, 9100, 300, std::nullopt), 3);
  ASSERT_EQ(wifi(kMac, 9100, 300, kHttp, std::string("KAVELOR")), 3);
  ASSERT_EQ(wifi(kMac, 9100, 300), 3);
  ASSERT_TRUE(test::eventually([&] { return wired.requests().size() >= 2 && wireless.requests().size() >= 2; }));
  const auto w = wired.requests();
  const auto wl = wireless.requests();
  // Fatal checks, because the lines below index both entries of each list.
  ASSERT_EQ(w.size(), 2u);
  ASSERT_EQ(wl.size(), 2u);
  // The HTTP byte is the last one, so leaving it out gives 30 bytes instead of 31. The wireless
  // request grows from 47 to 111 with a name: a field of 64 bytes, whatever the length of the
  // name.
  EXPECT_EQ(w[0].size(), 31u);
  EXPECT_EQ(w[1].size(), 30u);
  EXPECT_EQ(wl[0].size(), 111u);
  EXPECT_EQ(wl[1].size(), 47u);
  // "00-11-..." and "00:11:..." give the same 6 bytes.
  EXPECT_EQ(Bytes(w[0].begin() + 4, w[0].begin() + 10), kMacBytes);
  EXPECT_EQ(Bytes(w[1].begin() + 4, w[1].begin() + 10), kMacBytes);
  EXPECT_EQ(Bytes(wl[0].begin() + 18, wl[0].begin() + 24), kMacBytes);
  EXPECT_EQ(Bytes(w[0].begin(), w[0].begin() + 4), text("SETT"));
  EXPECT_EQ(Bytes(w[0].begin() + 10, w[0].begin() + 14), (Bytes{192, 168, 0, 50}));
  EXPECT_EQ(Bytes(w[1].begin() + 10, w[1].begin() + 14), (Bytes{192, 168, 192, 123}));  // DHCP
  EXPECT_EQ(w[1][27], 0x01);
  // The port goes high byte first: 9100 is 0x238C, so 0x23 and then 0x8C.
  EXPECT_EQ(Bytes(w[0].begin() + 22, w[0].begin() + 25), (Bytes{0x23, 0x8C, 0x03}));  // port 9100, baud rate
  EXPECT_EQ(Bytes(wl[0].begin() + 45, wl[0].begin() + 54), (Bytes{0x91, 0x00, 'K', 'A', 'V', 'E', 'L', 'O', 'R'}));
}

// Only the target's acknowledgement ends the wait.
TEST_F(NetworkConfigTest, AcknowledgementOfTheTargetOnly) {
  // Differs from the target in the last byte only, so a comparison of fewer than all six bytes
  // would take it for the target.
  Bytes other = kMacBytes;
  other[5] = 0x99;
  auto wiredAck = [](const Bytes& mac) {
    Bytes ack = text("SETC");
    ack.insert(ack.end(), mac.begin(), mac.end());
    return ack;
  };
  auto wirelessAck = [](std::optional<Bytes> mac) {
    Bytes ack = text("__[I_F]__[SET_RSP]");
    if (mac) ack.insert(ack.end(), mac->begin(), mac->end());
    return ack;
  };
  struct Case {
    const char* what;
    bool isWireless;
    std::vector<Bytes> answer;
    int result;
  };
  // "another then the target" sends two datagrams for one request: the first must be passed over
  // without ending the wait. A wireless acknowledgement may lack the MAC, but one that carries a
  // MAC must carry the target's.
  const Case cases[] = {
      {"wired, the target", false, {wiredAck(kMacBytes)}, 0},
      {"wired, another device", false, {wiredAck(other)}, 3},
      {"wired, another then the target", false, {wiredAck(other), wiredAck(kMacBytes)}, 0},
      {"wired, a discovery reply",
       false,
       {[&] {
         // Starts as a valid acknowledgement, then gets the opening bytes and the 30-byte length
         // of a discovery reply. The target's MAC stays at offset 4, so a matching MAC alone must
         // not count as an acknowledgement.
         Bytes imin = wiredAck(kMacBytes);
         imin[0] = 'I', imin[1] = 'M', imin[2] = 'I', imin[3] = 'N';
         imin.resize(30);
         return imin;
       }()},
       3},
      {"wireless, the target", true, {wirelessAck(kMacBytes)}, 0},
      {"wireless, no MAC carried", true, {wirelessAck(std::nullopt)}, 0},
      {"wireless, another device", true, {wirelessAck(other)}, 3},
  };
  for (const auto& c : cases) {
    auto& device = c.isWireless ? wireless : wired;
    device.setAnswer([&](const Bytes&) { return c.answer; });
    // A wait an accepted acknowledgement must end long before its time-out,
    // however busy the machine; a refused one waits it out.
    const double timeout = c.result == 0 ? 20.0 : 1.0;
    const auto start = std::chrono::steady_clock::now();
    const int result = c.isWireless ? wifi(kMac, 9100, 300, kHttp, std::nullopt, timeout)
                                    : ethernet(kMac, "192.168.0.50", false, 9100, 300, kHttp, timeout);
    EXPECT_EQ(result, c.result) << c.what;
    // An accepted acknowledgement ends the wait at once.
    if (c.result == 0) {
      // The bound lies below the 20 second time-out, so an acknowledgement noticed only when the
      // wait runs out would fail here.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.what;
    }
    // The answer refers to this case's entry in the table, while the device outlives the table, so
    // it is dropped before the next case.
    device.setAnswer(nullptr);
  }
}

// Each exchange gives its port back before it returns: a socket still bound
// with port reuse would take a share of the next exchange's acknowledgement.
TEST_F(NetworkConfigTest, SetupsBackToBackOnOneLocalPortAllAcknowledged) {
  // The port number is read before probe's destructor closes the socket, so the port is free again
  // when the first exchange binds it. Fixing the local port makes all exchanges share it, where
  // the fixture leaves it at 0.
  const uint16_t local = [] {
    SetupDevice probe;  // a free loopback port, given back at once
    return probe.port();
  }();
  DevNetworkConfig::sharedInstance().setEndpoints({"127.0.0.1", local, wired.port(), 0, wireless.port()});
  wired.setAnswer([](const Bytes& request) {
    Bytes ack = text("SETC");
    // Bytes 4 to 9 of a wired request are the target's MAC; echoing them makes the acknowledgement
    // match whichever device was addressed.
    ack.insert(ack.end(), request.begin() + 4, request.begin() + 10);
    return std::vector<Bytes>{ack};
  });
  int failures = 0;
  // Each answer comes at once; the wait is long only so that a busy machine
  // cannot make one look lost.
  for (int i = 0; i < 1000; ++i) {
    if (ethernet(kMac, "192.168.0.50", false, 9100, 300, kHttp, 20.0) != 0) ++failures;
  }
  EXPECT_EQ(failures, 0);
  // One request for each setup, so none was repeated to reach success. No wait is needed, since
  // each request was stored before its acknowledgement was sent.
  EXPECT_EQ(wired.requests().size(), 1000u);
}

// Replaces the fixture's "lo" with an interface name that is not expected to exist. The result is
// 1 and not 3: the call ends before anything is sent.
TEST_F(NetworkConfigTest, NoInterfaceToBindGivesSocketFailure) {
  DevNetworkDiscovery::sharedInstance().setInterfaces(std::vector<std::string>{"tarn-none0"});
  EXPECT_EQ(ethernet(kMac, "192.168.0.50", false, 9100, 300), 1);
  EXPECT_TRUE(wired.requests().empty());
}

// A complete wired record as discovery would give it. Tests change one field of a copy, so a
// refusal can be traced to that field.
TarnDeviceInfo wiredRecord() {
  TarnDeviceInfo record;
  record.setInterfaceType(2);
  record.setAddress("192.168.0.50");
  record.setSubnetmask("255.255.255.0");
  record.setGateway("192.168.0.1");
  record.setMacAddress(kMac);
  record.setPortNumber(9100);
  record.setInactivityTime(300);
  record.setFwVersion(kFirmware);
  record.setBaudrate(kBaud);
  record.setHttp(kHttp);
  return record;
}

// Here 1004 means the arguments or the record were refused and nothing was sent, 1005 that the
// request went out without an acknowledgement, and 0 that it was acknowledged.
TEST_F(NetworkConfigTest, UdpSettingChecksAndResults) {
  using S = UDPSetting;
  auto other = wiredRecord();
  other.setInterfaceType(3);
  auto wifiRecord = wiredRecord();
  wifiRecord.setInterfaceType(1);
  const std::optional<std::string> ip = "192.168.0.60", mask = "255.255.255.0", gate = "192.168.0.1";
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
  };
  // A missing address is refused, but the "no acknowledgement" row leaves out DHCP, port and
  // inactivity and is still sent. The time-out has no fallback: both a missing one and 0 are
  // refused.
  const Case cases[] = {
      {"no record", [&] { return S::setNetworkInfo(std::nullopt, ip, mask, gate, 0, 9100, 300, {}, 0.2); }, 1004},
      {"interface type 3", [&] { return S::setNetworkInfo(other, ip, mask, gate, 0, 9100, 300, {}, 0.2); }, 1004},
      {"no address", [&] { return S::setNetworkInfo(wiredRecord(), {}, mask, gate, 0, 9100, 300, {}, 0.2); }, 1004},
      {"bad gateway", [&] { return S::setNetworkInfo(wiredRecord(), ip, mask, "1.2.3", 0, 9100, 300, {}, 0.2); }, 1004},
      {"port 40000", [&] { return S::setNetworkInfo(wiredRecord(), ip, mask, gate, 0, 40000, 300, {}, 0.2); }, 1004},
      {"wired port 1000", [&] { return S::setNetworkInfo(wiredRecord(), ip, mask, gate, 0, 1000, 300, {}, 0.2); },
       1004},
      {"inactivity 3601", [&] { return S::setNetworkInfo(wiredRecord(), ip, mask, gate, 0, 9100, 3601, {}, 0.2); },
       1004},
      {"no time-out", [&] { return S::setNetworkInfo(wiredRecord(), ip, mask, gate, 0, 9100, 300, {}, {}); }, 1004},
      {"time-out 0", [&] { return S::setNetworkInfo(wiredRecord(), ip, mask, gate, 0, 9100, 300, {}, 0.0); }, 1004},
      // Sent, but nothing confirmed it.
      {"no acknowledgement", [&] { return S::setNetworkInfo(wiredRecord(), ip, mask, gate, {}, {}, {}, {}, 0.2); },
       1005},
      {"wireless port 80", [&] { return S::setNetworkInfo(wifiRecord, ip, mask, gate, 0, 80, 300, {}, 0.2); }, 1004},
  };
  for (const auto& c : cases) {
    const size_t before = wired.requests().size() + wireless.requests().size();
    EXPECT_EQ(c.call(), c.result) << c.what;
    const size_t after = wired.requests().size() + wireless.requests().size();
    EXPECT_EQ(after - before, c.result == 1004 ? 0u : 1u) << c.what;
  }
  // The record fills what the caller leaves out; DHCP takes the device's own addresses.
  wired.setAnswer([](const Bytes& request) {
    Bytes ack = text("SETC");
    ack.insert(ack.end(), request.begin() + 4, request.begin() + 10);
    return std::vector<Bytes>{ack};
  });
  // With DHCP on, the three "bad" texts do not cause the 1004 that "1.2.3" caused above. The mask,
  // gateway and port found in the request below are those of the record.
  EXPECT_EQ(S::setNetworkInfo(wiredRecord(), "bad", "bad", "bad", 1, {}, {}, {}, 1.0), 0);
  const auto sent = wired.requests().back();
  ASSERT_EQ(sent.size(), 31u);
  EXPECT_EQ(Bytes(sent.begin() + 10, sent.begin() + 22), (Bytes{192, 168, 192, 123, 255, 255, 255, 0, 192, 168, 0, 1}));
  EXPECT_EQ(Bytes(sent.begin() + 22, sent.begin() + 24), (Bytes{0x23, 0x8C}));
}

// The target is looked up by its MAC text exactly as the discovery reports it.
TEST_F(NetworkConfigTest, UdpSettingFindsTheTargetByExactMacText) {
  emu::DiscoveryOptions options;
  options.wiredPort = 0;
  options.wirelessPort = 0;
  options.devices[0].answersWireless = false;
  emu::DiscoveryResponder responder(options);
  responder.start();
  auto& discovery = DevNetworkDiscovery::sharedInstance();
  discovery.setPorts({0, responder.wiredPort(), 0, responder.wirelessPort(), 0, 0, "127.0.0.1"});
  const std::optional<std::string> ip = "192.168.0.60", mask = "255.255.255.0", gate = "192.168.0.1";
  EXPECT_EQ(UDPSetting::setNetworkInfoWithMacAddress("00:1b:5e:10:20:30", ip, mask, gate, 0, 9100, 300, {}, 0.2), 1004);
  EXPECT_TRUE(wired.requests().empty());
  EXPECT_EQ(UDPSetting::setNetworkInfoWithMacAddress("00:1B:5E:10:20:30", ip, mask, gate, 0, 9100, 300, {}, 0.2), 1005);
  const auto requests = wired.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Bytes(requests[0].begin() + 4, requests[0].begin() + 10), (Bytes{0x00, 0x1B, 0x5E, 0x10, 0x20, 0x30}));
  // TearDown resets the interfaces and endpoints but not these ports, which lead to a responder
  // that ends with this test.
  discovery.setPorts(DevNetworkDiscovery::defaultPorts());
}

}  // namespace
}  // namespace tarn
