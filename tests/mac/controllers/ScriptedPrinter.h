#pragma once
// A receipt printer or a label printer on loopback, small enough to read at a
// glance and written from what the printers do, not from the project's
// emulator: it reads the controller's bytes, recognises the requests it must
// answer and answers them in the order they came, each answer after a delay
// the test chooses and cut into pieces, as a busy printer on a real network
// sends them. A job's end answer may be left to come after later answers,
// as a printer that still prints answers a query or a realtime check first. Delays and gaps run on the class library's clock seam, so they
// scale with the test's clock.
//
// Receipt printer (direct link): GS I n answers "_" text 00 ('C' the model,
// 'A' the firmware, 'B' the end-of-job marker "_KAVELOR" 00; n = 4, the
// forwarding probe, the single byte 00); GS a n switches automatic status
// back, and switched on sends one status block 10 00 00 0F unless the test
// turned reports off; DLE EOT n answers one realtime status byte 12; the rest
// is job data. Its card readers: a smart-card request 1F 53 n ... answers
// 02 80 L body FF (an APDU's response is the APDU and 90 00, so that each
// reply tells its request); the stripe reader's memory switch 8 (GS ( E)
// answers 37 21, eight characters, 00, and its sentinel request (08 4D 53)
// 37 81, the track, start, US, end, 00. Label printer (direct link): lines
// ended by CR LF; "^PI0" answers the model line, "^PI2" the firmware line
// (also a job's end), "^cp" two status bytes; other lines are job lines.
//
// Behind a hub (receipt printer, id 10): the link carries hub frames; the hub
// lists the printer under id 255 whenever presence is switched on, and the
// printer's bytes go out in frames of id 10, one frame per piece. The test
// can make the hub drop the printer from its list and list it again (a
// presence flap): what the printer owed until then is lost, as it is with a
// new connection.
//
// One connection at a time; a new one drops what the old one was owed. The
// test may leave requests unanswered, hold an answer, or drop the link in the
// middle of one (the port then connects again by itself).

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Clock.h"
#include "ControllerTestSupport.h"
#include "Conversation.h"
#include "tarn/hubframe/HubFrame.h"
#include "QuietLoopback.h"
#include "TarnControllerLabelPrinter.h"
#include "TarnControllerPrinter.h"

namespace tarn::test {

class ScriptedPrinter {
 public:
  using Bytes = std::vector<uint8_t>;
  enum class Kind { receipt, label };
  // What the printer recognised; `job` counts the label printer's job lines.
  enum class Request {
    model,
    firmware,
    endOfJob,
    probe,
    realtime,
    statusBackOn,
    statusBackOff,
    labelStatus,
    job,
    smartCard,
    msrSwitch,
    msrSentinel
  };
  static constexpr double kUntilReleased = std::numeric_limits<double>::infinity();
  // The printer's id behind the hub.
  static constexpr uint8_t kHubId = 10;
  bool behindHub() const { return hub_; }

