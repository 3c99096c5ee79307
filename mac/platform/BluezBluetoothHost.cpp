// Bluetooth classic over BlueZ: adapter power, paired devices and the
// inquiry through D-Bus; the service search through libbluetooth's SDP
// client; channels as RFCOMM sockets. BlueZ makes the baseband connection
// and pairs by itself, so those steps answer success.
#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "BluetoothHost.h"
#include "BluezBus.h"
#include "HostsInForce.h"
#include "SerialQueue.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

namespace {

// RFCOMM keeps its frame size to itself; chunks follow the port's setting.
constexpr uint16_t kChannelMtu = 2048;
constexpr int kConnectTimeoutMs = 10000;

bool parseAddress(const std::string& text, bdaddr_t& address) {
  return bachk(text.c_str()) == 0 && str2ba(text.c_str(), &address) == 0;
}

// Waits for a non-blocking connect to finish; then the socket blocks again.
bool finishConnect(int fd, int timeoutMs) {
  // A signal restarts the wait with the full time, so the total can exceed timeoutMs.
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // A failed connect wakes poll as well; SO_ERROR is what tells it from a finished one.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The socket blocks from here on, so a silent peer must not hold a call for ever: 10000 / 1000 =
  // 10 s for each read or write.
  timeval limit{kConnectTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return true;
}

// The RFCOMM channel of the device's record of a 16-bit service class; 0 when none.
int searchRfcommChannel(const bdaddr_t& target, uint16_t uuid16) {
  bdaddr_t any{};
  // SDP_NON_BLOCKING returns with the connect still under way, which lets finishConnect bound it.
  sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY | SDP_NON_BLOCKING);
  if (session == nullptr) return 0;
  int channel = 0;
  if (finishConnect(sdp_get_socket(session), kConnectTimeoutMs)) {
    uuid_t uuid;
    sdp_uuid16_create(&uuid, uuid16);
    // An attribute range packs the first id into the upper 16 bits and the last into the lower, so
    // this asks for 0x0000 to 0xFFFF, all attributes.
    uint32_t range = 0x0000FFFF;
    // The lists only point at uuid and range, so both must outlive the request, and the lists are
    // freed below without a function for their data.
    sdp_list_t* search = sdp_list_append(nullptr, &uuid);
    sdp_list_t* attributes = sdp_list_append(nullptr, &range);
    sdp_list_t* records = nullptr;
    if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) == 0) {
      // The loop runs on after a channel is found because each record has to be freed; the test
      // for channel == 0 makes the first usable record win.
      for (sdp_list_t* r = records; r != nullptr; r = r->next) {
        auto* record = static_cast<sdp_record_t*>(r->data);
        sdp_list_t* protocols = nullptr;
        if (channel == 0 && sdp_get_access_protos(record, &protocols) == 0) {
          const int port = sdp_get_proto_port(protocols, RFCOMM_UUID);
          // 0 means the record names no RFCOMM port; the upper bound keeps the later cast to
          // uint8_t exact.
          if (port > 0 && port < 256) channel = port;
          // Each entry is itself a list; the elements in it belong to the record, so only the list
          // nodes are freed.
          for (sdp_list_t* p = protocols; p != nullptr; p = p->next)
            sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
          sdp_list_free(protocols, nullptr);
        }
        sdp_record_free(record);
      }
      sdp_list_free(records, nullptr);
    }
    sdp_list_free(search, nullptr);
    sdp_list_free(attributes, nullptr);
  }
  sdp_close(session);
  return channel;
}

class ChannelRecord : public BluetoothServiceRecord {
 public:
  explicit ChannelRecord(uint8_t channel) : channel_(channel) {}
  int getRFCOMMChannelID(uint8_t& channelId) override {
    channelId = channel_;
    return kBtSuccess;
  }

 private:
  uint8_t channel_;
};

