// One port: a link to one device or hub, its read thread, and the per-id
// buffers, open counts and receivers that the callers see through the C API.
#pragma once

#include "HubFrameCutter.h"
#include "Transport.h"
#include "kvlport.h"
#include "tarn/hubframe/OutgoingFrames.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvl {

// The receivers of one kind, one per calling module (executable or shared
// library): controller libraries in one process that share a port, or an id
// on it, each hear its events.
template <class Fn>
class ModuleReceivers {
 public:
  // Registers or replaces the module's receiver (null stays registered).
  void set(const void* module, Fn fn) {
    auto it = find(module);
    if (it == list_.end()) {
      list_.push_back({module, fn});
    } else {
      it->fn = fn;
    }
  }
  // A null receiver removes the module's.
  void setOrRemove(const void* module, Fn fn) {
    if (fn != nullptr) {
      set(module, fn);
    } else {
      remove(module);
    }
  }
  void remove(const void* module) {
    auto it = find(module);
    if (it != list_.end()) {
      list_.erase(it);
    }
  }
  void clear() { list_.clear(); }
  bool empty() const { return list_.empty(); }
  bool has(Fn fn) const {
    return fn != nullptr && std::any_of(list_.begin(), list_.end(), [&](const Entry& e) { return e.fn == fn; });
  }
  // The distinct receivers that are not null, in the order they came.
  std::vector<Fn> all() const {
    std::vector<Fn> out;
    for (const Entry& e : list_) {
      if (e.fn != nullptr && std::find(out.begin(), out.end(), e.fn) == out.end()) {
        out.push_back(e.fn);
      }
    }
    return out;
  }

 private:
  struct Entry {
    const void* module;
    Fn fn;
  };
  typename std::vector<Entry>::iterator find(const void* module) {
    return std::find_if(list_.begin(), list_.end(), [&](const Entry& e) { return e.module == module; });
  }
  std::vector<Entry> list_;
};

using tarn::hubframe::OutgoingFrames;

// Unread bytes kept per device id; a payload that does not fit whole is dropped
// whole and counted, so the buffer always holds complete payloads in order.
constexpr size_t kBufferCap = size_t(1) << 20;
constexpr int64_t kWriteLockWaitMs = 10000;

// The handle of the port whose read thread this is, or 0.
int32_t readThreadPort();

// Marks a data receiver's call on this thread: its id and stream offset.
class DataCall {
 public:
  DataCall(int32_t id, int64_t offset, int64_t takenMs);
  ~DataCall();
  DataCall(const DataCall&) = delete;
  DataCall& operator=(const DataCall&) = delete;

 private:
  int32_t id_;
  int64_t offset_;
  int64_t takenMs_;
};
// The id and offset of the data receiver's call running on this thread.
bool dataCallOffset(int32_t& id, int64_t& offset);
// How long ago the read thread took in the payload of that call.
bool dataCallAge(int64_t& ageMs);

struct IdCounters {
  uint64_t droppedBytes = 0;
  uint64_t droppedPayloads = 0;
  bool overflowing = false;  // reported once per run of drops
  // Events refused because the id's share of the link's queue was full (while
  // a receiver reading on the read thread holds them back).
  uint64_t undeliveredBytes = 0;
  uint64_t undeliveredPayloads = 0;
  // Payloads dropped because memory for them could not be had.
  uint64_t unheldBytes = 0;
  uint64_t unheldPayloads = 0;
  bool unholding = false;  // reported once per run of drops
};

class Port : public std::enable_shared_from_this<Port> {
 public:
  Port(int32_t handle, const Transport* transport, std::string canonical);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  int32_t handle() const { return handle_; }
  bool retired() const { return retired_.load(); }

  bool setConnectMode(int32_t mode);
  int32_t open(int32_t id);
  int32_t close(int32_t id);
  // Drops the caller's receivers of the id, and the id itself unless another
  // module's receivers remain; sets retired when no id of the port stays open.
  bool remove(int32_t id, const void* caller);
  // Closes the link and ends the port (library unload).
  void shutdown();

