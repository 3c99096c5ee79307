#pragma once
// A TCP connection in place of a pair of socket streams: a non-blocking
// socket and a poll thread that turns its readiness into stream events.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Clock.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

// A connected socket (non-blocking) to `host` at `port` (digits), every
// address the name gives tried in turn, by `deadline` on the clock in force
// (real time for the connect, at least `least`); a readable `cancel` ends
// it. None when no address answered in time.
UniqueFd connectBefore(const std::string& host, const std::string& port, SteadyTime deadline,
                       std::chrono::nanoseconds least = {}, int cancel = -1);

enum class StreamStatus { NotOpen, Opening, Open, AtEnd, Closed, Error };
enum class StreamEvent { OpenCompleted, HasBytesAvailable, ErrorOccurred, EndEncountered };

class TcpStream {
 public:
  // Events arrive on the stream's own poll thread, one at a time.
  using Handler = std::function<void(StreamEvent)>;

  TcpStream(std::string host, int port);
  ~TcpStream();  // closes
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Connects (a numeric address, or each address a host name gives, in
  // turn) by `deadline` on the clock in force, then starts the poll thread,
  // whose first event is OpenCompleted. False when no address answered in
  // time, or when close() came meanwhile.
  bool open(Handler handler, SteadyTime deadline);
  bool hasBytesAvailable();
  // True also right after a send that took every byte (without asking the
  // kernel); a send without room then takes 0 bytes.
  bool hasSpaceAvailable();
  // Waits at most `seconds` (real time) for room to write; true when there is.
  bool waitForSpace(double seconds);
  // Non-blocking: the bytes taken (0 when the socket has no room), -1 on error.
  // `more`: further bytes follow at once, so the kernel may hold these back
  // to fill a segment (a write without it sends everything held).
  ssize_t write(const uint8_t* data, size_t size, bool more = false);
  // Non-blocking: bytes read, 0 when none are waiting or at end, -1 on error.
  ssize_t read(uint8_t* buffer, size_t size);
  // Ends the connection; the poll thread starts no event after this (one
  // already running on another thread may still finish).
  void close();
  StreamStatus status() const;

 private:
  struct State;
  std::string host_;
  int port_;
  std::shared_ptr<State> state_;
};

}  // namespace tarn::platform
