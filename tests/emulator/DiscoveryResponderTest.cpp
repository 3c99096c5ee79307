/*
 * Checks the UDP discovery responder by sending it probes over loopback and comparing the replies
 * byte by byte. The responder has separate sockets for wired, wireless and IPv6 probes, each with
 * its own probe text and reply layout. The tests describe a device, let the system pick the ports,
 * start the responder and then ask it which ports it got. The second test covers what must stay
 * unanswered and the reply delay.
 */
#include "tarn/emulator/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LoopbackPeer.h"

#include <cstring>
#include <optional>
#include <string>

namespace tarn::emu::test {
namespace {

using namespace std::chrono_literals;

// A UDP client on loopback (IPv4 or IPv6) that sends one datagram and waits for one.
class UdpClient {
 public:
  // The address family chosen here has to match the one send() fills in, which is why the flag is
  // kept.
  explicit UdpClient(bool v6 = false) : v6_(v6), fd_(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpClient() { ::close(fd_); }
  // The first sendto binds the socket to a free local port, and the reply comes back to that port.
  void send(const std::string& text, uint16_t port) {
    if (v6_) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  // Gives nullopt on a timeout or a receive error. An empty datagram is not an error and would
  // come back as empty bytes. Datagrams beyond 2048 bytes would be cut off.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout = 2000ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    uint8_t buf[2048];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return Bytes(buf, buf + n);
  }

 private:
  bool v6_;
  int fd_;
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The field values differ enough to show a swapped field or byte order in a reply: port 9100 must
// appear as 23 8C and the inactive time 0x012C as 01 2C.
NetworkDevice sample() {
  NetworkDevice d;
  d.mac = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  d.ip = {192, 168, 0, 20};
  d.subnet = {255, 255, 255, 0};
  d.gateway = {192, 168, 0, 1};
  d.port = 9100;
  d.baudrate = 0x07;
  d.firmware = {0x02, 0x10};
  d.dhcp = 0x01;
  d.inactiveTime = 0x012C;
  d.http = 0x01;
  d.systemName = "YH";
  return d;
}

// Port 0 lets the system choose free ports, so tests can run side by side. The real numbers are
// known after start(), through the responder's port getters. The IPv6 port is not covered here.
DiscoveryOptions ephemeral(std::vector<NetworkDevice> devices) {
  DiscoveryOptions o;
  o.wiredPort = 0;
  o.wirelessPort = 0;
  o.devices = std::move(devices);
  return o;
}

TEST(DiscoveryResponder, AnswersEachProbeWithItsLayout) {
  NetworkDevice d = sample();
  // Cuts the wired reply to the 4-byte tag plus the 27 bytes of fixed fields, so that the whole
  // datagram can be compared.
  d.wiredLength = 31;
  DiscoveryOptions o = ephemeral({d});
  o.ipv6 = true;
  o.ipv6Port = 0;
  DiscoveryResponder responder(o);
  responder.start();

  UdpClient client;
  client.send("FIND", responder.wiredPort());
  const Bytes wired =
      bytesOf("IMIN") + Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 192,  168,  0,    20,   255,  255,  255, 0,
                              192,  168,  0,    1,    0x23, 0x8C, 0x07, 0x02, 0x10, 0x01, 0x01, 0x2C, 0x01};
  EXPECT_EQ(client.receive(), wired);

  client.send("__[I_F]__[PRT_REG]", responder.wirelessPort());
  const auto wireless = client.receive();
  ASSERT_TRUE(wireless);
  ASSERT_EQ(wireless->size(), 111u);
  // The 18-byte tag is followed by the same 27 bytes as in the wired reply, which makes 45. Taking
  // them from the wired bytes ties the two layouts together.
  EXPECT_EQ(Bytes(wireless->begin(), wireless->begin() + 45),
            bytesOf("__[I_F]__[REG_RSP]") + Bytes(wired.begin() + 4, wired.end()));
  EXPECT_EQ((*wireless)[45], 0x80);  // mask: the name follows
  // The length is given because the string would otherwise end at the embedded zero, and the
  // terminator after the name would go unchecked.
  EXPECT_EQ(std::string(wireless->begin() + 47, wireless->begin() + 50), std::string("YH\0", 3));

  UdpClient client6(true);
  client6.send("kV_Sv6", responder.ipv6Port());
  const auto v6 = client6.receive();
  ASSERT_TRUE(v6);
  ASSERT_EQ(v6->size(), 98u);
  const Bytes v6Head = bytesOf("kV_Sv6") + Bytes{0x00, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x23, 0x8C};
  // Tag of 6 bytes, two zeros, the MAC and the port, high byte first: 6 + 2 + 6 + 2 = 16.
  EXPECT_EQ(Bytes(v6->begin(), v6->begin() + 16), v6Head);
  EXPECT_EQ((*v6)[80], 0x20);
  EXPECT_EQ((*v6)[81], 64);
  // The 16 address bytes fill 82 to 97, so this is the last byte of the address and of the reply.
  EXPECT_EQ((*v6)[97], 1);  // ::1
}

TEST(DiscoveryResponder, IgnoresOtherDatagramsAndDelaysReplies) {
  DiscoveryOptions o = ephemeral({sample()});
  o.replyDelay = 150ms;
  DiscoveryResponder responder(o);
  responder.start();
  UdpClient client;
  client.send("__[I_F]__[PRT_REG]", responder.wiredPort());  // the wrong socket's probe
  client.send("FINDME", responder.wiredPort());
  // Taken before the send, so the measured span covers the full delay and cannot come out short
  // because of the test itself.
  const auto sent = Clock::now();
  client.send("FIND", responder.wiredPort());
  const auto reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_GE(Clock::now() - sent, 150ms);
  // Without a length set, the wired reply is 97 bytes instead of 31.
  EXPECT_EQ(reply->size(), 97u);
  // Waits longer than the 150 ms reply delay, so a late answer to the ignored datagrams would
  // still be seen.
  EXPECT_FALSE(client.receive(200ms));  // nothing for the other two
  // The count includes datagrams that got no answer: the wireless probe, FINDME and FIND.
  EXPECT_EQ(responder.probeCount(ProbeKind::Wired), 3u);
}

}  // namespace
}  // namespace tarn::emu::test
