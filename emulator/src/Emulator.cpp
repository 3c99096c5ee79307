/*
 * Plays a hub, a forwarding printer or a bare device over TCP. One IO thread polls the listener
 * and the clients, and onBytes passes what it reads to the frame reader, the forwarding reader or
 * the bare devices, by mode. These change the shared state under mu and work out the replies,
 * which are sent after mu is released. Public setters and pushes run on the callers' threads and
 * use the same state. A change that waitFor may depend on is announced through bump(), and wake()
 * makes the IO thread look at its client list and flags again.
 */
#include "tarn/emulator/Emulator.h"

#include "HubConfig.h"
#include "HubFrame.h"
#include "FirmwareReceiver.h"
#include "ForwardStream.h"
#include "LabelStream.h"
#include "CustomerDisplay.h"
#include "ReceiptPrinter.h"
#include "ReceiptRaster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tarn::emu {

namespace {

// Frames for id 0 address the hub itself; 255 carries the presence switch and the presence lists.
// Without a hub, 0 is the route of the direct link.
constexpr uint8_t kHubId = 0;
constexpr uint8_t kAllId = 255;
constexpr uint8_t kModelQuery = 0x50;
constexpr uint8_t kFirmwareQuery = 0x51;
constexpr uint8_t kPresenceOn = 0x01;
constexpr uint8_t kPresenceOff = 0x00;
constexpr uint8_t kWritingAlarm = 0x7E;
constexpr uint8_t kSystemAlarm = 0x7F;
constexpr uint8_t kInfoMarker = 0x5F;  // "_"
// Receipt printers sit on ids 10 to 19 and displays on 110 to 119, both ends included. The ranges
// do not overlap, so a payload reaches at most one of the two.
constexpr uint8_t kFirstReceiptId = 10;
constexpr uint8_t kLastReceiptId = 19;
constexpr uint8_t kFirstDisplayId = 110;
constexpr uint8_t kLastDisplayId = 119;

// A peer that stops reading must not wedge the emulator for good.
constexpr int kSendTimeoutMs = 2000;

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Owns the socket. Dropping a client only shuts the link down; the descriptor closes with the last
// shared pointer, so its number cannot be reused while a sender or the poll loop still holds the
// client.
struct Client {
  explicit Client(int f) : fd(f) {}
  ~Client() { ::close(fd); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const int fd;
  std::mutex writeMu;  // whole sends from different threads never interleave
  // Touched by the IO thread only.
  detail::FrameReader reader;
  detail::ForwardReader forwardReader;
  // Bytes on the direct link that have not yet been matched against the registered requests.
  Bytes bypassPending;
  // The reply delay and drip as they stood when the bytes being handled
  // were read: a reply waits by its request's time, not by a later setting.
  std::chrono::milliseconds replyDelay{0};
  std::chrono::milliseconds replyDrip{0};
};
using ClientPtr = std::shared_ptr<Client>;

// A registered reply, unique by id and request. Frames are matched by both; on a direct link the
// request bytes alone decide.
struct Answer {
  uint8_t id;
  Bytes request;
  Bytes reply;
};

template <typename Record>
std::vector<Record> ofId(const std::vector<Record>& all, uint8_t id) {
  std::vector<Record> out;
  for (const auto& r : all)
    if (r.id == id) out.push_back(r);
  return out;
}

// An empty prefix fits whatever arrives.
bool startsWith(const uint8_t* data, size_t size, const Bytes& prefix) {
  return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

// Locks are taken in the order statusOrder, presenceOrder, mu. mu is released before bytes are
// sent, so a slow peer holds up its sender but not the readers of the state. Methods marked "with
// mu held" do not lock it themselves and must not be called without it.
struct Emulator::Impl {
  static Options normalised(Options o) {
    if (o.forwardingPrinter) o.hubMode = false;  // the printer is reached directly
    return o;
  }

  // options is declared before firmware, so the firmware receiver is built from the finished,
  // normalised copy.
  explicit Impl(Options o) : options(normalised(std::move(o))), firmware(options.firmware) {
    for (uint8_t id : options.attached) present[id] = true;
    label.model = options.labelModel;
    label.firmware = options.labelFirmware;
    receipt.model = options.receiptModel;
    receipt.firmware = options.receiptFirmware;
    receipt.modelId = options.receiptModelId;
  }

  const Options options;

  mutable std::mutex mu;
  // Held from reading a delivery (or changing the printer's state) through
  // sending what it gives, so status blocks leave in the order of the state
  // they describe.
  std::mutex statusOrder;
  // Held from computing a list of present ids through sending it.
  std::mutex presenceOrder;
  mutable std::condition_variable changed;
  uint64_t generation = 0;  // bumped on every change waitFor may care about

  // Guarded by mu.
  std::vector<ClientPtr> clients;
  // Indexed by device id, 0 to 255.
  std::array<bool, 256> present{};
  bool presenceOn = false;
  std::vector<Answer> answers;
  detail::LabelPrinter label;
  std::vector<LabelLine> labelLines;
  std::vector<LabelGraphic> labelGraphics;
  bool reading = true;
  detail::HubConfig config;
  bool silent = false;
  bool split = false;
  std::chrono::milliseconds replyDelay{0};
  std::chrono::milliseconds replyDrip{0};
  std::chrono::milliseconds labelCut{0};
  Bytes junk;
  std::vector<Received> received;
  std::vector<Payload> payloads;
  std::vector<HubCommand> commands;
  std::vector<HubCommand> forwardCommands;
  detail::ReceiptSettings receipt;
  std::map<uint8_t, detail::ReceiptPrinter> receipts;  // by route: 0 the direct link, else the device id
  std::vector<DeviceCommand> receiptRecords;
  std::vector<std::pair<uint8_t, detail::RasterStrip>> receiptStrips;  // by route, in arrival order
  std::map<uint8_t, detail::CustomerDisplay> displays;                 // by route, as the printers
  std::vector<DeviceCommand> displayRecords;
  uint64_t receivedCount = 0;
  size_t connections = 0;
  detail::FirmwareReceiver firmware;
  // The largest value stands for no limit; failFirmwareAfter lowers it.
  uint64_t firmwareLimit = UINT64_MAX;

  // Both descriptors are -1 while the emulator is not running; setReading and disconnect check
  // this before they wake the IO thread.
  int listenFd = -1;
  int wakeFd = -1;
  uint16_t port = 0;
  // Atomic because the send loops and the IO loop read it without mu.
  std::atomic<bool> stopping{false};
  bool ioRunning = false;  // guarded by mu
  std::thread io;

  void bump() {  // with mu held
    ++generation;
    changed.notify_all();
  }

  void wake() {
    uint64_t one = 1;
    ssize_t r = ::write(wakeFd, &one, sizeof one);
    (void)r;  // an eventfd write only fails when the counter is full: it is awake then
  }

  // ---- sending ----

  Bytes presenceList() const {  // with mu held
    Bytes ids;
    // Ids go out in ascending order.
    for (int id = 0; id < 256; ++id)
      if (present[size_t(id)]) ids.push_back(uint8_t(id));
    if (ids.empty()) ids.push_back(0x00);  // a lone 0 reads as "none present"
    return ids;
  }

  Bytes framed(uint8_t id, const uint8_t* data, size_t size) const {  // with mu held
    // The junk is put before every frame, not once per send, so a push split into three frames
    // carries it three times.
    Bytes out = junk;
    Bytes f = detail::encodeFrame(id, data, size);
    out.insert(out.end(), f.begin(), f.end());
    return out;
  }
  Bytes framed(uint8_t id, const Bytes& payload) const { return framed(id, payload.data(), payload.size()); }

  // The forwarding printer's replies get the same junk as hub frames.
  Bytes forwardFramed(const Bytes& reply) const {  // with mu held
    Bytes out = junk;
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
  }

  Bytes forwardPresence() const {  // with mu held
    // The body is 01, the count, then the ids: with 10 and 110 present it is 01 02 0A 6E. Id 0 is
    // left out, so at most 255 ids remain and the count fits its byte.
    Bytes body{0x01, 0x00};
    for (int id = 1; id < 256; ++id)
      if (present[size_t(id)]) body.push_back(uint8_t(id));
    body[1] = uint8_t(body.size() - 2);
    return forwardFramed(detail::forwardReply(detail::fwd::kPnp, body));
  }

  // A device's bytes as its route carries them.
  Bytes wrapFor(uint8_t id, const Bytes& payload) const {  // with mu held
    // Behind a hub the bytes become a hub frame; behind a forwarding printer those of other ids
    // become a delivery frame; the rest goes out bare.
    if (options.hubMode) return framed(id, payload);
    if (options.forwardingPrinter && id != 0)
      return forwardFramed(detail::deliveryFrame(id, payload.data(), payload.size()));
    return payload;
  }

  bool receiptAt(uint8_t id) const { return options.receiptPrinter && id >= kFirstReceiptId && id <= kLastReceiptId; }

  // One delivery to the receipt printer on route `id`; what to send, one entry per send.
  std::vector<Bytes> receiptFeed(uint8_t id, const uint8_t* data, size_t size, Clock::time_point at) {  // with mu held
    // A printer comes into being with the first delivery on its route and keeps its state from
    // then on, across connections too.
    auto [it, created] = receipts.try_emplace(id);
    detail::ReceiptPrinter& printer = it->second;
    // The probe answer is set once, when the forwarding printer's own route is created. Its fourth
    // byte is 0x10 when the printer is to show that it forwards, else 0.
    if (created && id == 0 && options.forwardingPrinter) {
      if (options.probeAnswer == ProbeAnswer::None)
        printer.probe.clear();
      else
        printer.probe = {kInfoMarker, 0x00, 0x00, uint8_t(options.probeAnswer == ProbeAnswer::Forwarding ? 0x10 : 0x00),
                         0x00,        0x00};
    }
    detail::ReceiptPrinter::Out out;
    auto record = recorder(receiptRecords, id, at);
    printer.feed(receipt, data, size, out, [&](const std::string& name, const Bytes& bytes, bool more) {
      record(name, bytes, more);
      // Without recording the raster is not decoded at all, so no picture builds up.
      if (!options.record) return;
      if (auto strip = detail::decodeReceiptRaster(name, bytes)) receiptStrips.emplace_back(id, std::move(*strip));
    });
    std::vector<Bytes> sends;
    if (!out.answer.empty()) sends.push_back(wrapFor(id, out.answer));
    // The block is made after the whole delivery was read. It shows the state the delivery left
    // behind, goes out once however many commands asked for it, and follows the answers.
    if (out.status) {
      auto block = detail::statusBlock(receipt);
      sends.push_back(wrapFor(id, Bytes(block.begin(), block.end())));
    }
    return sends;
  }

  // Records a device's commands; text read in pieces becomes one record.
  std::function<void(const std::string&, const Bytes&, bool)> recorder(std::vector<DeviceCommand>& into, uint8_t id,
                                                                       Clock::time_point at) {
    // Holds a reference to the record list, so the result is for use during the current feed, with
    // mu held.
    return [this, &into, id, at](const std::string& name, const Bytes& bytes, bool more) {
      if (!options.record) return;
      if (more) {
        // Other devices may have recorded commands in between, so the search runs back to this
        // id's latest record. If that is not text, for example after clearRecords(), the piece
        // starts a new record.
        auto last = std::find_if(into.rbegin(), into.rend(), [&](const DeviceCommand& r) { return r.id == id; });
        if (last != into.rend() && last->name == "text") {
          last->bytes.insert(last->bytes.end(), bytes.begin(), bytes.end());
          return;
        }
      }
      into.push_back({at, id, name, bytes});
    };
  }

  bool displayAt(uint8_t id) const { return options.customerDisplay && id >= kFirstDisplayId && id <= kLastDisplayId; }

  std::vector<Bytes> displayFeed(uint8_t id, const uint8_t* data, size_t size, Clock::time_point at) {  // with mu held
    Bytes answer;
    // Creates the display on its first delivery; images and pending input then belong to this
    // route alone.
    displays[id].feed(options.displayModel, options.displayFirmwareV2, data, size, answer,
                      recorder(displayRecords, id, at));
    if (answer.empty()) return {};
    return {wrapFor(id, answer)};
  }

  // The printers whose automatic status back is on learn of a change of state.
  void receiptStateChanged() {
    // Taken before mu, and held until the last send. The setters must have released mu before they
    // call this, since it is locked again below.
    std::lock_guard<std::mutex> order(statusOrder);
    std::vector<Bytes> sends;
    bool oneByteEach = false;
    std::vector<ClientPtr> to;
    {
      std::lock_guard<std::mutex> lk(mu);
      bump();
      if (silent) return;
      // Read here and not in the setter: after two quick changes both pushes may show the final
      // state, but an older state never follows a newer one.
      auto block = detail::statusBlock(receipt);
      // Printers that have not received anything yet do not exist here and push nothing.
      for (const auto& [id, printer] : receipts)
        if (printer.asb()) sends.push_back(wrapFor(id, Bytes(block.begin(), block.end())));
      to = clients;
      oneByteEach = split;
    }
    for (const auto& c : to)
      for (const auto& b : sends) sendTo(c, b, oneByteEach);
  }

  bool registeredWithin(const uint8_t* data, size_t size) const {  // with mu held
    // Looks for a registered request anywhere in these bytes, whatever its id. Empty requests are
    // skipped, as they would be found in any delivery.
    return std::any_of(answers.begin(), answers.end(), [&](const Answer& r) {
      return !r.request.empty() && std::search(data, data + size, r.request.begin(), r.request.end()) != data + size;
    });
  }

  void sendReplies(const ClientPtr& c, const std::vector<Bytes>& replies, bool oneByteEach) {
    for (const auto& r : replies) sendReply(c, r, oneByteEach);
  }

  // send() may take only part of the bytes, so this goes on until the rest is out. MSG_NOSIGNAL
  // turns a closed peer into an error instead of a signal, and a send timeout also ends here as
  // false.
  static bool sendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += r;
      n -= size_t(r);
    }
    return true;
  }

