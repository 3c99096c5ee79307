// The C API: argument checks, then the port found by handle.
#include "kvlport.h"
#include "kvlport_internal.h"

#include "Exchange.h"
#include "PortTable.h"

#include <algorithm>
#include <dlfcn.h>
#include <string>

#include "tarn/platform/clock.h"

namespace {

using kvl::PortTable;

// Longest accepted address in UTF-16 units, terminator not counted: 1024 units pass, and a unit at
// index 1024 that is not the terminator makes the address fail. This also bounds how far an
// unterminated string is read.
constexpr size_t kMaxAddressUnits = 1024;
// Ceiling for the sleep in WriteWithSleep, which blocks the calling thread: a request for 60000 ms
// sleeps 10000.
constexpr int32_t kMaxWritePauseMs = 10000;

// Addresses are printable ASCII; anything else cannot name a host or device.
bool asciiAddress(const char16_t* address, std::string& out) {
  if (address == nullptr) {
    return false;
  }
  for (size_t i = 0; address[i] != 0; ++i) {
    // The range 0x21 to 0x7E leaves out the space, so u"COM 1" fails at index 3. By then out
    // already holds "COM", so the caller must drop it when the answer is false.
    if (i >= kMaxAddressUnits || address[i] < 0x21 || address[i] > 0x7E) {
      return false;
    }
    // The range test above makes this narrowing lossless.
    out.push_back(static_cast<char>(address[i]));
  }
  return !out.empty();
}

// The returned shared_ptr keeps the port alive for the whole call, even if its handle is forgotten
// meanwhile. Zero is what CreatePortW answers on failure, so zero and negative handles give null
// without a search.
std::shared_ptr<kvl::Port> port(int32_t handle) { return handle > 0 ? PortTable::instance().find(handle) : nullptr; }

// The module (executable or shared library) a call came from: controller
// libraries that share a port each keep their own presence registration.
const void* callingModule(const void* returnAddress) {
  // dladdr answers 0 when no module holds the address. The result is then null, so callers that
  // cannot be resolved share one key.
  Dl_info info{};
  return dladdr(returnAddress, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

extern "C" {

int32_t CreatePortW(int32_t type, const char16_t* address, int32_t /*firstId*/) {
  // Reaping comes before the address check, so it runs even when the call then fails with 0.
  PortTable::instance().reap();
  std::string ascii;
  if (!asciiAddress(address, ascii)) {
    return 0;
  }
  return PortTable::instance().create(type, ascii);
}

int32_t SetConnectMode(int32_t handle, int32_t mode) {
  auto p = port(handle);
  return p && p->setConnectMode(mode) ? 1 : 0;
}

int32_t GetReadThreadPort(void) { return kvl::readThreadPort(); }

int32_t EndModuleWrites(uint8_t on) {
  // The return address has to be taken in the exported function itself; taken in a helper, it
  // could point into this library instead of the caller.
  kvl::endModuleWrites(__builtin_return_address(0), on != 0);
  return 1;
}

// The flag is ignored; the answer tells only whether the handle names a port.
int32_t SetUseReadThread(int32_t handle, uint8_t /*on*/) { return port(handle) ? 1 : 0; }

int32_t SetUseOverlappedIO(int32_t handle, uint8_t /*on*/) { return port(handle) ? 1 : 0; }

int32_t OpenPort(int32_t handle, int32_t id) {
  PortTable::instance().reap();
  auto p = port(handle);
  if (!p) {
    return 0;
  }
  // Sampled before open(), because afterwards a link that was already up could not be told from a
  // new one. Opening a port that is already up therefore keeps its owed answers.
  const bool wasUp = p->powered();
  const int32_t count = p->open(id);
  // A new link owes no answer the old one was asked for.
  if (!wasUp) {
    kvl::OwedAnswers::instance().forgetPort(handle);
  }
  return count;
}

int32_t ClosePort(int32_t handle, int32_t id) {
  auto p = port(handle);
  return p ? p->close(id) : 0;
}

int32_t RemovePort(int32_t handle, int32_t id) {
  auto p = port(handle);
  if (!p) {
    return 0;
  }
  // Retirement is tested after remove(), since removing an id may be what retires the port. The
  // local pointer p keeps the port usable after the table forgets the handle.
  const bool known = p->remove(id, callingModule(__builtin_return_address(0)));
  if (p->retired()) {
    kvl::OwedAnswers::instance().forgetPort(handle);
    PortTable::instance().forget(handle);
  }
  return known ? 1 : 0;
}

int32_t Write(const uint8_t* data, int32_t length, int32_t handle) {
  auto p = port(handle);
  return p ? p->write(data, length, __builtin_return_address(0)) : 0;
}

int32_t WriteWithSleep(const uint8_t* data, int32_t length, int32_t pauseMs, int32_t handle) {
  auto p = port(handle);
  if (!p) {
    return 0;
  }
  // The port gets the raw return address here, whereas the receiver setters pass the base address
  // of the caller's module.
  const int32_t sent = p->write(data, length, __builtin_return_address(0));
  // The pause paces the device between pieces; after a short write the
  // caller decides at once what to do.
  if (sent > 0 && sent == length && pauseMs > 0) {
    tarn::platform::sleepMs(std::min(pauseMs, kMaxWritePauseMs));
  }
  return sent;
}

int32_t SetWriteLock(uint8_t flag, int32_t handle) {
  auto p = port(handle);
  return p && p->writeLock(flag != 0, __builtin_return_address(0)) ? 1 : 0;
}

int32_t SetExchangeLock(uint8_t flag, int32_t handle, int32_t id, int32_t waitMs) {
  auto p = port(handle);
  return p && p->exchangeLock(flag != 0, id, waitMs) ? 1 : 0;
}

int32_t SetOwedAnswer(int32_t handle, int32_t id, const uint8_t* record, int32_t length) {
  auto p = port(handle);
  // The sign test must come before the cast: a length of -1 would turn into a huge size_t.
  return p && length >= 0 && kvl::OwedAnswers::instance().set(handle, id, record, static_cast<size_t>(length)) ? 1 : 0;
}

int32_t GetOwedAnswer(int32_t handle, int32_t id, uint8_t* record, int32_t size) {
  auto p = port(handle);
  // A link that is down owes nothing: its device cannot answer on it.
  if (!p || size <= 0 || !p->powered()) {
    return 0;
  }
  return static_cast<int32_t>(kvl::OwedAnswers::instance().get(handle, id, record, static_cast<size_t>(size)));
}

int32_t SetClaimScreen(KvlClaimScreen screen, uint8_t on) { return kvl::setClaimScreen(screen, on != 0) ? 1 : 0; }

int32_t ScreenClaims(int32_t handle, int32_t id, int64_t offset, const uint8_t* data, int32_t size, uint8_t* claimed) {
  // A size of 0 passes with null pointers and answers 1. The handle is not checked here, so 1
  // means that the arguments were usable, not that the port exists or that bytes were claimed.
  if (size < 0 || (size > 0 && (data == nullptr || claimed == nullptr))) {
    return 0;
  }
  kvl::screenClaims(handle, id, offset, data, static_cast<size_t>(size), claimed);
  return 1;
}

int32_t Read(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t handle, int32_t id) {
  auto p = port(handle);
  return p ? p->read(buffer, size, timeoutMs, id) : 0;
}

int32_t ReadWithAge(uint8_t* buffer, int32_t size, int32_t timeoutMs, int32_t handle, int32_t id, int64_t* ageMs) {
  int64_t age = 0;
  auto p = port(handle);
  const int32_t n = p ? p->read(buffer, size, timeoutMs, id, &age) : 0;
  // The age goes with received bytes: an empty or failed read, or an unknown handle, stores 0, so
  // a caller's old value never remains.
  if (ageMs != nullptr) *ageMs = n > 0 ? age : 0;
  return n;
}

int32_t GetStreamOffsets(int32_t handle, int32_t id, int64_t* head, int64_t* filed) {
  // Both offsets start at 0 and are written out even for an unknown handle; the return value tells
  // that case from a stream still at 0.
  int64_t h = 0;
  int64_t f = 0;
  auto p = port(handle);
  const bool known = p && p->streamOffsets(id, h, f);
  if (head != nullptr) *head = h;
  if (filed != nullptr) *filed = f;
  return known ? 1 : 0;
}

int32_t IsReadSettled(int32_t handle) {
  auto p = port(handle);
  // An unknown handle counts as settled, so a caller polling until reads settle does not wait
  // forever on a port that is gone.
  return !p || p->readSettled() ? 1 : 0;
}

int32_t GetDataOffset(int32_t* id, int64_t* offset) {
  // The -1 defaults reach the caller when dataCallOffset() leaves them alone. No handle is taken;
  // the answer comes from the library's record of the data call.
  int32_t i = -1;
  int64_t o = -1;
  const bool known = kvl::dataCallOffset(i, o);
  if (id != nullptr) *id = i;
  if (offset != nullptr) *offset = o;
  return known ? 1 : 0;
}

int32_t GetDataAge(int64_t* ageMs) {
  int64_t age = 0;
  const bool known = kvl::dataCallAge(age);
  if (ageMs != nullptr) *ageMs = age;
  return known ? 1 : 0;
}

int32_t ReadAvailable(int32_t handle, int32_t id) {
  auto p = port(handle);
  return p ? p->available(id) : 0;
}

int32_t Clear(int32_t handle, int32_t id) {
  auto p = port(handle);
  return p ? p->clear(id) : 0;
}

uint8_t IsPowerState(int32_t handle) {
  auto p = port(handle);
  return p && p->powered() ? 1 : 0;
}

int32_t SetDataReceiver(int32_t handle, int32_t id, KvlDataReceiver receiver) {
  auto p = port(handle);
  // The module base is the same for calls from anywhere in one library, so registrations are kept
  // per module and not per call site.
  return p && p->setDataReceiver(id, receiver, callingModule(__builtin_return_address(0))) ? 1 : 0;
}

int32_t SetPowerStatusReceiver(int32_t handle, int32_t id, KvlPowerStatusReceiver receiver) {
  auto p = port(handle);
  return p && p->setPowerReceiver(id, receiver, callingModule(__builtin_return_address(0))) ? 1 : 0;
}

int32_t SetYhiveAlarmReceiver(int32_t handle, int32_t id, KvlAlarmReceiver receiver) {
  auto p = port(handle);
  return p && p->setAlarmReceiver(id, receiver, callingModule(__builtin_return_address(0))) ? 1 : 0;
}

int32_t SetPnPMode(int32_t mode, int32_t handle, KvlPnPReceiver receiver) {
  auto p = port(handle);
  return p && p->setPnP(mode, receiver, callingModule(__builtin_return_address(0))) ? 1 : 0;
}

int32_t GetPnPMode(int32_t handle) {
  auto p = port(handle);
  return p && p->pnpMode() ? 1 : 0;
}

}  // extern "C"
