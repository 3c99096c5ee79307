#include "TcpStream.h"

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
#include "tarn/platform/connect.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

namespace {
// The connect's time even when the open's has run out: the open always
// left a connect its set-up pause.
constexpr std::chrono::milliseconds kLeastConnectTime(50);
}  // namespace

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
  // Held while the open sets the descriptors and while close uses them:
  // a close may come from another thread while the open connects.
  std::mutex descriptorMutex;

  ~State() {
    fd.reset();
    wake.reset();
  }
};

UniqueFd connectBefore(const std::string& host, const std::string& port, SteadyTime deadline,
                       std::chrono::nanoseconds least, int cancel) {
  ResolveQuery query;
  query.host = host;
  query.service = port;
  return connectStream(
      query,
      [deadline](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 const std::function<bool()>& answered) { return waitUntil(cv, lock, deadline, answered); },
      [deadline] { return deadline - steadyNow(); }, least, cancel);
}

TcpStream::TcpStream(std::string host, int port)
    : host_(std::move(host)), port_(port), state_(std::make_shared<State>()) {}

TcpStream::~TcpStream() { close(); }

bool TcpStream::open(Handler handler, SteadyTime deadline) {
  if (port_ < 0 || port_ > 65535) return false;
  auto state = state_;
  {
    // Made before the connect, so that a close meanwhile ends it.
    std::lock_guard lock(state->descriptorMutex);
    if (state->stopped) return false;
    state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake) return false;
  }
  UniqueFd sock = connectBefore(host_, std::to_string(port_), deadline, kLeastConnectTime, state->wake.get());
  if (!sock) return false;
  {
    std::lock_guard lock(state->descriptorMutex);
    if (state->stopped) return false;
    state->fd = std::move(sock);
    state->handler = std::move(handler);
    state->status = StreamStatus::Opening;
  }
  // The thread keeps the state alive and ends on its own after close; its
  // first event is the open (the socket is connected already).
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
    std::lock_guard lock(state->descriptorMutex);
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
  std::lock_guard lock(state->descriptorMutex);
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
