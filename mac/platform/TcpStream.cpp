#include "TcpStream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "SerialQueue.h"
#include "tarn/platform/resolve.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

struct TcpStream::State {
  UniqueFd fd;
  UniqueFd wake;
  std::atomic<StreamStatus> status{StreamStatus::NotOpen};
  std::atomic<bool> stopped{false};
  // The last send took every byte: the socket had room, and most likely
  // still has, so the next room check need not ask the kernel.
  std::atomic<bool> roomLikely{false};
  std::mutex handlerMutex;  // held while an event runs
  Handler handler;

  ~State() {
    fd.reset();
    wake.reset();
  }
};

TcpStream::TcpStream(std::string host, int port)
    : host_(std::move(host)), port_(port), state_(std::make_shared<State>()) {}

TcpStream::~TcpStream() { close(); }

bool TcpStream::open(Handler handler, SteadyTime deadline) {
  if (port_ < 0 || port_ > 65535) return false;
  ResolveQuery query;
  query.host = host_;
  query.service = std::to_string(port_);
  std::vector<ResolvedAddress> addresses;
  const auto outcome = resolve(
      query,
      [deadline](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 const std::function<bool()>& answered) { return waitUntil(cv, lock, deadline, answered); },
      addresses);
  if (outcome != ResolveOutcome::resolved) return false;
  const ResolvedAddress& found = addresses.front();
  UniqueFd sock(::socket(found.family, found.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found.protocol));
  if (!sock) return false;
  const int fd = sock.get();
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&found.address), found.length);
  if (rc != 0 && errno != EINPROGRESS) return false;
  auto state = state_;
  state->fd = std::move(sock);
  state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  state->handler = std::move(handler);
  state->status = StreamStatus::Opening;
  // The thread keeps the state alive and ends on its own after close.
  auto watch = [state] {
    nameThisThread("tarn-tcp-stream");
    auto event = [&](StreamEvent e) {
      std::lock_guard lock(state->handlerMutex);
      if (state->stopped) return false;
      if (state->handler) state->handler(e);
      return !state->stopped;
    };
    pollfd fds[2] = {{state->fd.get(), POLLOUT, 0}, {state->wake.get(), POLLIN, 0}};
    while (!state->stopped) {
      const bool connecting = state->status == StreamStatus::Opening;
      fds[0].events = connecting ? POLLOUT : POLLIN;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (state->stopped || (fds[1].revents & POLLIN)) break;
      if (connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(state->fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          state->status = StreamStatus::Error;
          event(StreamEvent::ErrorOccurred);
          break;
        }
        state->status = StreamStatus::Open;
        if (!event(StreamEvent::OpenCompleted)) break;
        continue;
      }
      uint8_t probe;
      const ssize_t peeked = ::recv(state->fd.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (peeked > 0) {
        if (!event(StreamEvent::HasBytesAvailable)) break;
      } else if (peeked == 0) {
        state->status = StreamStatus::AtEnd;
        event(StreamEvent::EndEncountered);
        break;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        state->status = StreamStatus::Error;
        event(StreamEvent::ErrorOccurred);
        break;
      }
    }
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error&) {
    // No thread to watch the connection (the process is at its thread limit):
    // the open fails like a refused connection.
    state->handler = nullptr;
    state->status = StreamStatus::NotOpen;
    state->fd.reset();
    return false;
  }
  return true;
}

bool TcpStream::hasBytesAvailable() {
  if (!state_->fd || state_->stopped) return false;
  uint8_t probe;
  return ::recv(state_->fd.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool TcpStream::hasSpaceAvailable() {
  if (!state_->fd || state_->stopped || state_->status != StreamStatus::Open) return false;
  if (state_->roomLikely) return true;  // a send without room takes 0 bytes and clears this
  pollfd p{state_->fd.get(), POLLOUT, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

bool TcpStream::waitForSpace(double seconds) {
  if (!state_->fd || state_->stopped || state_->status != StreamStatus::Open) return false;
  pollfd p{state_->fd.get(), POLLOUT, 0};
  return ::poll(&p, 1, static_cast<int>(seconds * 1000)) > 0 && (p.revents & POLLOUT);
}

ssize_t TcpStream::write(const uint8_t* data, size_t size, bool more) {
  if (!state_->fd || state_->stopped || state_->status != StreamStatus::Open) return -1;
  const ssize_t n = ::send(state_->fd.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
  state_->roomLikely = n >= 0 && static_cast<size_t>(n) == size;
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  state_->status = StreamStatus::Error;
  return -1;
}

ssize_t TcpStream::read(uint8_t* buffer, size_t size) {
  if (!state_->fd || state_->stopped) return -1;
  const ssize_t n = ::recv(state_->fd.get(), buffer, size, MSG_DONTWAIT);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

void TcpStream::close() {
  auto state = state_;
  if (state->stopped.exchange(true)) return;
  if (state->wake) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state->wake.get(), &one, sizeof one);
  }
  if (state->fd) ::shutdown(state->fd.get(), SHUT_RDWR);
  const StreamStatus before = state->status;
  if (before != StreamStatus::Error && before != StreamStatus::AtEnd) state->status = StreamStatus::Closed;
}

StreamStatus TcpStream::status() const { return state_->status; }

}  // namespace tarn::platform