  // `caller`: an address in the calling module (see endModuleWrites).
  int32_t write(const uint8_t* data, int32_t length, const void* caller);
  // A caller whose module's writes are ended (see endModuleWrites) does not
  // wait for the lock.
  bool writeLock(bool take, const void* caller);
  // A write holds the link now.
  bool writeUnderWay();
  // Holds the request/reply exchange of one id against every other caller.
  bool exchangeLock(bool take, int32_t id, int32_t waitMs);

  // With `ageMs`, stops where bytes taken in at another time begin and sets
  // how long ago the read thread took in the bytes read.
  int32_t read(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t id, int64_t* ageMs = nullptr);
  // Stream offsets of the id's read buffer: its first unread byte, and past
  // its last byte.
  bool streamOffsets(int32_t id, int64_t& head, int64_t& filed);
  int32_t available(int32_t id);
  // The read thread has filed all the link gave it (see IsReadSettled).
  bool readSettled();
  int32_t clear(int32_t id);
  bool powered() const { return powered_.load(); }

  // Receivers are kept per calling module (`caller`): several controller
  // libraries in one process share a port, and may share an id on it, each
  // with its own receivers; a null receiver removes only the caller's.
  bool setDataReceiver(int32_t id, KvlDataReceiver receiver, const void* caller);
  bool setPowerReceiver(int32_t id, KvlPowerStatusReceiver receiver, const void* caller);
  bool setAlarmReceiver(int32_t id, KvlAlarmReceiver receiver, const void* caller);
  bool setPnP(int32_t mode, KvlPnPReceiver receiver, const void* caller);
  bool pnpMode();

  IdCounters counters(int32_t id);
  uint64_t junkBytes();
  // Bytes of hub frames dropped because they could not be held.
  uint64_t unheldFrameBytes();
  // What the link's queue holds for the id; on the port's read thread only.
  size_t queuedBytes(int32_t id);

 private:
  struct Link;
  struct Slot;
  enum class Kind { Data, Power, Alarm, PnP };
  struct Event {
    Kind kind;
    int32_t id;  // slot the receiver belongs to (-1: port-wide)
    int32_t a = 0, b = 0, c = 0;
    std::vector<uint8_t> bytes;
    KvlPnPReceiver only = nullptr;  // a presence report for this receiver alone
    // The frame id it came in (presence 255, alarms 0): its share of the queue.
    int32_t from = 0;
    // Data: the stream offset of its first byte in the id's read buffer, -1
    // when the buffer did not take it.
    int64_t offset = -1;
    // When the read thread took it in from the link (steady ms).
    int64_t takenMs = 0;
  };
  struct Active {
    Kind kind;
    int32_t id;
    std::thread::id thread;
    const void* receiver;  // the function being called
  };
  using DoneFlag = std::shared_ptr<std::atomic<bool>>;

  Slot& slotLocked(int32_t id);
  // Sets or removes (null) the caller's receiver in the id's list `list`.
  template <class Fn>
  bool setReceiver(Kind kind, int32_t id, ModuleReceivers<Fn> Slot::*list, Fn receiver, const void* caller);
  void waitIdleLocked(std::unique_lock<std::mutex>& lock, Kind kind, int32_t id);
  void detachLinkLocked(std::thread& thread, DoneFlag& done);
  static void joinOrAdopt(std::thread thread, DoneFlag done);
  bool anyOpenLocked() const;
  void endCall(Kind kind, int32_t id);