  void sendTo(const ClientPtr& c, const Bytes& bytes, bool oneByteEach) {
    if (bytes.empty()) return;
    // Held for the whole buffer, so a reply and a push from another thread do not mix within one.
    std::lock_guard<std::mutex> lk(c->writeMu);
    bool ok = true;
    if (oneByteEach) {
      // One send per byte; with TCP_NODELAY set in acceptOne the bytes need not wait to be
      // gathered into one segment.
      for (size_t i = 0; ok && i < bytes.size(); ++i) ok = sendAll(c->fd, &bytes[i], 1);
    } else {
      ok = sendAll(c->fd, bytes.data(), bytes.size());
    }
    // A dead or stuck peer: end the link; the IO thread sees it and drops the client.
    if (!ok) ::shutdown(c->fd, SHUT_RDWR);
  }

  // Replies (not pushes) wait out the reply delay first; stop() cuts the wait
  // short. Gives the drip to send with.
  std::chrono::milliseconds replyPause(const ClientPtr& c) {
    std::unique_lock<std::mutex> lk(mu);
    // The wait releases mu, so the emulator stays usable meanwhile. The predicate matters: each
    // bump() notifies the same condition and would otherwise end the delay early.
    if (c->replyDelay.count() > 0) changed.wait_for(lk, c->replyDelay, [&] { return stopping.load(); });
    return c->replyDrip;
  }

