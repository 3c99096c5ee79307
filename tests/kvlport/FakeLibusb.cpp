/*
 * Implements the libusb calls over one simulated device, which tests steer through the fakeusb
 * functions. A submitted transfer waits in a queue until a packet, a taken write, a time-out, a
 * cancel or an unplug finishes it; its callback runs later, inside the event handling call. A pipe
 * makes finished work visible to a caller that polls. One mutex guards the shared state and one
 * condition variable announces changes to waiting tests. reset() has to come first, as it creates
 * the pipe and lists its descriptor.
 */
#include "FakeLibusb.h"

#include <libusb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace kvltest::fakeusb {
namespace {

using Clock = std::chrono::steady_clock;
// Equal to the packet size that both endpoints announce below.
constexpr size_t kPacket = 64;

// Guards all the state below. Functions whose names end in Locked expect the caller to hold it.
std::mutex mu;
// Shared by waits with different conditions, so it is signalled with notify_all; waking a single
// waiter could pick one whose condition is still false.
std::condition_variable changed;
unsigned longestOut = 0;
int outs = 0;
bool outTakes = false;
std::vector<uint8_t> outTaken;
std::deque<std::vector<uint8_t>> packets;  // sent, not yet in a transfer
// A test sets holding to ask for a stop; held is the event handler's answer that it has stopped.
bool holding = false;
bool held = false;
bool gone = false;
// Goes up on submit and down just before the callback, so finished transfers not yet handed back
// still count.
int underWay = 0;
int contexts = 0;
int eventRounds = 0;
bool handing = false;  // inside libusb_handle_events_timeout_completed
int cancels = 0;

// Submitted transfers: IN ones waiting for a packet, stalled OUT ones with
// the moment their time-out ends; and those finished but not handed back.
std::deque<libusb_transfer*> inWaiting;
// A transfer without a time-out has the largest time point here, so it never expires.
std::deque<std::pair<libusb_transfer*, Clock::time_point>> outWaiting;
std::deque<libusb_transfer*> finished;

// The device's descriptor: readable while a finished transfer waits to be
// handed back, as the device's node is for the kernel's finished transfers,
// and hung up once the device is gone (its write end closed). libusb drops it
// from its list when it handles the hang-up.
int pipeEnds[2] = {-1, -1};
bool listed = false;

// Writes one byte per finished transfer. The pipe does not block, so a full one cannot stall the
// caller under the mutex, and a byte lost that way does no harm because the pipe is readable
// already.
void signalLocked() {
  const char one = 1;
  if (pipeEnds[1] >= 0) {
    [[maybe_unused]] ssize_t n = ::write(pipeEnds[1], &one, sizeof one);
  }
}

// Ends on an empty pipe, where read gives -1, and on a closed write end, where it gives 0. A
// hang-up therefore still shows to poll afterwards.
void drainLocked() {
  char bytes[64];
  while (pipeEnds[0] >= 0 && ::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
  }
}

// Records the result and queues the transfer without calling back. The caller takes it out of its
// waiting queue.
void finishLocked(libusb_transfer* t, libusb_transfer_status status, int length) {
  t->status = status;
  t->actual_length = length;
  finished.push_back(t);
  signalLocked();
}

// Pairs the oldest waiting IN transfer with the oldest packet. One packet finishes one transfer
// even if it leaves the buffer partly empty, as a short packet does on a real bulk endpoint.
void matchLocked() {
  while (!inWaiting.empty() && !packets.empty()) {
    libusb_transfer* t = inWaiting.front();
    inWaiting.pop_front();
    const std::vector<uint8_t> packet = std::move(packets.front());
    packets.pop_front();
    const size_t n = std::min(packet.size(), size_t(t->length));
    std::memcpy(t->buffer, packet.data(), n);
    finishLocked(t, LIBUSB_TRANSFER_COMPLETED, int(n));
  }
}

// True only for IN transfers that carry data, so finished writes and empty cancelled reads do not
// trigger the hold.
bool withBytesIn(const std::deque<libusb_transfer*>& transfers) {
  return std::any_of(transfers.begin(), transfers.end(), [](libusb_transfer* t) {
    return (t->endpoint & LIBUSB_ENDPOINT_IN) != 0 && t->actual_length > 0;
  });
}

void expireLocked() {
  const auto now = Clock::now();
  for (auto it = outWaiting.begin(); it != outWaiting.end();) {
    if (it->second <= now) {
      finishLocked(it->first, LIBUSB_TRANSFER_TIMED_OUT, 0);
      it = outWaiting.erase(it);
    } else {
      ++it;
    }
  }
}

// One interface: bulk IN 0x81, bulk OUT 0x02.
libusb_endpoint_descriptor endpoints[2] = {
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x81, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, 0, 0, nullptr, 0},
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x02, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, 0, 0, nullptr, 0},
};
libusb_interface_descriptor alt = {
    sizeof(libusb_interface_descriptor), LIBUSB_DT_INTERFACE, 0, 0, 2, 7, 1, 2, 0, endpoints, nullptr, 0};