  ScriptedPrinter(Kind kind, uint32_t seed = 1, bool hub = false) : kind_(kind), hub_(hub), random_(seed) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback port for the scripted printer";
      return;
    }
    port_ = ntohs(address.sin_port);
    reader_ = std::thread([this] { readLoop(); });
    sender_ = std::thread([this] { sendLoop(); });
  }
  ~ScriptedPrinter() {
    stop_ = true;
    cv_.notify_all();
    if (reader_.joinable()) reader_.join();
    if (sender_.joinable()) sender_.join();
    ::close(listener_);
  }
  ScriptedPrinter(const ScriptedPrinter&) = delete;
  ScriptedPrinter& operator=(const ScriptedPrinter&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // What the printer answers with.
  void setModel(const std::string& model) {
    locked([&] { model_ = model; });
  }
  void setFirmware(const std::string& firmware) {
    locked([&] { firmware_ = firmware; });
  }
  void setLabelStatus(uint8_t w, uint8_t b) {
    locked([&] { labelStatus_ = {w, b}; });
  }
  // The status answer as the printer sends it, in one piece.
  void setLabelStatusBytes(const Bytes& bytes) {
    locked([&] { labelStatus_ = bytes; });
  }
  void setReports(bool on) {
    locked([&] { reports_ = on; });
  }
  // The stripe reader's memory switch 8 (eight characters) and the next
  // sentinels it reports.
  void setMemorySwitch(const std::string& characters) {
    locked([&] { memorySwitch_ = characters; });
  }
  void setSentinels(const std::string& start, const std::string& end) {
    locked([&] { sentinels_ = {start, end}; });
  }

  // Each answer goes out between `min` and `max` seconds (of the clock seam)
  // after its request came, and never before the answers asked for earlier.
  void setDelays(double min, double max) {
    locked([&] { delay_ = {min, max}; });
  }
  // The next answers' delays, in order; then the random ones again.
  void scriptDelays(std::vector<double> delays) {
    locked([&] { scripted_.insert(scripted_.end(), delays.begin(), delays.end()); });
  }
  // Each answer in 1 to `pieces` pieces, with gaps of `minGap` to `maxGap`
  // seconds between them.
  void setCuts(int pieces, double minGap = 0.005, double maxGap = 0.03) {
    locked([&] {
      pieces_ = std::max(1, pieces);
      gap_ = {minGap, maxGap};
    });
  }
  // Holds the answer to the n-th end-of-job request from now on (1: the
  // next) for `seconds` after the request came, or until released.
  void holdEndOfJob(int n, double seconds) { holdAnswer(Request::endOfJob, n, seconds); }
  // The same for the n-th request of any kind (the label printer's job ends
  // with a firmware request).
  void holdAnswer(Request request, int n, double seconds) {
    locked([&] { holds_[{request, counts_[request] + n}] = seconds; });
  }
  // The n-th answer to `request` from now on waits while later answers go
  // out before it, until the answer to `after` has gone out whole (all of
  // its answers then due) or for `seconds` after its request came: a
  // printer answers a query written behind a job while it still prints
  // that job. Without `after`, until release().
  void answerAfter(Request request, int n, std::optional<Request> after, double seconds) {
    locked([&] { overtaken_[{request, counts_[request] + n}] = {after, seconds}; });
  }
  // The next `n` requests of this kind go unanswered.
  void ignore(Request request, int n = 1) {
    locked([&] { ignored_[request] += n; });
  }
  // The next answer to `request` goes out as its first `keep` bytes (all of
  // it when it has no more), at once; then the printer drops the link.
  void cutLinkIn(Request request, size_t keep) {
    locked([&] { linkCuts_[request] = keep; });
  }
  // The next answer to `request` goes out as its first `keep` bytes only,
  // with its delay and hold; its rest never comes (the link stays).
  void truncate(Request request, size_t keep) {
    locked([&] { truncations_[request] = keep; });
  }
  // Behind the hub: the next answer to `request` goes out as its first
  // `keep` bytes (all of it when it has no more), at once; then the hub drops
  // the printer from its list and lists it again. Nothing the printer owed
  // goes out after it.
  void flapIn(Request request, size_t keep) {
    locked([&] { flapCuts_[request] = keep; });
  }
  // The same between two answers: the printer's answers still due are lost.
  void flapNow() {
    std::lock_guard send(sendMutex_);
    flapLocked();
  }
  // The same in two steps: the hub drops the printer from its list (what
  // it owed is lost, and what is written to it is dropped) until listAgain().
  void dropFromList() {
    std::lock_guard send(sendMutex_);
    const auto socket = dropLocked(true);
    if (socket) sendList(*socket, false);
  }
  // `reportBehind`: the hub's list goes out only when the next frame for the
  // printer comes, before the hub forwards it, as a list that crossed that
  // frame on the link: the port reads it after its write went out.
  void listAgain(bool reportBehind = false) {
    std::lock_guard send(sendMutex_);
    std::shared_ptr<Socket> socket;
    locked([&] {
      unlisted_ = false;
      reportBehind_ = reportBehind;
      socket = socket_;
    });
    if (socket && !reportBehind) sendList(*socket, true);
  }
  // Presence flaps done.
  size_t flaps() {
    std::lock_guard lock(mutex_);
    return flaps_;
  }
  // Drops the link now.
  void dropLink() {
    locked([&] {
      if (socket_) ::shutdown(socket_->fd, SHUT_RDWR);
    });
  }
  // Connections accepted so far.
  size_t connections() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Held answers go at once (still in order); `on`: when that request comes.
  void release() {
    locked([&] {
      for (auto& answer : queue_) answer.held = false;
    });
    cv_.notify_all();
  }
  void releaseOn(Request request) {
    locked([&] { releaseOn_ = request; });
  }

  // Bytes of the printer's own, behind the answers already due.
  void push(const std::string& text) { push(Bytes(text.begin(), text.end())); }
  void push(const Bytes& bytes) {
    locked([&] { enqueue(bytes, 0.0, false); });
    cv_.notify_all();
  }

  // Bytes of the printer's own sent at once, ahead of the answers it holds
  // (a card swiped while a job prints).
  void pushNow(const std::string& text) { pushNow(Bytes(text.begin(), text.end())); }
  void pushNow(const Bytes& bytes) {
    std::lock_guard send(sendMutex_);
    std::shared_ptr<Socket> socket;
    locked([&] { socket = socket_; });
    if (socket) sendPiece(*socket, kHubId, bytes);
  }

  size_t count(Request request) {
    std::lock_guard lock(mutex_);
    return counts_[request];
  }
  // Every byte read on every connection.
  Bytes received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Answers and pushes sent whole.
  size_t sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // A pause this long (of the clock seam) between two pieces of one answer
  // passes for the quiet after which the controller lets a begun answer
  // nobody waits for go to the application: the scripted gaps are far
  // shorter, so only a busy machine that kept this printer from sending
  // makes one.
  static constexpr double kStall = Conversation::kSettleBound;
  struct Stalled {
    Bytes before;  // sent before the pause
    Bytes whole;   // all of the answer that was sent
  };
  // The answers whose sending paused for kStall or longer.
  std::vector<Stalled> stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
  }
  // `data` without the answers that paused: the controller may have let
  // each go to the application, whole or up to its pause (the rest then
  // taken as an answer).
  std::string withoutStalled(std::string data) {
    for (const Stalled& s : stalled()) {
      for (const Bytes* part : {&s.whole, &s.before}) {
        const std::string text(part->begin(), part->end());
        if (const auto at = data.find(text); !text.empty() && at != std::string::npos) {
          data.erase(at, text.size());
          break;
        }
      }
    }
    return data;
  }
  // Nothing queued or on its way: every answer owed so far has gone out
  // whole (a count of answers sent may still grow by an earlier one).
  bool idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !sending_;
  }
  // When (by the clock seam) each answer to `request` had gone out whole.
  std::vector<platform::SteadyTime> answeredAt(Request request) {
    std::lock_guard lock(mutex_);
    return answeredAt_[request];
  }
  bool connected() {
    std::lock_guard lock(mutex_);
    return socket_ != nullptr;
  }

 private:
  // A socket closed when its last user lets go: the sender may still write
  // to a connection the reader has left.
  struct Socket {
    explicit Socket(int fd) : fd(fd) {}
    ~Socket() { ::close(fd); }
    int fd;
  };
  struct Answer {
    uint64_t connection = 0;
    uint64_t order = 0;  // of its request among all
    platform::SteadyTime arrival{};
    double delay = 0;
    bool held = false;
    double holdSeconds = 0;
    bool dropLink = false;         // after its last piece
    bool flap = false;             // after its last piece
    bool passable = false;         // later answers go out while it is held
    std::optional<Request> after;  // its hold ends once an answer to this went out
    std::optional<Request> request;
    std::vector<Bytes> pieces;
    std::vector<double> gaps;  // before each piece but the first
  };

  template <class F>
  void locked(F f) {
    std::lock_guard lock(mutex_);
    f();
  }

  // Behind the hub in a frame of `id`, else as they are; sendMutex_ held.
  void sendPiece(const Socket& socket, uint8_t id, const Bytes& piece) {
    if (piece.empty()) return;
    Bytes out;
    if (hub_) {
      hubframe::appendFrame(out, id, piece);
    } else {
      out = piece;
    }
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::send(socket.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // The hub's device list; sendMutex_ held.
  void sendList(const Socket& socket, bool listed) {
    // Another device stays on the hub: the list is never empty.
    sendPiece(socket, hubframe::kAllDevicesId, listed ? Bytes{kHubId, 40} : Bytes{40});
  }
  // The hub drops the printer (`unlisted`: until listAgain()); sendMutex_ held.
  std::shared_ptr<Socket> dropLocked(bool unlisted) {
    std::lock_guard lock(mutex_);
    // What was due goes with the printer.
    ++connection_;
    ++flaps_;
    input_.clear();
    unlisted_ = unlisted;
    reportBehind_ = false;
    return socket_;
  }
  // sendMutex_ held.
  void flapLocked() {
    const auto socket = dropLocked(false);
    if (!socket) return;
    sendList(*socket, false);
    sendList(*socket, true);
  }
  // One hub frame from the link.
  void hubFrame(const Socket& socket, uint8_t id, const uint8_t* payload, size_t length) {
    if (id == hubframe::kAllDevicesId && length >= 1 && payload[0] == 0x01) {
      // Presence switched on: the hub answers with its list at once.
      std::lock_guard send(sendMutex_);
      sendList(socket, true);
      return;
    }
    if (id != kHubId) return;  // the hub's own commands: page, read mode
    bool report = false;
    locked([&] { report = std::exchange(reportBehind_, false); });
    if (report) {
      std::lock_guard send(sendMutex_);
      sendList(socket, true);
    }
    std::lock_guard lock(mutex_);
    if (unlisted_) return;
    received_.insert(received_.end(), payload, payload + length);
    input_.insert(input_.end(), payload, payload + length);
    if (kind_ == Kind::receipt)
      parseReceipt();
    else
      parseLabel();
  }

  void readLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto socket = std::make_shared<Socket>(fd);
      {
        std::lock_guard lock(mutex_);
        ++connection_;
        ++accepted_;
        socket_ = socket;
        input_.clear();
      }
      uint8_t buffer[4096];
      hubframe::Cutter cutter;
      while (!stop_) {
        pollfd c{fd, POLLIN, 0};
        if (::poll(&c, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        if (hub_) {
          cutter.feed(buffer, static_cast<size_t>(n), [&](uint8_t id, const uint8_t* payload, size_t length) {
            hubFrame(*socket, id, payload, length);
          });
        } else {
          std::lock_guard lock(mutex_);
          received_.insert(received_.end(), buffer, buffer + n);
          input_.insert(input_.end(), buffer, buffer + n);
          if (kind_ == Kind::receipt)
            parseReceipt();
          else
            parseLabel();
        }
        cv_.notify_all();
      }
      std::lock_guard lock(mutex_);
      ++connection_;
      socket_.reset();
    }
  }

  // Takes the whole commands off the front of input_; a command cut by the
  // link waits for its rest.
  void parseReceipt() {
    size_t i = 0;
    while (i < input_.size()) {
      const size_t used = receiptCommand(i);
      if (used == 0) break;  // its rest is still to come
      i += used;
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // The command at input_[i]: the bytes it takes (1 for a byte that begins
  // none), 0 while it is not whole.
  size_t receiptCommand(size_t i) {
    const size_t left = input_.size() - i;
    const auto at = [&](size_t k) { return input_[i + k]; };
    const uint8_t b = at(0);
    if (b != 0x1D && b != 0x10 && b != 0x1F && b != 0x08) return 1;
    if (left < 2) return 0;
    const uint8_t second = at(1);
    if (b == 0x1F && second == 0x53) return smartCardCommand(i);
    if (b == 0x08 && second == 0x4D) {
      // 08 4D 53, the length (16 bits, low first), the body.
      if (left < 5) return 0;
      if (at(2) != 0x53) return 1;
      const size_t length = at(3) | (at(4) << 8);
      if (left < 5 + length) return 0;
      if (length == 2 && at(5) == 0x34) {
        const auto& [start, end] = sentinels_;
        Bytes reply = {0x37, 0x81, at(6)};
        reply.insert(reply.end(), start.begin(), start.end());
        reply.push_back(0x1F);
        reply.insert(reply.end(), end.begin(), end.end());
        reply.push_back(0x00);
        answer(Request::msrSentinel, std::move(reply));
      }
      return 5 + length;
    }
    if (b == 0x1D && second == 0x28) {
      // GS ( E, the length (low first), the function and its arguments.
      if (left < 5) return 0;
      if (at(2) != 0x45) return 1;
      const size_t length = at(3) | (at(4) << 8);
      if (left < 5 + length) return 0;
      if (length == 2 && at(5) == 0x04 && at(6) == 0x08) {
        Bytes reply = {0x37, 0x21};
        reply.insert(reply.end(), memorySwitch_.begin(), memorySwitch_.end());
        reply.push_back(0x00);
        answer(Request::msrSwitch, std::move(reply));
      }
      return 5 + length;
    }
    const bool gs = b == 0x1D, dle = b == 0x10;
    if (!(gs && (second == 0x49 || second == 0x61)) && !(dle && second == 0x04)) return 1;
    if (left < 3) return 0;
    const uint8_t n = at(2);
    if (dle) {
      answer(Request::realtime, {0x12});
    } else if (second == 0x61) {
      tally(n ? Request::statusBackOn : Request::statusBackOff);
      if (n && reports_) enqueue({0x10, 0x00, 0x00, 0x0F}, 0.0, false);
    } else if (n == 'C') {
      answer(Request::model, identification(model_));
    } else if (n == 'A') {
      answer(Request::firmware, identification(firmware_));
    } else if (n == 'B') {
      answer(Request::endOfJob, identification("KAVELOR"));
    } else if (n == 0x04) {
      answer(Request::probe, {0x00});
    }
    return 3;
  }

  // 1F 53 n: power down 11, power up 12, card status 17 (three bytes);
  // operating mode 16 m, card type 20 t (four); APDU 15 L and L bytes.
  size_t smartCardCommand(size_t i) {
    const size_t left = input_.size() - i;
    if (left < 3) return 0;
    const uint8_t n = input_[i + 2];
    size_t size = 3;
    if (n == 0x16 || n == 0x20) size = 4;
    if (n == 0x15) {
      if (left < 4) return 0;
      size = 4 + input_[i + 3];
    }
    if (left < size) return 0;
    Bytes body;
    switch (n) {
      case 0x12: body = {0x00, 0x3B, 0x02, 0x14, 0x50}; break;
      case 0x15:
        body = {0x00};
        body.insert(body.end(), input_.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    input_.begin() + static_cast<std::ptrdiff_t>(i + size));
        body.insert(body.end(), {0x90, 0x00});
        break;
      case 0x17: body = {0x00, 0x0C}; break;
      case 0x20: body = {input_[i + 3]}; break;
      default: body = {0x00}; break;
    }
    Bytes reply = {0x02, 0x80, static_cast<uint8_t>(body.size())};
    reply.insert(reply.end(), body.begin(), body.end());
    reply.push_back(0xFF);
    answer(Request::smartCard, std::move(reply));
    return size;
  }

  void parseLabel() {
    static const Bytes kEnd = {'\r', '\n'};
    for (;;) {
      const auto end = std::search(input_.begin(), input_.end(), kEnd.begin(), kEnd.end());
      if (end == input_.end()) return;
      std::string line(input_.begin(), end);
      input_.erase(input_.begin(), end + 2);
      // A command starts at its caret: what a receipt printer's probe left
      // before it is noise to this printer.
      const auto caret = line.find('^');
      if (caret != std::string::npos) line = line.substr(caret);
      if (line == "^PI0") {
        answer(Request::model, text(model_ + "\r\n"));
      } else if (line == "^PI2") {
        answer(Request::firmware, text(firmware_ + "\r\n"));
      } else if (line == "^cp") {
        answer(Request::labelStatus, Bytes(labelStatus_.begin(), labelStatus_.end()));
      } else {
        tally(Request::job);
      }
    }
  }

  static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
  static Bytes identification(const std::string& s) {
    Bytes out = text("_" + s);
    out.push_back(0x00);
    return out;
  }
  void tally(Request request) { ++counts_[request]; }

  // An answer cut short by the link or a flap (`after`): its first bytes at
  // once, counted as answered when they are all of it.
  bool cutShort(std::map<Request, size_t>& cuts, bool Answer::*after, Request request, Bytes& bytes) {
    const auto cut = cuts.find(request);
    if (cut == cuts.end()) return false;
    const bool whole = cut->second >= bytes.size();
    bytes.resize(std::min(bytes.size(), cut->second));
    cuts.erase(cut);
    enqueue(std::move(bytes), 0.0, false);
    queue_.back().*after = true;
    if (whole) queue_.back().request = request;
    return true;
  }

  // An answer to a request: its delay, its hold, its pieces.
  void answer(Request request, Bytes bytes) {
    tally(request);
    if (const auto skip = ignored_.find(request); skip != ignored_.end() && skip->second > 0) {
      --skip->second;
      return;
    }
    if (cutShort(linkCuts_, &Answer::dropLink, request, bytes) || cutShort(flapCuts_, &Answer::flap, request, bytes))
      return;
    if (const auto cut = truncations_.find(request); cut != truncations_.end()) {
      bytes.resize(std::min(bytes.size(), cut->second));
      truncations_.erase(cut);
    }
    double delay = 0;
    if (!scripted_.empty()) {
      delay = scripted_.front();
      scripted_.pop_front();
    } else {
      delay = std::uniform_real_distribution<double>(delay_.first, delay_.second)(random_);
    }
    enqueue(std::move(bytes), delay, true);
    queue_.back().request = request;
    if (const auto hold = holds_.find({request, counts_[request]}); hold != holds_.end()) {
      queue_.back().held = true;
      queue_.back().holdSeconds = hold->second;
      holds_.erase(hold);
    }
    if (const auto late = overtaken_.find({request, counts_[request]}); late != overtaken_.end()) {
      auto& a = queue_.back();
      a.held = a.passable = true;
      a.after = late->second.first;
      a.holdSeconds = late->second.second;
      overtaken_.erase(late);
    }
    if (releaseOn_ == request) {
      for (auto& a : queue_) a.held = false;
      releaseOn_.reset();
    }
  }

  void enqueue(Bytes bytes, double delay, bool cut) {
    Answer a;
    a.connection = connection_;
    a.order = ++answers_;
    a.arrival = platform::steadyNow();
    a.delay = delay;
    const int most = cut ? std::min<int>(pieces_, static_cast<int>(bytes.size())) : 1;
    const int pieces = std::uniform_int_distribution<int>(1, std::max(1, most))(random_);
    // pieces - 1 distinct cut points inside the answer.
    std::vector<size_t> points;
    for (size_t p = 1; p < bytes.size(); ++p) points.push_back(p);
    std::shuffle(points.begin(), points.end(), random_);
    points.resize(static_cast<size_t>(pieces - 1));
    std::sort(points.begin(), points.end());
    size_t from = 0;
    for (const size_t to : points) {
      a.pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                            bytes.begin() + static_cast<std::ptrdiff_t>(to));
      a.gaps.push_back(std::uniform_real_distribution<double>(gap_.first, gap_.second)(random_));
      from = to;
    }
    a.pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
    queue_.push_back(std::move(a));
  }

  bool due(const Answer& a, platform::SteadyTime now) const {
    const auto after = [&](double seconds) { return now - a.arrival >= std::chrono::duration<double>(seconds); };
    if (!after(a.delay)) return false;
    return !a.held || (a.holdSeconds != kUntilReleased && after(a.holdSeconds));
  }

  // The first answer that is due, passing only answers held to come later;
  // end() when none.
  std::deque<Answer>::iterator nextDue(platform::SteadyTime now) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (due(*it, now)) return it;
      if (!it->passable) break;
    }
    return queue_.end();
  }

  // The answers in order, each once it is due; polled in short real slices
  // so that a change of the clock's speed counts at once.
  void sendLoop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // What the old connection was owed goes with it, held or not.
      std::erase_if(queue_, [&](const Answer& a) { return a.connection != connection_; });
      const auto next = nextDue(platform::steadyNow());
      if (next == queue_.end()) {
        cv_.wait_for(lock, std::chrono::milliseconds(1));
        continue;
      }
      Answer a = std::move(*next);
      queue_.erase(next);
      if (a.connection != connection_ || !socket_) continue;
      const auto socket = socket_;
      sending_ = true;
      lock.unlock();
      bool whole = true;
      Bytes sentSoFar;
      std::optional<Bytes> stalledAfter;
      platform::SteadyTime last{};
      for (size_t i = 0; i < a.pieces.size() && whole; ++i) {
        if (i > 0) platform::sleepSeconds(a.gaps[i - 1]);
        std::lock_guard send(sendMutex_);
        {
          // A flap between two pieces: the rest is lost with the printer.
          std::lock_guard current(mutex_);
          whole = a.connection == connection_;
        }
        if (!whole) break;
        if (i > 0 && !stalledAfter && seconds(last, platform::steadyNow()) >= kStall) stalledAfter = sentSoFar;
        sendPiece(*socket, kHubId, a.pieces[i]);
        last = platform::steadyNow();
        sentSoFar.insert(sentSoFar.end(), a.pieces[i].begin(), a.pieces[i].end());
      }
      if (a.dropLink) ::shutdown(socket->fd, SHUT_RDWR);
      if (a.flap && whole) {
        std::lock_guard send(sendMutex_);
        flapLocked();
        whole = a.request.has_value();
      }
      const auto at = platform::steadyNow();
      lock.lock();
      sending_ = false;
      if (stalledAfter) stalled_.push_back({std::move(*stalledAfter), sentSoFar});
      if (!whole) continue;
      ++sent_;
      if (!a.request) continue;
      answeredAt_[*a.request].push_back(at);
      // A request of several answers (the realtime check's two status
      // bytes) is answered at once, as the printer reads it: the held
      // answer goes after the last of them. Only a request that came after
      // the held answer's lets it go.
      const bool more = std::any_of(queue_.begin(), queue_.end(),
                                    [&](const Answer& q) { return q.request == a.request && !q.passable; });
      for (auto& held : queue_) {
        if (held.after == a.request && held.order < a.order && !more) held.held = false;
      }
    }
  }

  const Kind kind_;
  const bool hub_;
  std::mutex mutex_;
  // Held over each send, so a flap falls between two pieces; taken before mutex_.
  std::mutex sendMutex_;
  std::condition_variable cv_;
  std::atomic<bool> stop_{false};
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread reader_;
  std::thread sender_;

  std::mt19937 random_;
  std::shared_ptr<Socket> socket_;
  uint64_t connection_ = 0;
  Bytes input_;
  Bytes received_;
  std::deque<Answer> queue_;
  std::map<Request, size_t> counts_;
  std::map<Request, std::vector<platform::SteadyTime>> answeredAt_;
  std::map<std::pair<Request, size_t>, double> holds_;  // by the request and its number
  std::map<std::pair<Request, size_t>, std::pair<std::optional<Request>, double>> overtaken_;  // the same
  std::map<Request, int> ignored_;
  std::map<Request, size_t> linkCuts_;
  std::map<Request, size_t> flapCuts_;
  std::map<Request, size_t> truncations_;
  std::vector<Stalled> stalled_;
  size_t flaps_ = 0;
  bool unlisted_ = false;      // dropped from the hub's list
  bool reportBehind_ = false;  // listed again, its list not sent yet
  size_t accepted_ = 0;
  std::optional<Request> releaseOn_;
  std::deque<double> scripted_;
  size_t sent_ = 0;
  uint64_t answers_ = 0;
  bool sending_ = false;

  std::string model_ = "KAVELOR_R200";
  std::string firmware_ = "FW1.23";
  std::vector<uint8_t> labelStatus_ = {0x00, 0x00};
  std::string memorySwitch_ = "00000000";
  std::pair<std::string, std::string> sentinels_{"%", "?"};
  bool reports_ = true;
  std::pair<double, double> delay_{0.0, 0.0};
  int pieces_ = 4;
  std::pair<double, double> gap_{0.005, 0.03};
};