// A remote device as BlueZ described it when the object was built. Name, class and pairing state
// are not refreshed, so a newer state needs a newly fetched device. The service search runs on a
// thread of the device and leaves its result in records_.
class BluezDevice : public BluetoothDevice, public std::enable_shared_from_this<BluezDevice> {
 public:
  BluezDevice(std::string address, std::optional<std::string> name, uint32_t cod, bool paired)
      : address_(std::move(address)), name_(std::move(name)), cod_(cod), paired_(paired) {}
  ~BluezDevice() override {
    // The search thread uses this object through a plain pointer, so destruction waits until the
    // search ends.
    if (sdp_.joinable()) sdp_.join();
  }

  std::string addressString() override { return address_; }
  std::optional<std::string> name() override { return name_; }
  uint32_t classOfDevice() override { return cod_; }
  int openConnection(uint16_t) override { return kBtSuccess; }
  int closeConnection() override { return kBtSuccess; }
  bool isPaired() override { return paired_; }
  int requestAuthentication() override { return kBtSuccess; }

  // Null until a search has stored a record; performSDPQuery looks for 0x1101 alone, so other
  // classes stay null.
  std::shared_ptr<BluetoothServiceRecord> getServiceRecordForUUID(uint16_t uuid16) override {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(uuid16);
    return it == records_.end() ? nullptr : it->second;
  }

  // Starts the search and returns: success means it is under way, and its result appears later in
  // getServiceRecordForUUID. A call during a running search starts no second one.
  int performSDPQuery() override {
    bdaddr_t target;
    if (!parseAddress(address_, target)) return kBtErrorInvalid;
    std::lock_guard lock(mutex_);
    if (searching_) return kBtSuccess;
    // A finished thread must still be joined before sdp_ is assigned again, or the program
    // terminates. Joining with mutex_ held cannot deadlock: searching_ is false, so the thread is
    // already past its own locked step.
    if (sdp_.joinable()) sdp_.join();
    auto search = [this, target] {
      nameThisThread("tarn-bt-sdp");
      const int channel = searchRfcommChannel(target, 0x1101);
      std::lock_guard inner(mutex_);
      if (channel > 0) records_[0x1101] = std::make_shared<ChannelRecord>(static_cast<uint8_t>(channel));
      searching_ = false;
    };
    try {
      sdp_ = std::thread(std::move(search));
    } catch (const std::system_error&) {
      return kBtErrorUnavailable;  // at the thread limit; a later query tries again
    }
    // Set after the start, so a failed start leaves it false. The thread cannot clear it too soon,
    // because that needs mutex_, which is still held here.
    searching_ = true;
    return kBtSuccess;
  }

  // Blocks the caller for the connect, normally at most kConnectTimeoutMs. `channel` is written on
  // success only.
  int openRFCOMMChannelSync(std::shared_ptr<RfcommChannel>& channel, uint8_t channelId,
                            std::weak_ptr<RfcommChannelDelegate> delegate) override {
    bdaddr_t target;
    if (!parseAddress(address_, target)) return kBtErrorInvalid;
    UniqueFd sock(::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_RFCOMM));
    if (!sock) return kBtErrorUnavailable;
    const int fd = sock.get();
    sockaddr_rc address{};
    address.rc_family = AF_BLUETOOTH;
    address.rc_bdaddr = target;
    address.rc_channel = channelId;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
      return kBtErrorIo;
    }
    if (!finishConnect(fd, kConnectTimeoutMs)) {
      return kBtErrorTimeout;
    }
    // sock keeps the descriptor until the channel object exists, so a failed allocation still
    // closes the socket.
    auto socketChannel = std::make_shared<SocketRfcommChannel>(fd, kChannelMtu);
    sock.release();  // the channel closes it
    socketChannel->setDelegate(std::move(delegate));
    socketChannel->start();
    if (!socketChannel->isOpen()) return kBtErrorUnavailable;
    channel = socketChannel;
    return kBtSuccess;
  }

  // Runs the blocking open on another thread. `channel` comes back empty; the delegate receives
  // the opened channel, or null with the error code.
  int openRFCOMMChannelAsync(std::shared_ptr<RfcommChannel>& channel, uint8_t channelId,
                             std::weak_ptr<RfcommChannelDelegate> delegate) override {
    channel.reset();
    // Keeps the device alive until the open ends. This requires a shared_ptr as owner, which
    // deviceFrom and deviceWithAddressString provide.
    auto self = shared_from_this();
    dispatchConcurrent([self, channelId, delegate] {
      std::shared_ptr<RfcommChannel> opened;
      const int rc = self->openRFCOMMChannelSync(opened, channelId, delegate);
      // Locked only after the open, so the wait does not prolong the delegate's life; if it is
      // gone, the result is dropped.
      auto d = delegate.lock();
      if (!d) return;
      d->rfcommChannelOpenComplete(opened, rc);
    });
    return kBtSuccess;
  }

 private:
  std::string address_;
  std::optional<std::string> name_;
  uint32_t cod_;
  bool paired_;
  // Guards searching_, records_ and sdp_; the fields above do not change after construction and
  // are read without it.
  std::mutex mutex_;
  bool searching_ = false;
  std::map<uint16_t, std::shared_ptr<BluetoothServiceRecord>> records_;
  std::thread sdp_;
};