libusb_interface iface = {&alt, 1};
libusb_config_descriptor config = {
    sizeof(libusb_config_descriptor), LIBUSB_DT_CONFIG, 0, 1, 1, 0, 0x80, 50, &iface, nullptr, 0};

// Distinct addresses standing for the library's opaque objects.
char contextTag, handleTag, deviceTag;
// Lives outside the call because the list handed out holds a pointer to it.
libusb_pollfd eventPollfd;

}  // namespace

// Starts a fresh device with a new pipe. The transfer queues, underWay and contexts are left as
// they are, so a previous user must have ended its transfers and contexts first.
void reset() {
  std::lock_guard lock(mu);
  longestOut = 0;
  outs = 0;
  outTakes = false;
  outTaken.clear();
  packets.clear();
  holding = held = gone = false;
  eventRounds = cancels = 0;
  for (int& end : pipeEnds) {
    if (end >= 0) {
      ::close(end);
    }
    end = -1;
  }
  if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::abort();
  }
  listed = true;
}

// Splits the bytes into packets: 150 become 64, 64 and 22. Packets without a waiting IN transfer
// stay queued for later submits.
void send(const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mu);
  for (size_t at = 0; at < bytes.size(); at += kPacket) {
    packets.emplace_back(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + kPacket)));
  }
  matchLocked();
  changed.notify_all();
}

void holdIn(bool on) {
  std::lock_guard lock(mu);
  holding = on;
  changed.notify_all();
}

void waitUntilHeld() {
  std::unique_lock lock(mu);
  changed.wait(lock, [] { return held; });
}

// Finishes all waiting transfers with NO_DEVICE and refuses new ones from here on. Packets not yet
// taken are kept, so bytesNeverSent can still count them.
void unplug() {
  std::lock_guard lock(mu);
  gone = true;
  for (libusb_transfer* t : inWaiting) {
    finishLocked(t, LIBUSB_TRANSFER_NO_DEVICE, 0);
  }
  inWaiting.clear();
  for (auto& [t, until] : outWaiting) {
    finishLocked(t, LIBUSB_TRANSFER_NO_DEVICE, 0);
  }
  outWaiting.clear();
  ::close(pipeEnds[1]);
  // Marks the write end as closed, so later signals skip it and reset() does not close it twice.
  pipeEnds[1] = -1;
  changed.notify_all();
}

// Waits until data is left over while no transfer is under way and no event round is running, that
// is, until the reader has stopped submitting. False means the limit passed first.
bool waitUntilInsParked(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  return changed.wait_for(lock, limit,
                          [] { return !handing && underWay == 0 && finished.empty() && !packets.empty(); });
}

// Ends on whichever comes first, a cancel or the given number of event rounds, both counted since
// reset().
bool waitForSpinOrCancel(int rounds, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  return changed.wait_for(lock, limit, [&] { return cancels > 0 || eventRounds >= rounds; });
}

size_t bytesNeverSent() {
  std::lock_guard lock(mu);
  size_t n = 0;
  for (const auto& packet : packets) {
    n += packet.size();
  }
  return n;
}

int eventRoundsSoFar() {
  std::lock_guard lock(mu);
  return eventRounds;
}

// Applies to later submits; a write that is already stalled stays so.
void takeOut(bool on) {
  std::lock_guard lock(mu);
  outTakes = on;
}

std::vector<uint8_t> taken() {
  std::lock_guard lock(mu);
  return outTaken;
}

unsigned longestOutTimeoutMs() {
  std::lock_guard lock(mu);
  return longestOut;
}

int outTransfers() {
  std::lock_guard lock(mu);
  return outs;
}

// Counts submits since reset(), stalled or taken, and waits without a limit.
void waitForOutTransfers(int count) {
  std::unique_lock lock(mu);
  changed.wait(lock, [&] { return outs >= count; });
}

int transfersUnderWay() {
  std::lock_guard lock(mu);
  return underWay;
}

int openContexts() {
  std::lock_guard lock(mu);
  return contexts;
}

}  // namespace kvltest::fakeusb

using namespace kvltest::fakeusb;

extern "C" {

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }

int LIBUSB_CALL libusb_init(libusb_context** context) {
  std::lock_guard lock(mu);
  ++contexts;
  *context = reinterpret_cast<libusb_context*>(&contextTag);
  return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context*) {
  std::lock_guard lock(mu);
  --contexts;
}

int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle** handle) {
  *handle = reinterpret_cast<libusb_device_handle*>(&handleTag);
  return 0;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle*) {
  return reinterpret_cast<libusb_device*>(&deviceTag);
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device*, libusb_config_descriptor** out) {
  *out = &config;
  return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor*) {}
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int) { return 0; }
int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) { return 0; }
void LIBUSB_CALL libusb_close(libusb_device_handle*) {}
const char* LIBUSB_CALL libusb_strerror(int) { return "fake"; }