  void sendReply(const ClientPtr& c, const Bytes& bytes, bool oneByteEach) {
    // Checked before the pause, so a request without an answer costs no delay.
    if (bytes.empty()) return;
    sendPaced(c, bytes, replyPause(c), oneByteEach);
  }

  // With a drip the bytes leave one by one, the first at once: 5 bytes at 20 ms take about 80 ms.
  // The drip takes the place of oneByteEach, and a push from another thread may fall between two
  // bytes.
  void sendPaced(const ClientPtr& c, const Bytes& bytes, std::chrono::milliseconds drip, bool oneByteEach) {
    if (drip.count() <= 0) {
      sendTo(c, bytes, oneByteEach);
      return;
    }
    for (size_t i = 0; i < bytes.size() && !stopping.load(); ++i) {
      if (i > 0) {
        std::unique_lock<std::mutex> lk(mu);
        changed.wait_for(lk, drip, [&] { return stopping.load(); });
      }
      sendTo(c, Bytes{bytes[i]}, false);
    }
  }

  // Sends each part as a reply, `gap` after the one before it.
  void sendParts(const ClientPtr& c, const std::vector<Bytes>& parts, std::chrono::milliseconds gap, bool oneByteEach) {
    for (size_t i = 0; i < parts.size() && !stopping.load(); ++i) {
      if (i > 0) {
        // The gap comes on top of the reply delay, which sendReply waits out for every part: with
        // a gap of 50 ms and a delay of 100 ms, the second part follows the first by 150 ms.
        std::unique_lock<std::mutex> lk(mu);
        changed.wait_for(lk, gap, [&] { return stopping.load(); });
      }
      sendReply(c, parts[i], oneByteEach);
    }
  }

  // A label printer answer as it goes out: whole, or its two halves while
  // answers are cut (setLabelReplyCut).
  std::vector<Bytes> labelPieces(const Bytes& answer) const {  // with mu held
    if (labelCut.count() <= 0 || answer.size() < 2) return {answer};
    // The first half is the shorter one: 5 bytes become 2 and 3. An answer of one byte cannot be
    // cut.
    const auto half = answer.begin() + std::ptrdiff_t(answer.size() / 2);
    return {Bytes(answer.begin(), half), Bytes(half, answer.end())};
  }

  void broadcast(const Bytes& bytes) {
    std::vector<ClientPtr> to;
    bool oneByteEach = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      // The list is copied, so sending goes on without mu; a client dropped meanwhile is kept open
      // by its shared pointer until its turn is over.
      to = clients;
      oneByteEach = split;
    }
    for (auto& c : to) sendTo(c, bytes, oneByteEach);
  }

  // A list leaves in the order of the state it shows: one computed before a
  // change and sent after the change's own list would undo it at the client.
  void presenceChanged(uint8_t id, bool on) {
    std::lock_guard<std::mutex> order(presenceOrder);
    Bytes out;
    {
      std::lock_guard<std::mutex> lk(mu);
      // Attaching a device that is already present, or detaching one that is not, sends nothing.
      if (present[id] == on) return;
      present[id] = on;
      bump();
      // The change is kept either way, but a list is pushed only after a client has switched
      // presence on.
      if (!presenceOn || silent) return;
      if (options.forwardingPrinter)
        out = forwardPresence();
      else if (options.hubMode)
        out = framed(kAllId, presenceList());
      else
        return;
    }
    broadcast(out);
  }

  // The answer to a presence request: the list as it stands when it goes out,
  // after the reply delay.
  void sendPresenceReply(const ClientPtr& c, bool oneByteEach) {
    // Waited out before the order lock is taken, so attach() and detach() are not held up by a
    // long reply delay.
    const auto drip = replyPause(c);
    std::lock_guard<std::mutex> order(presenceOrder);
    Bytes list;
    {
      std::lock_guard<std::mutex> lk(mu);
      list = options.forwardingPrinter ? forwardPresence() : framed(kAllId, presenceList());
    }
    sendPaced(c, list, drip, oneByteEach);
  }

  // ---- receiving (IO thread) ----

  const Answer* findAnswer(uint8_t id, const uint8_t* data, size_t size) const {  // with mu held
    // The first registration that fits wins, so the order of registering matters. An empty request
    // fits every frame for its id. The pointer is valid only while mu is held, as answers may
    // grow.
    for (const auto& a : answers)
      if (a.id == id && startsWith(data, size, a.request)) return &a;
    return nullptr;
  }

  // The label printer reads what reached it; its answers, unless silent.
  std::vector<Bytes> labelFeed(uint8_t id, const uint8_t* data, size_t size) {  // with mu held
    return label.feed(
        id, data, size,
        [&](LabelLine l) {
          if (options.record) labelLines.push_back(std::move(l));
        },
        [&](LabelGraphic g) {
          if (options.record) labelGraphics.push_back(std::move(g));
        });
  }