// Only the address is required: without it, as for objects that are not devices, the result is
// null. Other missing values become no name, class 0 and not paired.
std::shared_ptr<BluezDevice> deviceFrom(const bluez::InterfaceMap& interfaces) {
  std::string address;
  if (!bluez::property(interfaces, bluez::kDevice, "Address", address)) return nullptr;
  std::optional<std::string> name;
  std::string text;
  if (bluez::property(interfaces, bluez::kDevice, "Name", text)) name = text;
  uint32_t cod = 0;
  bluez::property(interfaces, bluez::kDevice, "Class", cod);
  bool paired = false;
  bluez::property(interfaces, bluez::kDevice, "Paired", paired);
  return std::make_shared<BluezDevice>(address, name, cod, paired);
}

class BluezHost;

// One discovery on one adapter. BlueZ holds the results in its object tree, so foundDevices reads
// that tree anew on each call. When the host found no adapter, bus_ is null and start() refuses.
class BluezInquiry : public BluetoothInquiry {
 public:
  BluezInquiry(std::shared_ptr<bluez::Bus> bus, std::string adapter, BluetoothInquiryCriteria criteria)
      : bus_(std::move(bus)), adapter_(std::move(adapter)), criteria_(criteria) {}

  int start() override {
    if (!bus_ || adapter_.empty()) return kBtErrorUnavailable;
    std::string error;
    // Asks for classic devices only. The answer is not looked at, so discovery starts even when
    // BlueZ rejects the filter.
    bus_->call(
        adapter_, bluez::kAdapter, "SetDiscoveryFilter",
        [](sdbus::MethodCall& m) {
          std::map<std::string, sdbus::Variant> filter{{"Transport", sdbus::Variant(std::string("bredr"))}};
          m << filter;
        },
        nullptr, error);
    if (!bus_->call(adapter_, bluez::kAdapter, "StartDiscovery", nullptr, nullptr, error)) return kBtErrorIo;
    started_ = true;
    return kBtSuccess;
  }

  void stop() override {
    // started_ is true only after a successful StartDiscovery, so an early or repeated stop()
    // sends nothing.
    if (!started_) return;
    std::string error;
    bus_->call(adapter_, bluez::kAdapter, "StopDiscovery", nullptr, nullptr, error);
    started_ = false;
  }

  std::vector<std::shared_ptr<BluetoothDevice>> foundDevices() override {
    std::vector<std::shared_ptr<BluetoothDevice>> found;
    bluez::ManagedObjects objects;
    std::string error;
    if (!bus_ || !bus_->managedObjects(objects, error)) return found;
    for (const auto& [path, interfaces] : objects) {
      // The slash keeps /org/bluez/hci1 from also taking in /org/bluez/hci10/dev_...
      if (std::string(path).rfind(adapter_ + "/", 0) != 0) continue;
      int16_t rssi = 0;
      // Only devices heard during a scan carry a signal strength.
      if (!bluez::property(interfaces, bluez::kDevice, "RSSI", rssi)) continue;
      auto device = deviceFrom(interfaces);
      if (device && classOfDeviceMatches(device->classOfDevice(), criteria_)) found.push_back(device);
    }
    return found;
  }