// Zeroed memory for the plain structure; the packet count is ignored, so there is no room for
// isochronous packets.
libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int) {
  return static_cast<libusb_transfer*>(std::calloc(1, sizeof(libusb_transfer)));
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t) { std::free(t); }

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t) {
  std::lock_guard lock(mu);
  // Refused before anything is counted: a transfer that was not submitted gets no callback.
  if (gone) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  ++underWay;
  if ((t->endpoint & LIBUSB_ENDPOINT_IN) != 0) {
    inWaiting.push_back(t);
    // A packet sent earlier finishes the transfer at once, but its callback still waits for the
    // next event round.
    matchLocked();
    return 0;
  }
  ++outs;
  changed.notify_all();
  if (outTakes) {
    outTaken.insert(outTaken.end(), t->buffer, t->buffer + t->length);
    finishLocked(t, LIBUSB_TRANSFER_COMPLETED, t->length);
    return 0;
  }
  longestOut = std::max(longestOut, t->timeout);
  // In libusb a time-out of 0 means no limit.
  outWaiting.emplace_back(
      t, t->timeout == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(t->timeout));
  return 0;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t) {
  std::lock_guard lock(mu);
  // Counted even when the transfer is no longer waiting, since tests ask whether a cancel was
  // tried.
  ++cancels;
  changed.notify_all();
  if (auto in = std::find(inWaiting.begin(), inWaiting.end(), t); in != inWaiting.end()) {
    inWaiting.erase(in);
  } else if (auto out = std::find_if(outWaiting.begin(), outWaiting.end(), [&](auto& w) { return w.first == t; });
             out != outWaiting.end()) {
    outWaiting.erase(out);
  } else {
    // A finished transfer keeps its status, and its callback comes with that one instead of
    // CANCELLED.
    return LIBUSB_ERROR_NOT_FOUND;
  }
  finishLocked(t, LIBUSB_TRANSFER_CANCELLED, 0);
  return 0;
}

const libusb_pollfd** LIBUSB_CALL libusb_get_pollfds(libusb_context*) {
  std::lock_guard lock(mu);
  // Two zeroed slots: the descriptor, if still listed, and the null that ends the list.
  auto** list = static_cast<const libusb_pollfd**>(std::calloc(2, sizeof(libusb_pollfd*)));
  if (list != nullptr && listed) {
    eventPollfd = {pipeEnds[0], POLLIN};
    list[0] = &eventPollfd;
  }
  return list;
}

void LIBUSB_CALL libusb_free_pollfds(const libusb_pollfd** list) { std::free(list); }

// Time-outs are kept here, not on a descriptor: the caller asks.
int LIBUSB_CALL libusb_pollfds_handle_timeouts(libusb_context*) { return 0; }

// Returns 0 without a deadline, otherwise 1 and the time left to the nearest one: 1500 ms give 1 s
// and 500000 us. An overdue deadline gives zero, telling the caller to handle events now.
int LIBUSB_CALL libusb_get_next_timeout(libusb_context*, struct timeval* tv) {
  std::lock_guard lock(mu);
  auto first = Clock::time_point::max();
  for (auto& [t, until] : outWaiting) {
    first = std::min(first, until);
  }
  if (first == Clock::time_point::max()) {
    return 0;
  }
  const auto left =
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(first - Clock::now()).count());
  tv->tv_sec = left / 1000000;
  tv->tv_usec = left % 1000000;
  return 1;
}

// Hands back what has finished; never waits for more.
int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int*) {
  std::unique_lock lock(mu);
  ++eventRounds;
  handing = true;
  changed.notify_all();
  // Runs before the hand-over below, so writes whose time is up are returned in this same round.
  expireLocked();
  // Emptied under the same lock that later takes the finished list; a transfer finished during the
  // callbacks signals anew and keeps the descriptor readable.
  drainLocked();
  if (gone) {
    listed = false;
  }
  if (holding && withBytesIn(finished)) {
    held = true;
    changed.notify_all();
    // The wait gives up the mutex, so a test can cancel, send or unplug while the data sits
    // undelivered. What finishes meanwhile joins this round.
    changed.wait(lock, [] { return !holding; });
    held = false;
  }
  std::deque<libusb_transfer*> done;
  // Takes the whole batch at once; transfers finished while the callbacks run are left for the
  // next round.
  done.swap(finished);
  for (libusb_transfer* t : done) {
    --underWay;
    // Callbacks may submit or cancel, and both lock mu, which is not recursive. The callback may
    // also free the transfer, so it is not touched afterwards.
    lock.unlock();
    t->callback(t);
    lock.lock();
  }
  handing = false;
  changed.notify_all();
  return 0;
}

}  // extern "C"
