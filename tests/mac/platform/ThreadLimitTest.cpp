// Calls that start a thread, made by a process at its thread limit: the call
// fails by its result, and no exception ends the process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "BluetoothHost.h"
#include "Ping.h"
#include "ReconnectLoop.h"
#include "SerialQueue.h"
#include "TcpStream.h"
#include "UdpSocket.h"
#include "WithoutThreads.h"

using namespace tarn::platform;

using tarn::test::expectFailsCleanlyWithoutThreads;

TEST(ThreadLimitTest, TcpStreamOpenFailsWhenNoThreadStarts) {
  expectFailsCleanlyWithoutThreads([] {
    // A listener, so that the connection itself would succeed.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::_Exit(3);
    TcpStream stream("127.0.0.1", ntohs(address.sin_port));
    return !stream.open([](StreamEvent) {}, deadlineAfter(5.0)) && stream.status() == StreamStatus::NotOpen &&
           stream.write(reinterpret_cast<const uint8_t*>("x"), 1, false) < 0;
  });
}

TEST(ThreadLimitTest, UdpReceivingFailsWhenNoThreadStarts) {
  expectFailsCleanlyWithoutThreads([] {
    auto socket = UdpSocket::create(false, [](std::vector<uint8_t>, std::string, uint16_t) {});
    if (!socket || !socket->bindToPort(0, "")) std::_Exit(3);
    const bool first = socket->beginReceiving();
    // Not taken for receiving: a later try is a real one.
    const bool second = socket->beginReceiving();
    socket->close();
    return !first && !second;
  });
}

TEST(ThreadLimitTest, PingerStartLeavesNoExceptionWhenNoThreadStarts) {
  expectFailsCleanlyWithoutThreads([] {
    PingSettings settings;
    settings.host = "127.0.0.1";
    auto pinger = makePinger(settings);
    pinger->start();
    pinger->start();
    pinger->stop();
    return true;
  });
}

TEST(ThreadLimitTest, RfcommChannelIsClosedWhenNoReaderStarts) {
  expectFailsCleanlyWithoutThreads([] {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::_Exit(3);
    auto channel = std::make_shared<SocketRfcommChannel>(fds[0], 64);
    channel->start();
    const uint8_t byte = 0x10;
    const bool closed = !channel->isOpen() && channel->writeSync(&byte, 1) == kBtErrorClosed;
    channel->closeChannel();
    ::close(fds[1]);
    return closed;
  });
}

// A queue that gets no thread runs its tasks on the caller, in order, before
// the call returns: no thread would come for them later. A task queued by a
// task runs after it, not inside it.
TEST(ThreadLimitTest, QueuesRunTheirTasksInOrderWhenNoThreadStarts) {
  expectFailsCleanlyWithoutThreads([] {
    std::vector<int> ran;
    bool nestedInline = false;
    bool ranAtOnce = false;
    {
      SerialQueue queue("tarn-test");
      queue.async([&] {
        queue.async([&] { ran.push_back(2); });
        ran.push_back(1);
      });
      ranAtOnce = ran == std::vector<int>{1, 2};
      queue.sync([&] {
        ran.push_back(3);
        queue.sync([&] { nestedInline = queue.isCurrent(); });
      });
      queue.async([&] { ran.push_back(4); });
    }
    dispatchConcurrent([] {});
    return ranAtOnce && ran == std::vector<int>{1, 2, 3, 4} && nestedInline;
  });
}

TEST(ThreadLimitTest, ReconnectLoopDoesNotStartWhenNoThreadStarts) {
  expectFailsCleanlyWithoutThreads([] {
    tarn::comm::ReconnectLoop loop;
    bool ran = false;
    const bool first = loop.start("tarn-test", [&](const tarn::comm::ReconnectLoop::Pause&) { ran = true; });
    // Not left marked as running: a later start is tried for real.
    const bool second = loop.start("tarn-test", [&](const tarn::comm::ReconnectLoop::Pause&) { ran = true; });
    return !first && !second && !loop.running() && !ran;
  });
}