// A controller opened on a direct link to a scripted printer, with the
// clock at five times real time.
class ScriptedLoopback : public ::testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  void TearDown() override { closeAll(); }

  // `hub`: behind the scripted hub, at id 10; `model`: the printer's own
  // when given.
  void openReceipt(uint32_t seed = 1, bool hub = false, const std::string& model = {}) {
    device_ = std::make_unique<ScriptedPrinter>(ScriptedPrinter::Kind::receipt, seed, hub);
    if (!model.empty()) device_->setModel(model);
    receipt_ = std::make_unique<TarnControllerPrinter>();
    ASSERT_EQ(receipt_->selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(receipt_->selectCommandMode(hub ? 0 : 1), TARN_SUCCESS);
    ASSERT_EQ(receipt_->setTimeout(10), TARN_SUCCESS);
    // The open's short waits (the probe's second) at real time, however
    // busy the machine.
    const RealTime real(*speed_);
    ASSERT_EQ(receipt_->openService(), TARN_SUCCESS);
    ASSERT_TRUE(receipt_->isOpen());
  }
  // `hub`: behind the scripted hub, at id 10.
  void openLabel(uint32_t seed = 1, bool hub = false) {
    device_ = std::make_unique<ScriptedPrinter>(ScriptedPrinter::Kind::label, seed, hub);
    device_->setModel("KAVELOR_LE202");
    label_ = std::make_unique<TarnControllerLabelPrinter>();
    ASSERT_EQ(label_->selectInterface(TARN_INTERFACE_WIRED_LAN, device_->address()), TARN_SUCCESS);
    ASSERT_EQ(label_->selectCommandMode(hub ? 0 : 1), TARN_SUCCESS);
    // The label printer does not answer the forwarding probe, whose second
    // passes at the test's clock; the model's answer has the rest of 30 s.
    ASSERT_EQ(label_->setTimeout(30), TARN_SUCCESS);
    if (hub) {
      const RealTime real(*speed_);
      ASSERT_EQ(label_->openService(ScriptedPrinter::kHubId, 30), TARN_SUCCESS);
    } else {
      ASSERT_EQ(label_->openService(), TARN_SUCCESS);
    }
    ASSERT_TRUE(label_->isOpen());
  }
  void closeAll() {
    if (receipt_) receipt_->closeService(0);
    if (label_) label_->closeService(0);
    receipt_.reset();
    label_.reset();
    device_.reset();
  }
  // One job on the receipt printer: a transaction around `text`.
  void receiptJob(const std::string& text = "job\n") {
    ASSERT_EQ(receipt_->setTransaction(1), TARN_SUCCESS);
    ASSERT_EQ(receipt_->directIO(Bytes(text.begin(), text.end())), TARN_SUCCESS);
    ASSERT_EQ(receipt_->setTransaction(0), TARN_SUCCESS);
  }
  // Bytes the printer sends after everything it owes reach the application
  // as the last "DataEvent": what came before has been handled.
  static constexpr const char* kSyncMark = "~sync~";
  static bool sync(ScriptedPrinter& device, DataEvents& data) {
    const std::string mark = kSyncMark;
    device.push(mark);
    return eventually(
        [&] {
          const std::string all = delivered(data);
          return all.size() >= mark.size() && all.compare(all.size() - mark.size(), mark.size(), mark) == 0;
        },
        std::chrono::seconds(30));
  }
  // After a job whose answer was lost: the next job ends with its own answer
  // and one event, and the printer's bytes after it reach the application.
  void nextJobEndsWithItsAnswer(Events& done, DataEvents& data) {
    receiptJob("next\n");
    ASSERT_TRUE(eventually([&] { return done.count() >= 1; }, std::chrono::seconds(30)));
    device_->push("CARD123\r\n");
    ASSERT_TRUE(sync(*device_, data));
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(delivered(data), std::string("CARD123\r\n") + kSyncMark);
  }
  // Every byte the "DataEvent"s carried, in order.
  static std::string delivered(DataEvents& data) {
    std::string all;
    for (const auto& e : data.events()) all.append(e.bytes.begin(), e.bytes.end());
    return all;
  }

  QuietLoopback quiet_;
  std::shared_ptr<ScaledClock> speed_ = std::make_shared<ScaledClock>(5);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<ScriptedPrinter> device_;
  std::unique_ptr<TarnControllerPrinter> receipt_;
  std::unique_ptr<TarnControllerLabelPrinter> label_;
};

}  // namespace tarn::test
