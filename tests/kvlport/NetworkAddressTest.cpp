// Network addresses as the port library reads and reaches them: the port
// text, host names under the application's locale, and a resolver that never
// answers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "DeadAddress.h"
#include "FakeResolver.h"
#include "LoopbackPeer.h"
#include "TestLocale.h"
#include "Transport.h"
#include "kvlport.h"

namespace kvltest {
namespace {

constexpr int32_t kWired = 2;

std::u16string text16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class PortHandles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int32_t handle : handles_)
      for (int32_t id = 0; id < 256; ++id) RemovePort(handle, id);
  }
  int32_t create(const std::string& address) { return create(text16(address)); }
  int32_t create(const std::u16string& address) {
    const int32_t handle = CreatePortW(kWired, address.c_str(), 10);
    if (handle != 0) handles_.push_back(handle);
    return handle;
  }
  std::vector<int32_t> handles_;
};

// A port is digits only, 1 to 65535, with nothing after it; a bare IPv6
// address is numeric.
TEST_F(PortHandles, PortTextIsDigitsInRangeAndNothingElse) {
  const char* const refused[] = {
      "127.0.0.1:4294967396",  // 2^32 + 100
      "127.0.0.1:65536",      "127.0.0.1:0",    "127.0.0.1:",   "127.0.0.1:+100",
      "127.0.0.1: 100",       "127.0.0.1:100x", "127.0.0.1:-1", "127.0.0.1:100:200",
      "printer:9100:x",       "[::1]:65536",    "[::1]x",       "[::1]:100:200",
      "printer i:9100",
  };
  for (const char* address : refused) EXPECT_EQ(create(address), 0) << address;
  const char* const accepted[] = {"127.0.0.1", "127.0.0.1:65535", "printer-1:9100", "[::1]:9100", "::1", "fe80::1%lo"};
  for (const char* address : accepted) EXPECT_NE(create(address), 0) << address;
  // Without a port the default one names the same port.
  EXPECT_EQ(create("127.0.0.1"), create("127.0.0.1:9100"));
  EXPECT_EQ(create("::1"), create("[::1]:9100"));
}

class HostUnderLocale : public PortHandles, public ::testing::WithParamInterface<const char*> {};

// Under tr_TR.ISO-8859-9 the C library lowers 'I' to 0xFD, a letter there.
TEST_P(HostUnderLocale, HostNamesFoldAsciiLettersOnly) {
  TARN_UNDER_LOCALE(GetParam());
  tarn::test::FakeResolver resolver(std::chrono::seconds(3));
  LoopbackPeer peer;
  resolver.add("printer-i", "127.0.0.1");
  const std::string port = std::to_string(peer.port());
  const int32_t upper = create("PRINTER-I:" + port);
  ASSERT_NE(upper, 0);
  EXPECT_EQ(create("printer-i:" + port), upper);
  EXPECT_EQ(OpenPort(upper, 0), 1);
  EXPECT_TRUE(peer.accept());
  ClosePort(upper, 0);
  // A letter outside ASCII is no host character, whatever the locale says
  // (in UTF-8, U+00EA is two bytes that ISO-8859-9 calls letters).
  EXPECT_EQ(create(u"printer-\u00EA:9100"), 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, HostUnderLocale, ::testing::Values("C", "tr_TR.ISO-8859-9", "tr_TR.UTF-8"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '.' || c == '-') c = '_';
                           return name;
                         });

// The open's one-second connect time covers the name's resolution: a
// resolver that never answers fails the open, and the open returns. The
// worker may not have asked the resolver yet when the open gives up: the
// test waits for the question.
TEST_F(PortHandles, AnUnansweredResolutionEndsWithTheOpensTime) {
  tarn::test::FakeResolver resolver(std::chrono::seconds(60));
  const int32_t handle = create("silent-printer:9100");
  ASSERT_NE(handle, 0);
  EXPECT_EQ(OpenPort(handle, 0), 0);
  EXPECT_EQ(resolver.answered(), 0) << "the open waited for the resolver";
  ASSERT_TRUE(resolver.waitAsked(1));
  // The next open waits on the same resolution, still unanswered, and fails
  // the same way: no second worker (one would ask within the open's second).
  EXPECT_EQ(OpenPort(handle, 0), 0);
  EXPECT_EQ(resolver.answered(), 0);
  EXPECT_EQ(resolver.asked(), 1);
}

// A name may give addresses the device does not answer at before the one
// it does (a dual-stack name gives ::1 first, the printer listens on IPv4
// only): the open tries each in turn within its connect time, and one that
// never answers holds the next back only briefly. The table runs through the
// network transport with a time far above what it needs; an open through
// the library's interface shows the same path.
TEST_F(PortHandles, ANameOpensAtTheAddressThatAnswers) {
  tarn::test::FakeResolver resolver;
  LoopbackPeer peer;
  const std::string port = std::to_string(peer.port());
  for (const auto& name : tarn::test::deadFirstNames()) {
    const tarn::test::DeadFirstName dead(resolver, name, peer.port());
    ASSERT_EQ(dead.error(), "") << name.name;
    const int fd = kvl::kNetworkTransport.open(name.name + ":" + port, 10000);
    EXPECT_GE(fd, 0) << name.name;
    if (fd >= 0) {
      EXPECT_TRUE(peer.accept()) << name.name;
      kvl::kNetworkTransport.close(fd);
    }
  }
  const tarn::test::DeadAddress v6(tarn::test::DeadAddress::refusing, "::1", peer.port());
  ASSERT_EQ(v6.error(), "");
  const int32_t handle = create("dual-stack:" + port);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(OpenPort(handle, 0), 1);
  EXPECT_TRUE(peer.accept());
  ClosePort(handle, 0);
}

}  // namespace
}  // namespace kvltest
