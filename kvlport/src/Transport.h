// The table of operations one kind of link offers. The port core reaches a
// device only through this table, so further link kinds (serial, Bluetooth,
// parallel, USB) plug in by adding an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kvl {

// How long a write may wait for room on the link, and what ends it sooner.
struct WriteWait {
  // On the library's clock (tarn::platform::steadyMs); a signal that
  // interrupts the wait resumes it with the time left, never a new time-out.
  int64_t deadlineMs;
  // An address in the module that made the write (null: none): its writes
  // end between two slices of the wait once endModuleWrites marks it.
  const void* caller = nullptr;
};

// While on, every write made from the module (shared library or program)
// that `caller` lies in ends instead of waiting for room: the one waiting
// now (within one slice of its wait) and later ones. A library being
// unloaded asks it for itself.
void endModuleWrites(const void* caller, bool on);
// Takes no lock of the loader: the unload that ended the writes holds it
// while it waits for them.
bool moduleWritesEnded(const void* caller);

struct Transport {
  const char* name;
  // Turns the caller's address into the canonical form that names the port
  // (same device, same text). False when the address is unusable.
  bool (*canonicalAddress)(const std::string& address, std::string& canonical);
  // Opens the link within timeoutMs; returns a pollable descriptor or -1.
  int (*open)(const std::string& canonical, int timeoutMs);
  // As read(2): >0 bytes moved, 0 end of stream, -1 with errno (EAGAIN: none yet).
  ssize_t (*read)(int fd, uint8_t* buffer, size_t size);
  // Moves what the link takes, waiting for room as `wait` allows: >0 bytes
  // moved, else -1 with errno (ETIMEDOUT at the deadline, ECANCELED when the
  // write was ended, another errno when the link failed).
  ssize_t (*write)(int fd, const uint8_t* data, size_t size, const WriteWait& wait);
  // Unblocks readers and writers of the link without releasing the descriptor.
  void (*shutdown)(int fd);
  void (*close)(int fd);
  // True when each open is a new connection for the device (its reader
  // starts afresh); false for a line whose far end keeps reading one stream
  // across opens (serial, USB, parallel).
  bool (*newConnectionPerOpen)(const std::string& canonical);
  // True while bytes the link received are on their way to the descriptor
  // (a link whose bytes are moved there by a thread of its own); null for a
  // link whose descriptor is where received bytes wait.
  bool (*holdsReceived)(int fd) = nullptr;
};

inline bool alwaysNewConnection(const std::string&) { return true; }
inline bool neverNewConnection(const std::string&) { return false; }

// Interface types of CreatePortW.
constexpr int32_t kInterfaceWireless = 1;  // network
constexpr int32_t kInterfaceWired = 2;     // network
constexpr int32_t kInterfaceBluetooth = 4;
constexpr int32_t kInterfaceUsb = 16;
constexpr int32_t kInterfaceSerial = 32;
constexpr int32_t kInterfaceParallel = 64;

// The transport for an interface type, or null when the type has none (yet).
const Transport* transportFor(int32_t type);

// The network transport: "host[:port]", "[v6]:port"; port 9100 by default.
extern const Transport kNetworkTransport;
constexpr uint16_t kDefaultNetworkPort = 9100;

// Serial (32): "COMn" or a device path, optional ":baud". Bluetooth (4): an
// RFCOMM terminal path or "XX:XX:XX:XX:XX:XX[:channel]". Parallel (64): "LPTn"
// or a device path, output only. USB (16): interface paths joined by "|".
extern const Transport kSerialTransport;
extern const Transport kBluetoothTransport;
extern const Transport kParallelTransport;
extern const Transport kUsbTransport;
constexpr int kConnectTimeoutMs = 1000;
constexpr int kSendTimeoutMs = 5000;

}  // namespace kvl