 private:
  std::shared_ptr<bluez::Bus> bus_;
  std::string adapter_;
  BluetoothInquiryCriteria criteria_;
  bool started_ = false;
};

// Answers each query from a fresh object tree, fetched by tree(), and caches no devices. The only
// state is reason_, which every tree() call overwrites, so unavailableReason() speaks of the
// latest query, whichever thread made it.
class BluezHost : public BluetoothHost {
 public:
  int powerState() override {
    bluez::ManagedObjects objects;
    std::string adapter;
    auto bus = tree(objects, adapter);
    if (!bus) return kBtPowerUnavailable;
    bool powered = false;
    // at() finds the entry because firstAdapter took the path from this same map. Without a
    // readable Powered value the adapter counts as off.
    bluez::property(objects.at(sdbus::ObjectPath(adapter)), bluez::kAdapter, "Powered", powered);
    return powered ? kBtPowerOn : kBtPowerOff;
  }

  std::string unavailableReason() override {
    std::lock_guard lock(mutex_);
    return reason_;
  }

  std::vector<std::shared_ptr<BluetoothDevice>> pairedDevices() override {
    std::vector<std::shared_ptr<BluetoothDevice>> devices;
    bluez::ManagedObjects objects;
    std::string adapter;
    if (!tree(objects, adapter)) return devices;
    for (const auto& [path, interfaces] : objects) {
      if (std::string(path).rfind(adapter + "/", 0) != 0) continue;
      bool paired = false;
      if (!bluez::property(interfaces, bluez::kDevice, "Paired", paired) || !paired) continue;
      if (auto device = deviceFrom(interfaces)) devices.push_back(device);
    }
    return devices;
  }

  std::shared_ptr<BluetoothDevice> deviceWithAddressString(const std::string& address) override {
    bdaddr_t parsed;
    if (!parseAddress(address, parsed)) return nullptr;
    // Room for XX:XX:XX:XX:XX:XX, 17 characters, and the closing zero.
    char canonical[18];
    ba2str(&parsed, canonical);
    bluez::ManagedObjects objects;
    std::string adapter;
    if (tree(objects, adapter)) {
      const auto it = objects.find(sdbus::ObjectPath(bluez::devicePath(adapter, canonical)));
      if (it != objects.end()) {
        if (auto device = deviceFrom(it->second)) return device;
      }
    }
    // BlueZ does not know the address or cannot be asked; a bare device still allows a search or
    // connect by address.
    return std::make_shared<BluezDevice>(canonical, std::nullopt, 0, false);
  }

  std::unique_ptr<BluetoothInquiry> makeInquiry(const BluetoothInquiryCriteria& criteria) override {
    bluez::ManagedObjects objects;
    std::string adapter;
    auto bus = tree(objects, adapter);
    return std::make_unique<BluezInquiry>(bus, adapter, criteria);
  }

  std::string errorText(int result) override { return bluetoothErrorText(result); }

 private:
  // The bus and the object tree with its first adapter; null (reason kept)
  // when there is no bus, no BlueZ or no adapter.
  std::shared_ptr<bluez::Bus> tree(bluez::ManagedObjects& objects, std::string& adapter) {
    std::string reason;
    auto bus = bluez::Bus::shared(reason);
    // The reset below drops this function's reference only; the shared connection stays for the
    // next caller.
    if (bus && !bus->managedObjects(objects, reason)) {
      reason = "BlueZ did not list its objects (" + reason + ")";
      bus.reset();
    }
    if (bus) {
      adapter = bluez::firstAdapter(objects);
      if (adapter.empty()) {
        reason = "no Bluetooth adapter";
        bus.reset();
      }
    }
    // Taken for the store alone: the D-Bus call above can last seconds, and unavailableReason()
    // should not wait for it.
    std::lock_guard lock(mutex_);
    reason_ = bus ? std::string() : reason;
    return bus;
  }

  std::mutex mutex_;
  std::string reason_;
};

}  // namespace

std::shared_ptr<BluetoothHost> makeBluezBluetoothHost() { return std::make_shared<BluezHost>(); }

}  // namespace tarn::platform