  void onFrame(const ClientPtr& c, uint8_t id, const uint8_t* data, size_t size, Clock::time_point at) {
    Bytes reply;
    // Held until the replies are out, so a status push caused by a setter cannot overtake the
    // answers worked out here.
    std::lock_guard<std::mutex> order(statusOrder);
    std::vector<Bytes> receiptSends;
    std::vector<Bytes> labelParts;
    std::chrono::milliseconds cutGap{0};
    bool oneByteEach = false;
    bool answersPresence = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (options.record) {
        payloads.push_back({at, id, Bytes(data, data + size)});
        // The hub's first byte is recorded as the command, the rest as its arguments.
        if (id == kHubId && size > 0) commands.push_back({at, data[0], Bytes(data + 1, data + size)});
      }
      bool presenceQuery = false;
      // The switch takes effect before the choice of answer below, so it also holds when the
      // emulator is silent or a registered answer replaces the list.
      if (id == kAllId && size == 1 && data[0] == kPresenceOn) {
        presenceOn = true;
        presenceQuery = true;
      } else if (id == kAllId && size == 1 && data[0] == kPresenceOff) {
        presenceOn = false;
      }
      const Answer* registered = findAnswer(id, data, size);
      std::vector<Bytes> printerAnswers;
      // The devices read the frame even when their answer will not be used, so their state and
      // records match what was sent. Ids 1 to 9 belong to the label printer.
      if (options.labelPrinter && id >= 1 && id <= 9) printerAnswers = labelFeed(id, data, size);
      if (receiptAt(id)) receiptSends = receiptFeed(id, data, size, at);
      if (displayAt(id)) receiptSends = displayFeed(id, data, size, at);
      bump();
      // Silence stops the answers alone; the frame has been recorded and has taken effect by now.
      if (silent) return;

      // The first branch that fits gives the answer. A registered reply comes first and also
      // discards what the receipt printer or display wanted to say, so one request is not answered
      // twice.
      if (registered) {
        reply = framed(id, registered->reply);
        receiptSends.clear();
      } else if (!printerAnswers.empty()) {
        cutGap = labelCut;
        for (const auto& a : printerAnswers)
          for (const auto& piece : labelPieces(a)) labelParts.push_back(framed(id, piece));
      } else if (presenceQuery) {
        answersPresence = true;
      } else if (id == kHubId && size == 1 && data[0] == kModelQuery) {
        // The reply repeats the query and a zero, then the marker, the name and a closing zero: a
        // model "AB" goes out as 50 00 5F 41 42 00.
        Bytes p = {kModelQuery, 0x00, kInfoMarker};
        p.insert(p.end(), options.hubModel.begin(), options.hubModel.end());
        p.push_back(0x00);
        reply = framed(kHubId, p);
      } else if (id == kHubId && size == 1 && data[0] == kFirmwareQuery) {
        // Unlike the model reply, this one has no marker before the text.
        Bytes p = {kFirmwareQuery, 0x00};
        p.insert(p.end(), options.hubFirmware.begin(), options.hubFirmware.end());
        p.push_back(0x00);
        reply = framed(kHubId, p);
      } else if (id == kHubId) {
        // Without an answer from the configuration the reply stays empty, and sendReply drops it.
        if (auto p = config.answer(data, size)) reply = framed(kHubId, *p);
      }
      oneByteEach = split;
    }
    if (answersPresence) sendPresenceReply(c, oneByteEach);
    sendReply(c, reply, oneByteEach);
    // Cut answers go out piece by piece with the gap between them; otherwise the frames are joined
    // into one reply, which waits out the delay once.
    if (cutGap.count() > 0)
      sendParts(c, labelParts, cutGap, oneByteEach);
    else
      sendReply(c, joined(labelParts), oneByteEach);
    sendReplies(c, receiptSends, oneByteEach);
  }

  // The bare receipt printer or display, or the forwarding printer's own
  // stream, then the registered answers; a registered request in the same
  // bytes silences the devices' answers. One look at the registrations: one
  // made meanwhile would otherwise answer the same request a second time.
  void onDirectDevice(const ClientPtr& c, const uint8_t* data, size_t size, Clock::time_point at, bool printer,
                      bool display) {
    std::lock_guard<std::mutex> order(statusOrder);
    std::vector<Bytes> sends;
    std::vector<Bytes> registered;
    bool oneByteEach = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      // On the direct link printer and display share route 0, so with both switched on they read
      // the same bytes, and the printer's answers go first.
      if (printer) sends = receiptFeed(0, data, size, at);
      if (display) {
        auto more = displayFeed(0, data, size, at);
        sends.insert(sends.end(), more.begin(), more.end());
      }
      bump();
      if (registeredWithin(data, size)) sends.clear();
      // Added even while silent: a request that arrives then is used up and not answered later.
      c->bypassPending.insert(c->bypassPending.end(), data, data + size);
      registered = bypassReplies(c);
      if (silent) return;
      oneByteEach = split;
    }
    sendReplies(c, sends, oneByteEach);
    // Sent last, and also when the devices' own answers were dropped above.
    sendReplies(c, registered, oneByteEach);
  }

  // A bare device: look for the registered requests anywhere in the stream.
  void onBypassBytes(const ClientPtr& c) {
    std::vector<Bytes> replies;
    bool oneByteEach = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      replies = bypassReplies(c);
      if (silent) return;
      oneByteEach = split;
    }
    sendReplies(c, replies, oneByteEach);
  }

  // The registered answers to what the stream holds; what may still begin a
  // request stays.
  std::vector<Bytes> bypassReplies(const ClientPtr& c) {  // with mu held
    Bytes& buf = c->bypassPending;
    std::vector<Bytes> replies;
    if (answers.empty()) {
      // With nothing registered no bytes are kept, so a request that began before its registration
      // is not found.
      buf.clear();
      return replies;
    }
    for (;;) {
      // Each round takes the match that starts earliest in the stream, so replies follow the order
      // of the requests. If two start at the same byte, the one registered first wins.
      auto bestAt = buf.end();
      const Answer* best = nullptr;
      size_t longest = 0;
      for (const auto& a : answers) {
        longest = std::max(longest, a.request.size());
        if (a.request.empty()) continue;
        auto at = std::search(buf.begin(), buf.end(), a.request.begin(), a.request.end());
        if (at < bestAt) {
          bestAt = at;
          best = &a;
        }
      }
      if (!best) {
        // Keep only what may still be the start of a request.
        size_t keep = longest > 0 ? longest - 1 : 0;
        if (buf.size() > keep) buf.erase(buf.begin(), buf.end() - std::ptrdiff_t(keep));
        return replies;
      }
      // Everything up to the end of the match goes, so matches do not overlap.
      buf.erase(buf.begin(), bestAt + std::ptrdiff_t(best->request.size()));
      if (!silent && !best->reply.empty()) replies.push_back(best->reply);
    }
  }

  // The bare label printer answers its queries unless a registered answer
  // serves the same request.
  void onBypassLabel(const ClientPtr& c, const uint8_t* data, size_t size) {
    std::vector<Bytes> parts;
    std::chrono::milliseconds cutGap{0};
    bool oneByteEach = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      // The printer reads the bytes before the registrations are looked at; its state moves on
      // even if its answer is then dropped.
      std::vector<Bytes> printerAnswers = labelFeed(0, data, size);
      bump();
      if (silent) return;
      if (!registeredWithin(data, size))
        for (const auto& a : printerAnswers)
          for (auto& piece : labelPieces(a)) parts.push_back(std::move(piece));
      cutGap = labelCut;
      oneByteEach = split;
    }
    if (cutGap.count() > 0)
      sendParts(c, parts, cutGap, oneByteEach);
    else
      sendReply(c, joined(parts), oneByteEach);
  }

  // A forwarding printer: its commands are answered here, the rest is the
  // printer's own stream.
  void onForwardingBytes(const ClientPtr& c, const uint8_t* data, size_t size, Clock::time_point at) {
    // The callbacks refer to this call's arguments, so the sink is built anew for every read.
    detail::ForwardReader::Sink sink;
    sink.raw = [&](const uint8_t* p, size_t n) { onDirectDevice(c, p, n, at, true, false); };
    sink.routed = [&](uint8_t id, const Bytes& payload) { onForwarded(c, id, payload, at); };
    sink.midCommand = [&] {
      std::lock_guard<std::mutex> lk(mu);
      // Tells the reader whether the printer's own stream has stopped inside a command. Before the
      // first delivery on route 0 there is no printer, and the answer is no.
      auto it = receipts.find(0);
      return it != receipts.end() && it->second.midCommand();
    };
    sink.appended = sink.routed;
    sink.command = [&](uint8_t letter, const Bytes& args) {
      Bytes reply;
      bool oneByteEach = false;
      bool answersPresence = false;
      {
        std::lock_guard<std::mutex> lk(mu);
        if (options.record) forwardCommands.push_back({at, letter, args});
        // Relies on the reader to pass at least one argument byte with this command, and two with
        // kReceive below. The switch holds even while silent.
        if (letter == detail::fwd::kPnp) presenceOn = args[0] != 0;
        bump();
        if (silent) return;
        if (letter == detail::fwd::kPnp && args[0] != 0) {
          answersPresence = true;
        } else if (letter == detail::fwd::kReceive) {
          // Repeats the two argument bytes and adds a zero.
          reply = forwardFramed(detail::forwardReply(letter, Bytes{args[0], args[1], 0x00}));
        } else if (auto body = config.forwardAnswer(letter, args)) {
          reply = forwardFramed(detail::forwardReply(letter, *body));
        }
        oneByteEach = split;
      }
      if (answersPresence) sendPresenceReply(c, oneByteEach);
      sendReply(c, reply, oneByteEach);
    };
    // The callbacks lock statusOrder and mu themselves, so neither may be held here.
    c->forwardReader.feed(data, size, sink);
  }

  // A payload for a device behind the forwarding printer. Registered answers are not consulted on
  // this path; only the receipt printer and display ranges reply, and other ids are just recorded.
  void onForwarded(const ClientPtr& c, uint8_t id, const Bytes& data, Clock::time_point at) {
    std::lock_guard<std::mutex> order(statusOrder);
    std::vector<Bytes> sends;
    bool oneByteEach = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (options.record) payloads.push_back({at, id, data});
      if (receiptAt(id)) sends = receiptFeed(id, data.data(), data.size(), at);
      if (displayAt(id)) sends = displayFeed(id, data.data(), data.size(), at);
      bump();
      if (silent) return;
      oneByteEach = split;
    }
    sendReplies(c, sends, oneByteEach);
  }

  void onBytes(const ClientPtr& c, const uint8_t* data, size_t size) {
    auto at = Clock::now();
    bool failed = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      // Copied at the time of reading, so a setter called while these bytes are handled affects
      // later requests only.
      c->replyDelay = replyDelay;
      c->replyDrip = replyDrip;
      receivedCount += size;
      if (options.record) received.push_back({at, Bytes(data, data + size)});
      if (options.firmware != FirmwareLayout::None) {
        // The options may supply the clock, so a caller can decide what time the bursts see;
        // otherwise the time of this read is used.
        const int64_t now = options.clockMs
                                ? options.clockMs()
                                : std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
        firmware.feed(data, size, now, firmwareLimit);
        // Once the limit is reached the client is dropped and these bytes reach no device,
        // although they are recorded. While the count stays at the limit, a new connection ends
        // with its first bytes too.
        failed = firmware.bytes() >= firmwareLimit;
      }
      bump();
    }
    if (failed) {
      dropClient(c);
      return;
    }
    if (options.hubMode) {
      // A read may hold several frames or part of one; onFrame runs for each complete one, with
      // the time of this read.
      c->reader.feed(data, size, [&](uint8_t id, const uint8_t* p, size_t n) { onFrame(c, id, p, n, at); });
    } else if (options.forwardingPrinter) {
      onForwardingBytes(c, data, size, at);
    } else {
      // The label printer answers first. The registered requests are looked for afterwards, by
      // whichever branch follows, so they are served for the label printer as well.
      if (options.labelPrinter) onBypassLabel(c, data, size);
      if (options.receiptPrinter || options.customerDisplay) {
        onDirectDevice(c, data, size, at, options.receiptPrinter, options.customerDisplay);
      } else {
        c->bypassPending.insert(c->bypassPending.end(), data, data + size);
        onBypassBytes(c);
      }
    }
  }

  void dropClient(const ClientPtr& c) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = std::find(clients.begin(), clients.end(), c);
    // Already removed by disconnect(); without this check the input of the devices would be
    // dropped a second time, perhaps in the middle of the next client's command.
    if (it == clients.end()) return;
    clients.erase(it);
    ::shutdown(c->fd, SHUT_RDWR);
    // The devices are shared by all connections, so the unfinished command of a lost link must not
    // join with the first bytes of the next one. What the displays have stored stays.
    for (auto& [id, printer] : receipts) printer.dropInput();
    for (auto& [id, display] : displays) display.dropInput();
    bump();
  }

  void acceptOne() {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // the peer gave up already, or out of descriptors: try on the next event
    // Small replies leave at once instead of waiting to be gathered.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // 2000 ms becomes 2 seconds and 0 microseconds. When it runs out, send() fails and sendTo ends
    // the link.
    timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard<std::mutex> lk(mu);
    clients.push_back(std::make_shared<Client>(fd));
    ++connections;
    bump();
  }

  void run() {
    pthread_setname_np(pthread_self(), "tarn-emu-io");
    {
      std::lock_guard<std::mutex> lk(mu);
      // start() waits for this flag.
      ioRunning = true;
      bump();
    }
    // One read takes at most 64 KiB, which is also the longest single entry in the received list.
    std::vector<uint8_t> buf(64 * 1024);
    std::vector<pollfd> fds;
    std::vector<ClientPtr> snapshot;
    while (!stopping.load()) {
      {
        std::lock_guard<std::mutex> lk(mu);
        // The copies keep the sockets open through the poll, even if another thread drops the
        // clients meanwhile.
        snapshot = clients;
      }
      fds.clear();
      // Position 0 is the eventfd and 1 the listener, so client i sits at i + 2. The code below
      // depends on this order.
      fds.push_back({wakeFd, POLLIN, 0});
      fds.push_back({listenFd, POLLIN, 0});
      bool readClients = true;
      {
        std::lock_guard<std::mutex> lk(mu);
        readClients = reading;
      }
      // With no events asked for, poll still reports a hang-up or an error, so a lost link is
      // noticed while reading is off.
      for (auto& c : snapshot) fds.push_back({c->fd, short(readClients ? POLLIN : 0), 0});
      // There is no timeout, so a change made on another thread reaches this loop only through
      // wake().
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) {
        uint64_t n;
        // Resets the counter; otherwise each later poll would return at once.
        ssize_t r = ::read(wakeFd, &n, sizeof n);
        (void)r;
      }
      if (stopping.load()) break;
      if (fds[1].revents & POLLIN) acceptOne();
      {
        // setReading(false) may have come while we polled.
        std::lock_guard<std::mutex> lk(mu);
        readClients = readClients && reading;
      }
      for (size_t i = 0; i < snapshot.size(); ++i) {
        if (!fds[i + 2].revents) continue;
        const ClientPtr& c = snapshot[i];
        if (!readClients) {
          // Bytes the peer sent before it went away are lost here, since reading is off.
          if (fds[i + 2].revents & (POLLHUP | POLLERR)) dropClient(c);
          continue;
        }
        ssize_t r = ::recv(c->fd, buf.data(), buf.size(), 0);
        // Nothing to read this time is no reason to drop the client; 0 means that the peer closed.
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
          dropClient(c);  // half a frame dies with the client
          continue;
        }
        {
          // disconnect() may have dropped it while we polled: ignore late bytes.
          std::lock_guard<std::mutex> lk(mu);
          if (std::find(clients.begin(), clients.end(), c) == clients.end()) continue;
        }
        onBytes(c, buf.data(), size_t(r));
      }
    }
  }
};

