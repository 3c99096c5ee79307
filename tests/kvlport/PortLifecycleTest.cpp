// Handles, open counts, link up and down.
#include "PortFixture.h"

#include <thread>

namespace kvltest {
namespace {

TEST(KvlHandles, SameTypeAndAddressGiveTheSameHandleWithoutConnecting) {
  LoopbackPeer peer;
  const std::u16string address = peer.address();
  const int32_t h = CreatePortW(2, address.c_str(), 10);
  ASSERT_NE(h, 0);
  // The third argument plays no part in finding the port: 20 after 10 still gives the same handle.
  EXPECT_EQ(CreatePortW(2, address.c_str(), 20), h);
  EXPECT_FALSE(peer.connectionPending()) << "CreatePortW must not connect";
  EXPECT_FALSE(IsPowerState(h));

  // The default port and letter case name the same port.
  const int32_t d = CreatePortW(2, u"LocalHost", 10);
  EXPECT_EQ(CreatePortW(2, u"localhost:9100", 10), d);
  EXPECT_NE(CreatePortW(1, u"localhost:9100", 10), d);
  EXPECT_NE(d, h);
}

TEST(KvlHandles, UnusableTypesAndAddressesGiveZero) {
  struct Case {
    int32_t type;
    const char16_t* address;
  };
  // The first four rows pair a plain address with a refused type, so only the type can be the
  // cause. The rest pair type 2 with a bad address, such as port 65536, one more than 16 bits can
  // hold.
  const Case cases[] = {
      {4, u"127.0.0.1"}, {16, u"127.0.0.1"}, {0, u"127.0.0.1"}, {3, u"127.0.0.1"}, {2, nullptr},  {2, u""},
      {2, u"host:0"},    {2, u"host:65536"}, {2, u"host:"},     {2, u"host:12a"},  {2, u"ho st"}, {2, u"[::1"},
      {2, u"[::1]9100"}, {2, u":9100"},      {2, u"h\u00e9te"}, {2, u"a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreatePortW(c.type, c.address, 10), 0) << "type " << c.type << " address #" << (&c - cases);
  }
  EXPECT_NE(CreatePortW(2, u"[::1]:9100", 10), 0);
}

TEST(KvlHandles, HandlesAreNeverReused) {
  LoopbackPeer peer;
  const int32_t first = CreatePortW(2, peer.address().c_str(), 10);
  ASSERT_EQ(OpenPort(first, 10), 1);
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(ClosePort(first, 10), 0);
  // Closing brought the count to 0 but left id 10 on the port, so this gives 1, where an id that
  // was never opened gives 0. It was the last id, so the port ends here and its handle with it.
  EXPECT_EQ(RemovePort(first, 10), 1);

  const int32_t second = CreatePortW(2, peer.address().c_str(), 10);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(OpenPort(first, 10), 0) << "the removed handle is dead";
}

TEST(KvlHandles, CloseAndRemoveTolerateWhatWasNeverOpened) {
  EXPECT_EQ(RemovePort(0, 5), 0);
  EXPECT_EQ(RemovePort(0x7fff0000, 5), 0);
  EXPECT_EQ(ClosePort(0, 5), 0);

  LoopbackPeer peer;
  const int32_t h = CreatePortW(2, peer.address().c_str(), 10);
  // Closing an id that was never opened gives 0, just as the last close of an open one does, so
  // the result alone cannot tell them apart.
  EXPECT_EQ(ClosePort(h, 7), 0);
  EXPECT_EQ(RemovePort(h, 7), 0);
  EXPECT_EQ(RemovePort(h, 300), 0);
  EXPECT_EQ(OpenPort(h, 300), 0);
  EXPECT_EQ(OpenPort(h, -1), 0);
  // The port is still usable.
  EXPECT_EQ(OpenPort(h, 7), 1);
  EXPECT_TRUE(peer.accept());
  EXPECT_EQ(RemovePort(h, 7), 1);
}

class KvlOpen : public PortTest {};

// Both calls return the id's own count after the call. Id 10 goes 1, 2, 1, 0 and id 11 goes 1, 0;
// the link ends once both are at 0.
TEST_F(KvlOpen, CountsPerIdAndClosesTheLinkWithTheLastOne) {
  open(10);
  EXPECT_TRUE(IsPowerState(handle_));
  EXPECT_EQ(OpenPort(handle_, 10), 2);
  EXPECT_EQ(OpenPort(handle_, 11), 1);
  EXPECT_FALSE(peer_.connectionPending()) << "one link per port";

  EXPECT_EQ(ClosePort(handle_, 10), 1);
  EXPECT_EQ(ClosePort(handle_, 10), 0);
  // One close too many stays at 0 and must not take from id 11, or the link would drop here.
  EXPECT_EQ(ClosePort(handle_, 10), 0);
  EXPECT_TRUE(IsPowerState(handle_)) << "id 11 still holds the link";

  EXPECT_EQ(ClosePort(handle_, 11), 0);
  EXPECT_FALSE(IsPowerState(handle_));
  EXPECT_TRUE(peer_.waitClientClosed());

  // The port reconnects on the next open.
  EXPECT_EQ(OpenPort(handle_, 10), 1);
  EXPECT_TRUE(peer_.accept());
}

TEST_F(KvlOpen, RemovePortDropsTheIdAndEndsThePortWithTheLastOne) {
  open(10);
  EXPECT_EQ(OpenPort(handle_, 10), 2);
  EXPECT_EQ(OpenPort(handle_, 12), 1);
  // Reading one of the three bytes shows that the frame was filed and leaves two unread, so the 0
  // after the removal means they were dropped.
  peer_.send(frame(12, {1, 2, 3}));
  ASSERT_EQ(readId(12, 1), Bytes{1});

  EXPECT_EQ(RemovePort(handle_, 12), 1);
  EXPECT_EQ(ReadAvailable(handle_, 12), 0) << "the id's buffer is gone";
  EXPECT_TRUE(IsPowerState(handle_));

  EXPECT_EQ(RemovePort(handle_, 10), 1) << "removes even an id opened twice";
  EXPECT_FALSE(IsPowerState(handle_));
  EXPECT_TRUE(peer_.waitClientClosed());
}

TEST_F(KvlOpen, FailsFastWhenNothingListens) {
  uint16_t port;
  {
    LoopbackPeer gone;
    port = gone.port();
  }
  std::u16string address = u"127.0.0.1:";
  for (char c : std::to_string(port)) {
    address.push_back(static_cast<char16_t>(c));
  }
  const int32_t h = CreatePortW(2, address.c_str(), 10);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenPort(h, 10), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_FALSE(IsPowerState(h));
  EXPECT_EQ(Write(reinterpret_cast<const uint8_t*>("x"), 1, h), 0);
}

TEST_F(KvlOpen, PeerCloseReportsPowerOffAndTheNextOpenReconnects) {
  open(10);
  // Set only after the link is up, so the record starts with the loss: {0} here, then {0, 1} after
  // the reconnect.
  ASSERT_EQ(SetPowerStatusReceiver(handle_, 10, onPower), 1);
  peer_.closeClient();
  ASSERT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.power == std::vector<int32_t>{0}; }));
  EXPECT_FALSE(IsPowerState(handle_));
  uint8_t byte;
  EXPECT_EQ(Read(&byte, 1, 5000, handle_, 10), 0) << "no waiting on a dead link";

  // The peer's close ended the link but not the id's count, so this open goes from 1 to 2 although
  // it has to connect anew.
  EXPECT_EQ(OpenPort(handle_, 10), 2);
  ASSERT_TRUE(peer_.accept());
  EXPECT_TRUE(IsPowerState(handle_));
  EXPECT_TRUE(Recorder::get().waitFor([](const Record& r) { return r.power == std::vector<int32_t>{0, 1}; }));
}

}  // namespace
}  // namespace kvltest
