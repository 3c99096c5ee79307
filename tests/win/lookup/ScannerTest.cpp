// The discovery scan on loopback (interface 127.0.0.1, broadcast
// 127.255.255.255) against the emulator's network devices.
#include "CKVLUdpScanner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Eventually.h"
#include "IntervalTimer.h"
#include "XUdpSocket.h"
#include "tarn/emulator/DiscoveryResponder.h"
#include "tarn/platform/unicode.h"

namespace {

using namespace std::chrono_literals;
using tarn::emu::DiscoveryOptions;
using tarn::emu::DiscoveryResponder;
using tarn::emu::NetworkDevice;
using tarn::emu::ProbeKind;
using Clock = std::chrono::steady_clock;

// Keeps the list's own order, because the bucket test compares that order directly. Tests that are
// indifferent to it sort the result first.
std::vector<std::string> texts(const XStringWList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.push_back(tarn::platform::utf16ToUtf8(list.GetAt(i).GetText()));
  return out;
}

// The one number goes into both the MAC and the address, so devices made with different numbers
// never share a record key. For example, 21 gives 00:1B:5E:00:00:15 at 127.0.0.21.
NetworkDevice device(uint8_t last) {
  NetworkDevice d;
  d.mac = {0x00, 0x1B, 0x5E, 0x00, 0x00, last};
  d.ip = {127, 0, 0, last};
  return d;
}

// Each test calls startDevices first and builds its scanner from `settings` afterwards, because
// the device ports are known only once the responder runs. The responder belongs to the fixture
// and so outlives the scanner, which is local to the test body.
class LoopbackScan : public ::testing::Test {
 protected:
  // Starts devices on ephemeral ports and points the scanner at them.
  void startDevices(std::vector<NetworkDevice> devices, std::chrono::milliseconds delay = 0ms) {
    DiscoveryOptions o;
    o.wiredPort = 0;
    o.wirelessPort = 0;
    o.replyDelay = delay;
    o.devices = std::move(devices);
    responder = std::make_unique<DiscoveryResponder>(o);
    responder->start();
    // A fixed interface list keeps the scan on loopback whatever interfaces the machine has.
    settings.interfaces = std::vector<_LOCAL_INTERFACE_INFO_>{{0, {127, 0, 0, 1}, {127, 255, 255, 255}}};
    // Port 0 lets the system choose the scanner's own ports, so a default port already in use
    // cannot fail the test.
    settings.wiredLocalPort = 0;
    settings.wirelessLocalPort = 0;
    // Read back after start(): the options asked for port 0, and the probes must go to the ports
    // really given.
    settings.wiredDevicePort = responder->wiredPort();
    settings.wirelessDevicePort = responder->wirelessPort();
  }
  // Runs one scan; its duration.
  std::chrono::milliseconds scan(CKVLUdpScanner& scanner, int32_t mode) {
    // The steady clock keeps the measured time right when the wall clock is set during a scan.
    const auto start = Clock::now();
    scanner.scan(mode);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  // Lists what earlier scans stored and sends nothing itself, so call it after scan(). The mode
  // picks which kinds of record are listed.
  std::vector<std::string> addresses(CKVLUdpScanner& scanner, int32_t mode) {
    XStringWList list;
    scanner.getAddressList(list, mode);
    return texts(list);
  }

  tarn::lookup::ScanSettings settings = tarn::lookup::defaultScanSettings();
  std::unique_ptr<DiscoveryResponder> responder;
};

// The reply comes at about 100 ms and the scan ends 500 ms later, so about 600 ms is expected. The
// lower bound leaves 20 ms for timer slack and for the truncation to whole milliseconds.
TEST_F(LoopbackScan, AnEarlyReplyEndsTheScanHalfASecondLater) {
  startDevices({device(21)}, 100ms);
  CKVLUdpScanner scanner(settings);
  const auto took = scan(scanner, kScanWired | kScanWireless);
  EXPECT_GE(took, 580ms);
  EXPECT_LT(took, 1300ms);  // well short of the full 1500 ms wait
  EXPECT_EQ(addresses(scanner, kScanWired | kScanWireless), std::vector<std::string>{"127.0.0.21"});
}

TEST_F(LoopbackScan, WithoutRepliesTheScanWaitsFullyAfterThreeProbePasses) {
  startDevices({});
  CKVLUdpScanner scanner(settings);
  const auto took = scan(scanner, kScanWired | kScanWireless);
  // Slightly under 1500 ms, to allow for timer granularity and the truncated duration. The upper
  // bound is loose for the sake of slow machines.
  EXPECT_GE(took, 1490ms);
  EXPECT_LT(took, 2200ms);
  EXPECT_TRUE(addresses(scanner, kScanWired | kScanWireless).empty());
  EXPECT_EQ(responder->probeCount(ProbeKind::Wired), 3u);
  EXPECT_EQ(responder->probeCount(ProbeKind::Wireless), 3u);
  for (const auto& probe : responder->probes()) {
    const std::string text(probe.bytes.begin(), probe.bytes.end());
    // The text is built from every byte received, so a terminating zero or padding sent after the
    // probe would fail the comparison.
    EXPECT_EQ(text, probe.socket == ProbeKind::Wired ? "FIND" : "__[I_F]__[PRT_REG]");
    EXPECT_EQ(probe.from, "127.0.0.1");
  }
}

TEST_F(LoopbackScan, OneRecordPerMacAndAddressWhateverTheNumberOfReplies) {
  // Device 30 answers all six probes with the same MAC and address; device 31
  // answers only the wireless probe, from another MAC.
  NetworkDevice wirelessOnly = device(31);
  wirelessOnly.answersWired = false;
  startDevices({device(30), wirelessOnly});
  CKVLUdpScanner scanner(settings);
  // The return value counts stored records, not replies: repeated answers from device 30 still
  // make one record.
  EXPECT_EQ(scanner.scan(kScanWired | kScanWireless), 2);
  auto found = addresses(scanner, kScanWired | kScanWireless);
  // Sorted because the list follows the hash buckets of the keys, not the order of arrival or of
  // the addresses.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"127.0.0.30", "127.0.0.31"}));
}

TEST_F(LoopbackScan, WiredModeSendsOnlyFindAndListsNoWirelessKindReply) {
  NetworkDevice odd = device(40);
  odd.wiredReplyOverride = DiscoveryResponder::wirelessReply(odd);  // wireless kind on the wired socket
  NetworkDevice setup = device(41);
  setup.wiredReplyOverride = DiscoveryResponder::wiredReply(setup);
  // Only the four prefix bytes change; the rest stays a wired reply. Address 41 must still be
  // listed, so this prefix counts as wired too.
  std::copy_n("SETC", 4, setup.wiredReplyOverride->begin());
  // The largest datagram taken is 1024 bytes; a longer one is dropped.
  NetworkDevice largest = device(42), tooLong = device(43);
  largest.wiredReplyOverride = DiscoveryResponder::wiredReply(largest);
  // Growing the reply appends zero bytes, so the leading part still parses as an ordinary wired
  // reply and only the length is under test.
  largest.wiredReplyOverride->resize(1024);
  tooLong.wiredReplyOverride = DiscoveryResponder::wiredReply(tooLong);
  tooLong.wiredReplyOverride->resize(1025);
  startDevices({odd, setup, largest, tooLong});
  CKVLUdpScanner scanner(settings);
  EXPECT_EQ(scanner.scan(kScanWired), 3);  // the wireless kind is stored too
  auto listed = addresses(scanner, kScanWired);
  std::sort(listed.begin(), listed.end());
  // Four devices answer: 43 is dropped for its length, which leaves three records, and 40 is left
  // out here because its record is of the wireless kind.
  EXPECT_EQ(listed, (std::vector<std::string>{"127.0.0.41", "127.0.0.42"}));
  EXPECT_EQ(responder->probeCount(ProbeKind::Wired), 3u);
  EXPECT_EQ(responder->probeCount(ProbeKind::Wireless), 0u);
}

TEST_F(LoopbackScan, TheListFollowsTheSeventeenBuckets) {
  std::vector<NetworkDevice> devices;
  // Iterating the ordered map goes by ascending bucket number, which is the order the scanner's
  // list must have. With one device per bucket, the order inside a bucket plays no part.
  std::map<uint32_t, std::string> byBucket;  // devices chosen with distinct buckets
  for (uint8_t last = 50; byBucket.size() < 6; ++last) {
    const NetworkDevice d = device(last);
    tarn::discovery::SettingsBlock f;
    f.macAddr = d.mac;
    f.ipAddr = d.ip;
    // h = h * 33 + unit over the key text, mod 17.
    const std::string key = tarn::discovery::macText(f.macAddr) + "|" + tarn::discovery::ipv4Text(f.ipAddr);
    // Must stay 32 bits wide and unsigned: the key is long enough to overflow it, and the wrapped
    // value decides the bucket.
    uint32_t h = 0;
    for (char c : key) h = h * 33 + static_cast<uint8_t>(c);
    // emplace reports false when the bucket is already taken; that device is skipped and the next
    // address tried.
    if (byBucket.emplace(h % 17, "127.0.0." + std::to_string(last)).second) devices.push_back(d);
  }
  startDevices(devices);
  CKVLUdpScanner scanner(settings);
  scanner.scan(kScanWired);
  std::vector<std::string> expected;
  for (const auto& [bucket, address] : byBucket) expected.push_back(address);
  EXPECT_EQ(addresses(scanner, kScanWired), expected);
}

// The result map and the record, fed directly.
TEST(ScanRecords, WiredRecordLayoutAndReplacementInPlace) {
  tarn::lookup::ScanSettings none = tarn::lookup::defaultScanSettings();
  // An empty interface list, since this test runs no scan and hands the replies straight to
  // parseReply.
  none.interfaces = std::vector<_LOCAL_INTERFACE_INFO_>{};
  CKVLUdpScanner scanner(none);
  NetworkDevice d = device(7);
  const tarn::emu::Bytes full = DiscoveryResponder::wiredReply(d);  // 97 bytes
  scanner.parseReply(full.data(), full.size(), 2);
  auto records = scanner.records();
  ASSERT_EQ(records.size(), 1u);
  // Refers into `records`, so it must not be used after that vector is assigned again below.
  const _DISCOVERY_DEVICE_INFO_& r = records[0];
  EXPECT_EQ(r.kind, 1);
  // 97 bytes less the 4-byte prefix leave 93, at indexes 0 to 92. Two more follow: the interface
  // index passed to parseReply (2) at 93 and the form code (97) at 94, which makes 95.
  EXPECT_EQ(r.replyDataLength, 95u);
  EXPECT_TRUE(std::equal(full.begin() + 4, full.end(), r.replyData.begin()));
  EXPECT_EQ(r.replyData[93], 2);
  EXPECT_EQ(r.replyData[94], 97);
  EXPECT_EQ(std::string(r.prefix.data()), "IMIN");
  EXPECT_EQ(r.fields.mask[0], 0x80);
  EXPECT_EQ(tarn::discovery::systemNameText(r.fields.systemName), "KAVELOR_YH100");

  // A 30-byte reply under the same key replaces the record: no HTTP, mask or name.
  d.wiredLength = 30;
  const tarn::emu::Bytes shortReply = DiscoveryResponder::wiredReply(d);
  // The interface index is now 0 instead of 2, yet one record remains: the index is not part of
  // the key.
  scanner.parseReply(shortReply.data(), shortReply.size(), 0);
  records = scanner.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].formCode, 30);
  EXPECT_EQ(records[0].fields.http, 0);
  EXPECT_EQ(records[0].fields.mask, (std::array<uint8_t, 2>{0, 0}));
  EXPECT_EQ(records[0].fields.systemName[0], 0);
  // 30 bytes less the prefix fill indexes 0 to 25, so 26 is the first that could still hold data
  // from the longer reply.
  EXPECT_EQ(records[0].replyData[26], 0);  // nothing past the bytes read