Emulator::Emulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Emulator::~Emulator() { stop(); }

void Emulator::start() {
  Impl& d = *impl_;
  // One run at a time; after stop() the thread is no longer joinable and start() may be called
  // again.
  if (d.io.joinable()) throw std::logic_error("emulator already started");

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(d.options.port);
  // Checked before a socket exists, so there is nothing to close when it throws.
  if (::inet_pton(AF_INET, d.options.host.c_str(), &addr.sin_addr) != 1)
    throw std::invalid_argument("emulator host is not an IPv4 address: " + d.options.host);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throwErrno("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 16) < 0) {
    // close() may overwrite errno, which the exception below still needs.
    int e = errno;
    ::close(fd);
    errno = e;
    throwErrno("bind/listen");
  }
  // Asks for the address actually bound: with port 0 in the options the kernel has chosen one.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    throwErrno("eventfd");
  }
  d.listenFd = fd;
  d.wakeFd = wake;
  d.port = ntohs(addr.sin_port);
  // Everything the IO thread reads is in place before the thread starts.
  d.stopping = false;
  d.io = std::thread([&d] { d.run(); });
  std::unique_lock<std::mutex> lk(d.mu);
  // Returns once the thread is running. Connections made since listen() wait in the kernel's queue
  // and are not lost.
  d.changed.wait(lk, [&d] { return d.ioRunning; });
}

