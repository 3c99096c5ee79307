/*
 * Implements a UDP socket tied to one interface, with a thread that passes received datagrams to a
 * handler. Create opens and binds, Start launches the thread, Send may then be used, and Close
 * wakes and joins the thread before the descriptors go. The thread sleeps in poll on the socket
 * and an eventfd. The handler pointer is guarded by a mutex, which lets Detach cut off delivery
 * while the thread still runs.
 */
#include "XUdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CNetHelper.h"
#include "tarn/core/Trace.h"

namespace {

// Read by each Create call, so a change affects only sockets created afterwards.
std::atomic<bool> g_filterInsteadOfBinding{false};

// The interface a datagram came in through (IP_PKTINFO); 0 when unknown.
uint32_t arrivalInterface(msghdr& message) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info{};
    std::memcpy(&info, CMSG_DATA(header), sizeof info);
    return static_cast<uint32_t>(info.ipi_ifindex);
  }
  return 0;
}

sockaddr_in socketAddress(const std::array<uint8_t, 4>& address, uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  std::memcpy(&out.sin_addr, address.data(), address.size());
  return out;
}

}  // namespace

XUdpSocket::XUdpSocket(int32_t interfaceIndex) : interfaceIndex_(interfaceIndex) {}

XUdpSocket::~XUdpSocket() { Close(); }

int32_t XUdpSocket::Create(const std::array<uint8_t, 4>& localAddress, uint16_t localPort,
                           const std::array<uint8_t, 4>& targetAddress, uint16_t targetPort) {
  // Ends any earlier use first, so Create can be called again on the same object.
  Close();
  // The local owner closes the descriptor on every early return below.
  tarn::platform::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!sock) {
    traceErrorFormat(__func__, __LINE__, u"Cannot create socket : %d", errno);
    return 0;
  }
  const int fd = sock.get();
  const int on = 1;
  // Both options must be set before bind: in filter mode several sockets can share one wildcard
  // port, and without address reuse the second bind would fail.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    traceErrorFormat(__func__, __LINE__, u"setsockopt : %d", errno);
    return 0;
  }
  // A socket bound to a unicast address never receives broadcasts, and a
  // device outside the interface's subnet can only answer by broadcast.
  sockaddr_in local = socketAddress(localAddress, localPort);
  // 0 means that no interface holds the address; the socket then binds to the address itself and
  // needs neither device binding nor a filter.
  const uint32_t systemInterface = CNetHelper::InterfaceIndexOf(localAddress);
  bool filterArrivals = false;
  if (systemInterface != 0) {
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    char name[IF_NAMESIZE] = {};
    const bool bound = !g_filterInsteadOfBinding && if_indextoname(systemInterface, name) != nullptr &&
                       setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(strlen(name))) == 0;
    if (!bound) {
      // Asks the kernel to attach the arrival interface to each datagram, which Receive needs for
      // its comparison.
      if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        traceErrorFormat(__func__, __LINE__, u"setsockopt : %d", errno);
        return 0;
      }
      filterArrivals = true;
    }
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    traceErrorFormat(__func__, __LINE__, u"Cannot bind address to socket : %d", errno);
    return 0;
  }
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    return 0;
  }
  // Members change only after every step has succeeded, so a failed Create leaves the object
  // closed.
  fd_ = std::move(sock);
  wakeFd_.reset(wake);
  systemInterface_ = systemInterface;
  filterArrivals_ = filterArrivals;
  localAddress_ = localAddress;
  targetAddress_ = targetAddress;
  targetPort_ = targetPort;
  return 1;
}