  // Wireless record: 94 bytes, no form code.
  const tarn::emu::Bytes wireless = DiscoveryResponder::wirelessReply(device(8));
  scanner.parseReply(wireless.data(), wireless.size(), 1);
  records = scanner.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& rec : records) {
    // Picks the wireless record by its kind, so the check does not depend on where the map places
    // it.
    if (rec.kind != 2) continue;
    EXPECT_EQ(rec.replyDataLength, 94u);
    EXPECT_EQ(rec.replyData[93], 1);
    EXPECT_EQ(rec.replyData[94], 0);
  }
}

TEST(ScanRecords, NewestKeyFirstWithinABucketAndReplacedKeysStay) {
  CDiscoveryResultMap map;
  // Find three keys of one bucket.
  std::vector<std::u16string> keys;
  for (int i = 0; keys.size() < 3; ++i) {
    // The letter changes fastest and the digit steps after every 26 keys, so no key repeats while
    // the search runs. The map takes keys as plain text; they need not be valid MACs.
    std::u16string key = u"00:00:00:00:00:" + std::u16string(1, char16_t(u'A' + i % 26)) + u"|1.2.3." +
                         std::u16string(1, char16_t(u'0' + i / 26));
    if (CDiscoveryResultMap::bucketOf(key) == 5) keys.push_back(key);
  }
  _DISCOVERY_DEVICE_INFO_ r;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The kind serves as a tag here: it shows which store call the value came from.
    r.kind = static_cast<uint8_t>(i);
    map.store(keys[i], r);
  }
  r.kind = 9;
  map.store(keys[0], r);  // replaced, keeps its place
  std::vector<std::pair<std::u16string, int>> order;
  map.forEach([&](const std::u16string& k, const _DISCOVERY_DEVICE_INFO_& v) { order.emplace_back(k, v.kind); });
  // New keys go to the front of their bucket, hence 2, 1, 0. Had the replacement been removed and
  // inserted again, keys[0] would come first.
  EXPECT_EQ(order, (std::vector<std::pair<std::u16string, int>>{{keys[2], 2}, {keys[1], 1}, {keys[0], 9}}));
}