void Emulator::stop() {
  Impl& d = *impl_;
  if (!d.io.joinable()) return;
  {
    std::lock_guard<std::mutex> lk(d.mu);
    // Set under mu so that a thread about to wait for a reply delay either sees it or gets the
    // notification; the notification ends waits in progress.
    d.stopping = true;
    d.changed.notify_all();
  }
  // The condition does not reach the poll, which needs the eventfd.
  d.wake();
  d.io.join();
  {
    std::lock_guard<std::mutex> lk(d.mu);
    // The thread is gone here, but other threads may still use the getters, hence the lock.
    d.ioRunning = false;
    for (auto& c : d.clients) ::shutdown(c->fd, SHUT_RDWR);
    d.clients.clear();
    d.bump();
  }
  ::close(d.listenFd);
  ::close(d.wakeFd);
  // Closed only after the join, then marked, so that setReading and disconnect no longer write to
  // the eventfd.
  d.listenFd = d.wakeFd = -1;
}

// 0 before the first start(); after stop() it keeps the last port.
uint16_t Emulator::port() const { return impl_->port; }

std::string Emulator::address() const { return impl_->options.host + ":" + std::to_string(impl_->port); }

std::u16string Emulator::address16() const {
  std::string a = address();
  return std::u16string(a.begin(), a.end());  // ASCII only
}

void Emulator::attach(uint8_t id) { impl_->presenceChanged(id, true); }
void Emulator::detach(uint8_t id) { impl_->presenceChanged(id, false); }

std::vector<uint8_t> Emulator::present() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<uint8_t> ids;
  for (int id = 0; id < 256; ++id)
    if (impl_->present[size_t(id)]) ids.push_back(uint8_t(id));
  return ids;
}

bool Emulator::presenceOn() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->presenceOn;
}

// Sends a device's bytes to all clients without a request. Pushes take no notice of setSilent, the
// reply delay or the drip, but they do follow setSplitReplies.
void Emulator::pushData(uint8_t id, const Bytes& data) {
  Impl& d = *impl_;
  if (d.options.forwardingPrinter && id != 0) {
    Bytes out;
    {
      std::lock_guard<std::mutex> lk(d.mu);
      out = d.forwardFramed(detail::deliveryFrame(id, data.data(), data.size()));
    }
    d.broadcast(out);
    return;
  }
  // A bare link has no addressing, so the id is not used and the bytes go out as they are.
  if (!d.options.hubMode) {
    d.broadcast(data);
    return;
  }
  Bytes out;
  {
    std::lock_guard<std::mutex> lk(d.mu);
    size_t off = 0;
    // Longer data is split at the frame limit: twice the limit plus one byte gives three frames.
    // Empty data still gives one empty frame, hence the do-while.
    do {
      size_t n = std::min(data.size() - off, detail::kMaxPayload);
      Bytes f = d.framed(id, data.data() + off, n);
      out.insert(out.end(), f.begin(), f.end());
      off += n;
    } while (off < data.size());
  }
  // The frames go out as one buffer, so no other send falls between them.
  d.broadcast(out);
}