  void readLoop(std::shared_ptr<Link> link, DoneFlag done, std::vector<int32_t> powerUp, std::vector<uint8_t> chunk);
  // Cuts and queues what one read gave, stamped with the time it came.
  void readChunk(Link& link, const uint8_t* data, size_t length, std::vector<Event>& events);
  // The link ended: if it is still the port's, the port is down. True then.
  bool markLost(const Link& link);
  class Writing;
  // Sends until all went out, the wait for room ran out, the write was
  // ended or the link failed; the count sent (the send turn held).
  size_t sendAll(int fd, const uint8_t* data, size_t size, const Writing& writing, const Link* link);
  // A write stopped short: keeps what the device, in the middle of it,
  // must get before anything else (the send turn held).
  void oweRest(Link& link, bool hub, const uint8_t* rest, size_t size, bool begun);
  // A new link: drops what is owed when the device reads a new connection
  // afresh or the last link was lost (the device went away: one that came
  // back starts afresh), else sends it first; false when it could not (the
  // send turn free).
  bool startOwed(int fd);
  // `taken`: when the read thread took the bytes in from the link.
  void onBytes(const Link& link, const uint8_t* data, size_t length, int64_t taken, std::vector<Event>& events);
  void routeFrameLocked(uint8_t id, const uint8_t* payload, size_t length, std::vector<Event>& events);
  // Runs `file` for one payload of `id`; one that cannot get its memory is
  // dropped whole and counted.
  template <class File>
  void fileOrDropLocked(int32_t id, size_t length, std::vector<Event>& events, File file);
  // Counts a payload of `id` dropped for lack of memory; logs the first of a run.
  void unheldLocked(int32_t id, size_t length);
  void fileDataLocked(int32_t id, const uint8_t* data, size_t length, std::vector<Event>& events);
  // Appends a read's events to the link's queue, a presence report once per
  // receiver; an event past its id's share of the queue is refused.
  void queue(Link& link, std::vector<Event>& events);
  void enqueue(Link& link, Event&& event);
  Event takePending(Link& link, size_t index);
  void dispatch(const Event& event);
  // On the read thread, inside a receiver: reads what the link has within
  // waitMs, files it, and delivers the events that may run now (see
  // deliverNested). Elsewhere does nothing.
  // False when the link is gone or closing.
  bool pump(int waitMs);
  void deliverNested(Link& link);
  std::vector<const void*> modulesOf(const Event& event);
  void deliverPower(int32_t state, const std::vector<int32_t>& ids, const Link& link);

  const int32_t handle_;
  const Transport* const transport_;
  const std::string canonical_;
  std::atomic<bool> retired_{false};
  std::atomic<bool> powered_{false};

  // Link transitions (connect, close, remove). Never held while joining the
  // read thread or calling a receiver.
  std::mutex lifeMu_;
  std::thread reader_;
  DoneFlag readerDone_;

  // Everything else. Never held while calling a receiver or doing I/O.
  std::mutex mu_;
  std::condition_variable dataCv_;
  std::condition_variable activeCv_;
  std::shared_ptr<Link> link_;
  int32_t mode_ = 1;
  HubFrameCutter cutter_;
  // When the bytes being filed now were taken in (see onBytes).
  int64_t filingMs_ = 0;
  bool cutterUnholding_ = false;  // in a run of frames the cutter could not hold
  std::array<std::unique_ptr<Slot>, 256> slots_;
  // Bytes each id's read buffer took since the port was made (a slot may go
  // and come again; the count does not start over).
  std::array<int64_t, 256> filed_{};
  // A module registered with a null receiver has presence on without one.
  ModuleReceivers<KvlPnPReceiver> pnpUsers_;
  std::vector<Active> active_;

  // One Write on the wire at a time: the turn is `sending_`, taken and given
  // back under sendMu_, so that a waiter can give up between slices.
  class SendTurn;
  std::mutex sendMu_;
  std::condition_variable sendCv_;
  bool sending_ = false;
  // What a cut write left the device in the middle of, sent before the next
  // write's own bytes; owed_[owedAt_..] is still to go (with the send turn).
  std::vector<uint8_t> owed_;
  size_t owedAt_ = 0;
  // A link was lost since the last one began (under mu_).
  bool lostSinceLink_ = false;

  std::mutex wlMu_;
  std::condition_variable wlCv_;
  std::thread::id wlOwner_;
  int wlDepth_ = 0;

  struct ExchangeOwner {
    std::thread::id thread;
    int depth = 0;
    // The last holder, and the threads waiting: a holder that lets go and
    // asks again while another waits lets that one go first, so a caller
    // polling in a loop cannot keep a bounded request out for good.
    std::thread::id last;
    int waiting = 0;
  };
  std::mutex exMu_;
  std::condition_variable exCv_;
  std::array<ExchangeOwner, 256> exchange_{};
};

}  // namespace kvl