TEST(ScanRecords, KeyHashIsTimesThirtyThreeModSeventeen) {
  EXPECT_EQ(CDiscoveryResultMap::bucketOf(u""), 0u);
  EXPECT_EQ(CDiscoveryResultMap::bucketOf(u"A"), 65u % 17);
  // 65 * 33 + 66 = 2211, and 2211 mod 17 is 1.
  EXPECT_EQ(CDiscoveryResultMap::bucketOf(u"AB"), (65u * 33 + 66) % 17);
}

// The id of this process's thread named `name`; 0 when there is none.
pid_t threadNamed(const std::string& name) {
  // Linux keeps one directory per thread here, named by its id, with the thread's name in `comm`.
  // If a thread ends during the walk, its name reads as empty and does not match.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return pid_t(std::stoi(task.path().filename().string()));
  }
  return 0;
}

// The receive thread waits for datagrams without a time-out: an interval
// timer's signals neither end its wait nor lose a datagram, and a close's
// wake ends it.
TEST(UdpSocket, ReceivesAndClosesUnderAnIntervalTimer) {
  using tarn::test::eventually;
  using tarn::test::IntervalTimer;
  XUdpSocket socket(0);
  ASSERT_EQ(socket.Create({127, 0, 0, 1}, 0, {127, 0, 0, 1}, 9), 1);
  // Atomic because the handler runs on the receive thread while the test polls the count.
  std::atomic<int> received{0};
  const auto count = [](const uint8_t*, size_t, void* user, int32_t) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
  };
  ASSERT_TRUE(socket.Start(count, &received));
  pid_t receiver = 0;
  // Polled, since the thread may not yet carry its name when Start returns.
  ASSERT_TRUE(eventually([&] { return (receiver = threadNamed("m_UdpThread")) != 0; }));
  const tarn::test::AlarmBlocked blocked;  // the signals land on the receive thread
  const IntervalTimer timer(receiver);
  // Waits for many signals before the first datagram, so the receive wait has already been
  // disturbed when data arrives.
  ASSERT_TRUE(eventually([] { return IntervalTimer::hits() > 50; }));

  const tarn::platform::UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(socket.LocalPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kDatagrams = 20;
  for (int i = 0; i < kDatagrams; ++i) {
    const uint8_t byte = uint8_t(i);
    ASSERT_EQ(::sendto(sender.get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
    // Each datagram must arrive before the next is sent, so a full socket buffer cannot explain a
    // loss and the message names the one missing.
    ASSERT_TRUE(eventually([&] { return received.load() == i + 1; })) << received.load() << " of " << i + 1;
  }
  socket.Close();
  // Checked once, without polling: the thread must be gone by the time Close returns.
  EXPECT_EQ(threadNamed("m_UdpThread"), 0);
}

}  // namespace