void Emulator::pushWritingAlarm(uint8_t id, uint8_t status) {
  if (!impl_->options.hubMode) return;  // a bare device has no hub to raise alarms
  Bytes out;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // The alarm comes from the hub's id and names the device in its payload.
    out = impl_->framed(kHubId, Bytes{kWritingAlarm, id, status});
  }
  impl_->broadcast(out);
}

void Emulator::pushSystemAlarm(uint8_t type, uint8_t level) {
  if (!impl_->options.hubMode) return;
  Bytes out;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    out = impl_->framed(kHubId, Bytes{kSystemAlarm, type, level});
  }
  impl_->broadcast(out);
}

void Emulator::pushRaw(const Bytes& bytes) { impl_->broadcast(bytes); }

void Emulator::answerQuery(uint8_t id, const Bytes& request, const std::string& text) {
  // "V1" becomes 5F 56 31 00.
  Bytes reply(text.size() + 2, 0x00);  // the marker, the text, its zero
  reply[0] = kInfoMarker;
  std::copy(text.begin(), text.end(), reply.begin() + 1);
  answerRaw(id, request, reply);
}

void Emulator::answerRaw(uint8_t id, const Bytes& request, const Bytes& reply) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto& answers = impl_->answers;
  // The same id and request again replaces the reply and keeps its place, which matters because
  // the first match wins.
  auto it =
      std::find_if(answers.begin(), answers.end(), [&](const Answer& a) { return a.id == id && a.request == request; });
  if (it != answers.end())
    it->reply = reply;
  else
    answers.push_back({id, request, reply});
}

void Emulator::setLabelStatus(uint8_t byte0, uint8_t byte1) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->label.status = {byte0, byte1};
}

std::vector<LabelLine> Emulator::labelLines() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->labelLines;
}

std::vector<LabelGraphic> Emulator::labelGraphics() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->labelGraphics;
}

void Emulator::setReading(bool reading) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // While this is off, received bytes pile up in the kernel until the peer's sends stall.
    impl_->reading = reading;
    impl_->bump();
  }
  // The running poll still waits for the old events; waking it makes the loop build its list
  // again.
  if (impl_->wakeFd >= 0) impl_->wake();
}

void Emulator::setHubSerial(const std::string& serial) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->config.setSerial(serial);
}

void Emulator::setUsbDevice(uint8_t id, uint16_t vendor, uint16_t product) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->config.setUsbDevice(id, vendor, product);
}

std::array<uint8_t, 5> Emulator::serialSettings(uint8_t id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->config.serialSettings(id);
}

Bytes Emulator::customDevices(uint8_t type) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->config.customDevices(type);
}

void Emulator::setUsbSerial(uint8_t id, const std::string& serial) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->config.setUsbSerial(id, serial);
}

std::array<uint8_t, 5> Emulator::printerSerialSettings(uint8_t id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->config.printerSerialSettings(id);
}

HubSettings Emulator::hubSettings() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->config.settings();
}

void Emulator::setHubSettings(const HubSettings& settings) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->config.setSettings(settings);
}

void Emulator::setConfigFault(uint8_t request, ConfigFault fault, uint8_t value) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->config.setFault(request, fault, value);
}

void Emulator::setSilent(bool silent) {
  // Holds back replies, presence lists and status changes; input is still read, recorded and acted
  // on.
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->silent = silent;
}

void Emulator::setHoldEndOfJob(bool hold) {
  Impl& d = *impl_;
  std::vector<Bytes> sends;
  {
    std::lock_guard<std::mutex> lk(d.mu);
    d.receipt.holdEndOfJob = hold;
    // Letting go sends what was held, wrapped for its route. It goes to all clients at once,
    // without the reply delay.
    if (!hold) {
      for (auto& [id, printer] : d.receipts)
        for (const Bytes& answer : printer.takeHeldEndOfJob()) sends.push_back(d.wrapFor(id, answer));
    }
  }
  for (const auto& b : sends) d.broadcast(b);
}

void Emulator::setSplitReplies(bool split) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->split = split;
}

void Emulator::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->replyDelay = delay;
}

void Emulator::setReplyDrip(std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->replyDrip = gap;
}

void Emulator::setLabelReplyCut(std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->labelCut = gap;
}

void Emulator::setJunkBeforeFrames(const Bytes& junk) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->junk = junk;
}

void Emulator::disconnect() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lk(d.mu);
    for (auto& c : d.clients) ::shutdown(c->fd, SHUT_RDWR);
    // dropClient then finds nothing to remove, so the input dropped below is dropped once.
    d.clients.clear();
    for (auto& [id, printer] : d.receipts) printer.dropInput();
    for (auto& [id, display] : d.displays) display.dropInput();
    d.bump();
  }
  // Lets the IO thread give up its copy of the list; the sockets close when the last copy is gone.
  if (d.wakeFd >= 0) d.wake();
}

std::vector<Received> Emulator::received() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->received;
}

Bytes Emulator::receivedBytes() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Bytes all;
  // Joins the reads in order. The result is empty when recording is off.
  for (const auto& r : impl_->received) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

std::vector<Payload> Emulator::payloads() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->payloads;
}

std::vector<Payload> Emulator::payloads(uint8_t id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return ofId(impl_->payloads, id);
}

std::vector<HubCommand> Emulator::hubCommands() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->commands;
}

std::vector<HubCommand> Emulator::forwardingCommands() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->forwardCommands;
}

uint64_t Emulator::receivedCount() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Counts even when recording is off.
  return impl_->receivedCount;
}

size_t Emulator::connections() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Connections accepted so far, including those that have ended; clearRecords() does not reset
  // it.
  return impl_->connections;
}

bool Emulator::connected() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return !impl_->clients.empty();
}

// Forgets what was recorded, not what was set: registered answers, settings, presence, connections
// and stored display images stay.
void Emulator::clearRecords() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->received.clear();
  impl_->payloads.clear();
  impl_->commands.clear();
  impl_->forwardCommands.clear();
  impl_->receiptRecords.clear();
  impl_->receiptStrips.clear();
  impl_->displayRecords.clear();
  impl_->labelLines.clear();
  impl_->labelGraphics.clear();
  impl_->receivedCount = 0;
  impl_->firmware.reset();
  impl_->bump();
}