bool XUdpSocket::Start(DataHandler handler, void* user) {
  // A thread that has been started and not yet joined blocks a second Start, even if its loop has
  // already ended; Close has to come first.
  if (!fd_ || thread_.joinable()) return false;
  // No receive thread runs yet, and starting it publishes these.
  handler_ = handler;
  user_ = user;
  // Close leaves this flag true, so without the reset a new thread would end at once.
  quit_ = false;
  try {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "m_UdpThread");
      UdpThreadLoop();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool XUdpSocket::Send(const uint8_t* data, size_t length) {
  if (!fd_) return false;
  sockaddr_in target = socketAddress(targetAddress_, targetPort_);
  // iovec has no const form; sendmsg only reads the buffer.
  iovec part{const_cast<uint8_t*>(data), length};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof target;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  if (systemInterface_ != 0) {
    // Out through this interface, from its address, whatever the routes say.
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(systemInterface_);
    // On sending, ipi_spec_dst sets the source address. The socket is bound to the wildcard, so
    // the kernel would otherwise choose one.
    std::memcpy(&info.ipi_spec_dst, localAddress_.data(), localAddress_.size());
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
  }
  const ssize_t sent = sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(length)) {
    traceErrorFormat(__func__, __LINE__, u"%s ", u"Error :(%d)", errno);
    return false;
  }
  return true;
}

// Waits for a handler call in progress, since Receive holds the same mutex during it. Calling this
// from inside the handler would therefore lock the mutex twice on one thread.
void XUdpSocket::Detach() {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  handler_ = nullptr;
  user_ = nullptr;
}

// The thread is joined before the descriptors are closed, so it never polls a closed or reused
// number. Must not be called from the handler, because a thread cannot join itself. Calling it on
// a closed socket does nothing.
void XUdpSocket::Close() {
  if (thread_.joinable()) {
    quit_ = true;
    const uint64_t one = 1;
    // The eventfd's count stays above zero because nobody reads it, so the wake-up holds even if
    // it is written just before the thread enters poll.
    [[maybe_unused]] const ssize_t rc = write(wakeFd_.get(), &one, sizeof one);
    thread_.join();
  }
  fd_.reset();
  wakeFd_.reset();
}

void XUdpSocket::setFilterInsteadOfDeviceBindingForTesting(bool on) { g_filterInsteadOfBinding = on; }

// After a bind to port 0 this tells which port the kernel chose; 0 means closed or failed.
uint16_t XUdpSocket::LocalPort() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (!fd_ || getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

void XUdpSocket::UdpThreadLoop() {
  while (!quit_) {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    // Checked right after the wait, so that a wake-up from Close ends the loop before the socket
    // is read again.
    if (quit_) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      traceErrorFormat(__func__, __LINE__, u"poll error : %d", errno);
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) Receive();
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      // Collect a pending socket error so that poll does not report it again.
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
      // An invalid descriptor would make every poll return at once, so the loop ends; after an
      // ordinary socket error it goes on.
      if ((fds[0].revents & POLLNVAL) != 0) break;
    }
  }
}

// Drains the socket until recvmsg would block, so one poll wake-up can deliver many datagrams.
void XUdpSocket::Receive() {
  // One byte more than the largest datagram we take tells a longer one.
  uint8_t buffer[kReceiveBufferSize + 1];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  while (!quit_) {
    iovec part{buffer, sizeof buffer};
    // Rebuilt on every pass because recvmsg overwrites the control length and flags.
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC returns the datagram's real length even when the buffer cut it short, so 3000
    // bytes report 3000.
    const ssize_t got = recvmsg(fd_.get(), &message, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nothing left; anything else: wait for the next event
    }
    // 1024 bytes are delivered and 1025 are dropped; empty datagrams are dropped too. The loop
    // then goes on with the next one.
    if (got == 0 || static_cast<size_t>(got) > kReceiveBufferSize) continue;
    if (filterArrivals_ && arrivalInterface(message) != systemInterface_) continue;  // another interface's
    // Taken per datagram, so Detach can get in between two deliveries. The buffer is reused on the
    // next pass, so the handler must copy what it wants to keep.
    std::lock_guard<std::mutex> lock(handlerMutex_);
    if (handler_ != nullptr) handler_(buffer, static_cast<size_t>(got), user_, interfaceIndex_);
  }
}