void Emulator::setReceiptCover(bool open) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // No change, no status push.
    if (impl_->receipt.coverOpen == open) return;
    impl_->receipt.coverOpen = open;
  }
  // Called after mu is released, because it takes statusOrder first and then mu itself.
  impl_->receiptStateChanged();
}

void Emulator::setReceiptPaper(bool empty) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (impl_->receipt.paperEmpty == empty) return;
    impl_->receipt.paperEmpty = empty;
  }
  impl_->receiptStateChanged();
}

void Emulator::setReceiptStatusBlock(std::optional<std::array<uint8_t, 4>> block) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // Not compared with the old value, so setting the same block again pushes the status once
    // more.
    impl_->receipt.block = block;
  }
  impl_->receiptStateChanged();
}

void Emulator::setReceiptStatistic(int index, const std::string& text) {
  if (index < 0 || index > 5) throw std::out_of_range("statistics index outside 0 to 5");
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->receipt.statistics[size_t(index)] = text;
}

void Emulator::setReceiptBattery(uint8_t level) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->receipt.battery = level;
}

void Emulator::setReceiptPrintBuffer(uint32_t size) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->receipt.printBuffer = size;
}

void Emulator::setReceiptMemorySwitch(uint8_t group, const std::string& value) {
  if (value.size() != detail::kSwitchGroupSize) throw std::invalid_argument("a memory switch group has 8 characters");
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->receipt.memorySwitches[group] = value;
}

std::string Emulator::receiptMemorySwitch(uint8_t group) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return detail::memorySwitch(impl_->receipt, group);
}

namespace {
size_t trackIndex(int track) {
  if (track < 1 || track > 3) throw std::out_of_range("track outside 1 to 3");
  // Tracks count from 1, the array from 0; a wrong number throws before the lock is taken.
  return size_t(track - 1);
}
}  // namespace

void Emulator::setReceiptSentinels(int track, const std::string& start, const std::string& end) {
  const size_t t = trackIndex(track);
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->receipt.sentinels[t] = {start, end};
}

std::array<std::string, 2> Emulator::receiptSentinels(int track) const {
  const size_t t = trackIndex(track);
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->receipt.sentinels[t];
}

Bytes Emulator::receiptCardRecord(const std::optional<std::string>& track1, const std::optional<std::string>& track2,
                                  const std::optional<std::string>& track3) const {
  std::optional<Bytes> record;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    record = detail::cardRecord(impl_->receipt, {track1, track2, track3});
  }
  if (!record) throw std::invalid_argument("the card reader's sentinel mode has no record for these tracks");
  return *record;
}

void Emulator::swipeCard(uint8_t id, const std::optional<std::string>& track1, const std::optional<std::string>& track2,
                         const std::optional<std::string>& track3) {
  // The swipe arrives as a push on the device's route, so it is framed, and split if need be, like
  // other device data.
  pushData(id, receiptCardRecord(track1, track2, track3));
}

void Emulator::answerSmartCard(std::function<std::optional<Bytes>(const Bytes& request)> responder) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // The printers are fed these settings with mu held. A responder run from there must not call the
  // emulator's own methods, which would lock mu again.
  impl_->receipt.smartCard = std::move(responder);
}

std::vector<ReceiptCommand> Emulator::receiptCommands() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->receiptRecords;
}

std::vector<ReceiptCommand> Emulator::receiptCommands(uint8_t id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return ofId(impl_->receiptRecords, id);
}

namespace {

// Puts the chosen strips under one another in arrival order. The first pass finds the widest strip
// and the total height, the second copies the rows. Undecodable strips are counted and take no
// space.
ReceiptPicture stack(const std::vector<std::pair<uint8_t, detail::RasterStrip>>& strips,
                     const std::function<bool(uint8_t)>& route) {
  ReceiptPicture p;
  for (const auto& [id, s] : strips) {
    if (!route(id)) continue;
    if (s.bad) {
      ++p.badFrames;
      continue;
    }
    ++p.strips;
    p.width = std::max(p.width, s.width);
    p.height += s.height;
  }
  // Rows are whole bytes, so a width of 10 takes 2.
  const size_t rowBytes = size_t(p.width + 7) / 8;
  p.rows.assign(rowBytes * size_t(p.height), 0);
  size_t y = 0;
  for (const auto& [id, s] : strips) {
    if (!route(id) || s.bad) continue;
    const size_t stripBytes = size_t(s.width + 7) / 8;
    // Narrower strips sit at the left, the rest of the row stays 0: a 384-dot strip in a 576-dot
    // picture fills 48 of 72 bytes.
    for (int line = 0; line < s.height; ++line, ++y)
      std::copy_n(s.rows.begin() + std::ptrdiff_t(size_t(line) * stripBytes), stripBytes,
                  p.rows.begin() + std::ptrdiff_t(y * rowBytes));
  }
  return p;
}

}  // namespace

ReceiptPicture Emulator::receiptPicture() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return stack(impl_->receiptStrips, [](uint8_t) { return true; });
}

ReceiptPicture Emulator::receiptPicture(uint8_t id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return stack(impl_->receiptStrips, [id](uint8_t route) { return route == id; });
}

void Emulator::clearReceiptPicture() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Removes the picture only; the recorded commands stay.
  impl_->receiptStrips.clear();
  impl_->bump();
}

std::vector<DeviceCommand> Emulator::displayCommands() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->displayRecords;
}

std::vector<DeviceCommand> Emulator::displayCommands(uint8_t id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return ofId(impl_->displayRecords, id);
}

std::vector<DisplayImage> Emulator::displayImages() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<DisplayImage> out;
  // Ordered by route, then by slot, as both maps are sorted.
  for (const auto& [id, display] : impl_->displays)
    for (const auto& [slot, image] : display.images())
      out.push_back({id, slot, image.widthBytes, image.height, image.raster});
  return out;
}

std::vector<FirmwareSection> Emulator::firmwareSections() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->firmware.sections();
}

std::vector<FirmwareBurst> Emulator::firmwareBursts() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->firmware.bursts();
}

uint64_t Emulator::firmwareBytes() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->firmware.bytes();
}

void Emulator::failFirmwareAfter(uint64_t bytes) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Takes effect with the next bytes received, when onBytes compares the count.
  impl_->firmwareLimit = bytes;
  impl_->bump();
}

bool Emulator::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  Impl& d = *impl_;
  auto deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lk(d.mu);
  for (;;) {
    // Read before pred runs, so a change made during pred ends the wait at once instead of being
    // missed.
    uint64_t seen = d.generation;
    // pred usually calls getters that lock mu, so it must run without it.
    lk.unlock();
    if (pred()) return true;
    lk.lock();
    if (!d.changed.wait_until(lk, deadline, [&] { return d.generation != seen; })) {
      lk.unlock();
      // Time is up: one last try decides the result.
      return pred();
    }
  }
}

}  // namespace tarn::emu
