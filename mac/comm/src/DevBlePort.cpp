/*
 * Runs a BLE connection to one device: finds it by address, connects, agrees on write pause and
 * chunk size, then carries data both ways and reconnects after a loss. Open blocks and polls while
 * the radio callbacks move the work on, from advertisement to connection, services,
 * characteristics and notification state, each leaving its result in shared members. Handles,
 * version and gathered bytes are under mutex_; flags and the write limits are read outside it.
 * Cleanup undoes a connection for failed opens, close and destruction. Reconnect loops take turns
 * across the ports of the process through the file-level state.
 */
#include "DevBlePort.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "BleAdvertData.h"
#include "BleModuleReplies.h"
#include "Clock.h"
#include "internal/Log.h"
#include "DevCommFactory.h"
#include "HostsInForce.h"
#include "ReconnectLoop.h"

namespace tarn {

namespace {
constexpr const char* kDefaultKey = "KVLBleDevice";
// Open applies its limit to each of its four waits anew, so one reconnect attempt can last well
// beyond 4 s.
constexpr double kReconnectTimeout = 4.0;
constexpr double kReconnectPause = 1.0;

// One reconnect loop at a time for all BLE ports of the process. A port
// that loses its link while another port's loop runs waits for its turn:
// the loop that ends starts the next.
std::mutex reconnectMutex;
// Read and changed only under reconnectMutex, together with the waiting list, so a port either
// takes the turn or is queued for it.
bool reconnectRunning = false;
// Never destroyed: a reconnect loop that ends as the process exits may still
// hand its turn on through it.
std::vector<std::weak_ptr<DevCommunicator>>& reconnectWaiting = *new std::vector<std::weak_ptr<DevCommunicator>>;

double secondsSince(platform::SteadyTime start) {
  return std::chrono::duration<double>(platform::steadyNow() - start).count();
}

// Text of nothing but white space becomes empty, which didDiscoverPeripheral treats as no target
// at all.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

std::string errorText(const std::optional<platform::BleError>& error) {
  if (!error) return "(null)";
  return comm::format("%s, domain = %s, code = %ld", error->description.c_str(), error->domain.c_str(),
                      static_cast<long>(error->code));
}

// Gives the index of the first match, or npos when the pattern does not occur; the reply readers
// test for npos before they add an offset.
size_t find(const std::vector<uint8_t>& buffer, const std::vector<uint8_t>& pattern) {
  const auto it = std::search(buffer.begin(), buffer.end(), pattern.begin(), pattern.end());
  return it == buffer.end() ? std::string::npos : static_cast<size_t>(it - buffer.begin());
}

// The constructor of this static object runs during static initialisation, which enters the BLE
// port in the factory without a call from elsewhere.
struct FactoryRegistration {
  FactoryRegistration() { DevBlePort::registerWithFactory(); }
} registration;
}  // namespace

const std::vector<uint8_t>& DevBlePort::timingQuery() {
  static const std::vector<uint8_t> bytes{0x1F, 0x1F, 0x67, 0x43, 0x52};
  return bytes;
}

const std::vector<uint8_t>& DevBlePort::lengthQuery() {
  static const std::vector<uint8_t> bytes{0x1F, 0x1F, 0x67, 0x4D, 0x52};
  return bytes;
}

const std::vector<uint8_t>& DevBlePort::disconnectCommand() {
  static const std::vector<uint8_t> bytes{0x1F, 0x1F, 0x6B, 0x03};
  return bytes;
}

void DevBlePort::registerWithFactory() {
  DevCommFactory::setCreator(DEV_TYPE_BT_BLE, [] { return std::make_shared<DevBlePort>(); });
}

DevBlePort::DevBlePort()
    : DevRadioPort("DevBlePort", "iOS", "tarn-bleport", 1.0), reconnectLoop_(std::make_unique<comm::ReconnectLoop>()) {}

// The state is zeroed first, so that nothing takes the port for open or offline while cleanup ends
// the connection.
DevBlePort::~DevBlePort() {
  stopDeviceIdObservation();
  devState_ = 0;
  cleanup();
  reconnectLoop_.reset();
}

std::string DevBlePort::btModuleVersion() const {
  std::lock_guard lock(mutex_);
  return btModuleVersion_;
}

std::shared_ptr<platform::BleCentral> DevBlePort::central() {
  std::lock_guard lock(mutex_);
  if (!central_) {
    // Made at the first open: the central's delegate is this port, held weakly.
    auto self = std::static_pointer_cast<DevBlePort>(shared_from_this());
    central_ = platform::bleHost()->makeCentral(
        std::shared_ptr<platform::BleCentralDelegate>(self, static_cast<platform::BleCentralDelegate*>(this)));
  }
  return central_;
}

// Hands out its own reference taken under the lock, so the caller's handle stays alive even if
// another thread replaces the member meanwhile. The same holds for the write characteristic.
std::shared_ptr<platform::BlePeripheral> DevBlePort::peripheral() const {
  std::lock_guard lock(mutex_);
  return discoveredPeripheral_;
}

std::shared_ptr<platform::BleCharacteristic> DevBlePort::writeCharacteristic() const {
  std::lock_guard lock(mutex_);
  return writeCharacteristic_;
}

// Prefers a write with response whenever the characteristic offers it; a null characteristic gives
// the type without response.
int DevBlePort::writeType(const std::shared_ptr<platform::BleCharacteristic>& characteristic) const {
  return characteristic && (characteristic->properties() & platform::kBlePropertyWrite)
             ? platform::kBleWriteWithResponse
             : platform::kBleWriteWithoutResponse;
}

// Returns the port's state and not the result of open, which is false for a port that was already
// open.
bool DevBlePort::openPortInSync(const DevCommInfo& info, double timeout) {
  TARN_LOG(LogLevel::comm, "DevBlePort::openPortInSync", "openPortInSync, start");
  open(info, timeout);
  TARN_LOG(LogLevel::comm, "DevBlePort::openPortInSync", "openPortInSync, end");
  return isOpen();
}

// The time-out is raised to at least 4 s, so 1 becomes 4 and 10 stays 10. The serial queue only
// passes the work on, so the long open does not hold it up. Both blocks keep a weak pointer: when
// the port is gone by then, nothing is opened and no event is fired.
void DevBlePort::openPortInAsync(const DevCommInfo& info, double timeout) {
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  DevCommInfo copy = info.copy();
  const double bounded = std::max(timeout, 4.0);
  runWithSerialDispatchQueue(serialDispatchQueue_, [weak, copy, bounded] {
    runWithConcurrentDispatchQueue([weak, copy, bounded] {
      if (auto self = weak.lock()) static_cast<DevBlePort&>(*self).open(copy, bounded);
    });
  });
}

// Cleans up before the event, so a listener that opens again at once starts from a port already
// reset.
void DevBlePort::fireOpenResultEventWithFalse() {
  cleanup();
  notifyOpenCompleted(false);
}

// Blocks until the port is open or one of its waits runs out. The radio callbacks must arrive on
// another thread than this one, as it only sleeps and polls for what they store. The time-out
// bounds each wait separately: with 4 s, the search, the notification state, the timing answer and
// the length answer may each take nearly 4 s.
bool DevBlePort::open(const DevCommInfo& info, double timeout) {
  static const char* const kFunc = "DevBlePort::open:withTimeout:";
  TARN_LOG(LogLevel::comm, kFunc, "devCommInfo = %s, timeout = %f", DevCommFactory::getCommPortKey(info).c_str(),
           timeout);
  if (isOpen()) {
    openWhileOpen(kFunc);
    return false;
  }
  DevCommInfo settings = info.copy();
  settings.setBtMacAddress(trimmed(info.btMacAddress()));
  setDevCommInfo(settings);
  useNotificationKey(settings, kDefaultKey);

  // These resets must come before the scan starts, because the callbacks fill the same members. A
  // length of 0 means not yet known, and "4.1" stands as the version unless the advertisement
  // names another.
  writeTimeInterval_ = 0;
  timingAnswered_ = false;
  btMaxWriteLength_ = 0;
  {
    std::lock_guard lock(mutex_);
    btModuleVersion_ = "4.1";
    revBuffer_.clear();
    writeCharacteristic_.reset();
  }
  auto cm = central();
  const auto start = platform::steadyNow();
  // Ends when didDiscoverCharacteristics stores a write characteristic, that is, after the whole
  // chain from advertisement to characteristics. When a step fails, cleanup lowers isScanning_ and
  // the loop starts a new scan, until the time is up.
  while (!writeCharacteristic()) {
    if (cm->state() == platform::kBleStatePoweredOn && !isScanning_) {
      TARN_LOG(LogLevel::comm, kFunc, "device-scan start");
      isScanning_ = true;
      cm->scanForPeripherals();
    }
    platform::sleepSeconds(0.1);
    if (writeCharacteristic()) break;
    if (secondsSince(start) >= timeout) {
      TARN_LOG(LogLevel::comm, kFunc, "_writeCharacteristic, timeout");
      fireOpenResultEventWithFalse();
      return false;
    }
  }
  if (isScanning_.exchange(false)) cm->stopScan();

  // Bounded like the other waits of the open.
  const auto notifyStart = platform::steadyNow();
  while (recvStatusUpdate_ == 0) {
    if (secondsSince(notifyStart) >= timeout) {
      TARN_LOG(LogLevel::comm, kFunc, "Peripheral status update not received, timeout");
      break;
    }
    platform::sleepSeconds(0.1);
  }
  // 1 is success, 2 an error from the device and 0 no answer in time; without notifications the
  // module's replies could not arrive, so both others end the open.
  if (recvStatusUpdate_ != 1) {
    TARN_LOG(LogLevel::comm, kFunc, "Receive fail Peripheral status update.");
    fireOpenResultEventWithFalse();
    return false;
  }

  TARN_LOG(LogLevel::comm, kFunc, "Write the commands to get the response for the conditions of BLE communinication");
  // Fetched again with the peripheral, since a cleanup on a callback thread may have dropped the
  // characteristic during the wait.
  auto characteristic = writeCharacteristic();
  auto p = peripheral();
  if (!characteristic || !p) {
    fireOpenResultEventWithFalse();
    return false;
  }
  const std::string version = btModuleVersion();
  // A 4.x module, or one with an empty version, is asked for its timing only and gets 20 bytes as
  // its length, so the length wait below is passed at once. Others get both queries in one write
  // of 10 bytes.
  if (version.rfind("4.", 0) == 0 || version.empty()) {
    btMaxWriteLength_ = 20;
    p->writeValue(timingQuery(), characteristic, writeType(characteristic));
  } else {
    std::vector<uint8_t> both = timingQuery();
    both.insert(both.end(), lengthQuery().begin(), lengthQuery().end());
    p->writeValue(both, characteristic, writeType(characteristic));
  }
  platform::sleepSeconds(0.03);

  const auto timingStart = platform::steadyNow();
  // Ended either by the module's reply or by the acknowledgement of the query write, whichever
  // comes first.
  while (!timingAnswered_) {
    if (secondsSince(timingStart) >= timeout) {
      TARN_LOG(LogLevel::comm, kFunc, "writeTimeInterval not responded, timeout");
      fireOpenResultEventWithFalse();
      return false;
    }
    platform::sleepSeconds(0.005);
  }

  // With acknowledged writes the system's own limit replaces the module's figure, and a positive
  // one makes the wait below unnecessary.
  if (characteristic->properties() & platform::kBlePropertyWrite)
    btMaxWriteLength_ = p->maximumWriteValueLength(platform::kBleWriteWithResponse);
  const auto lengthStart = platform::steadyNow();
  while (btMaxWriteLength_ <= 0) {
    if (secondsSince(lengthStart) >= timeout) {
      TARN_LOG(LogLevel::comm, kFunc, "btMaxWriteLength, timeout");
      fireOpenResultEventWithFalse();
      return false;
    }
    platform::sleepSeconds(0.005);
  }

  // The module's figure may exceed what the link carries: with 244 from the module and 182 from
  // the system, chunks are 182 bytes.
  const int64_t mtu = p->maximumWriteValueLength(writeType(characteristic));
  TARN_LOG(LogLevel::comm, kFunc, "Peripheral MTU = %ld", static_cast<long>(mtu));
  if (btMaxWriteLength_ > mtu) {
    TARN_LOG(LogLevel::comm, kFunc, "MTU size changed");
    btMaxWriteLength_ = mtu;
  }
  TARN_LOG(LogLevel::comm, kFunc, "writeTimeInterval = %f, btMaxWriteLength = %ld", writeTimeInterval_.load(),
           static_cast<long>(btMaxWriteLength_.load()));

  // Before the data is taken (it is while open): behind the last connection's.
  restartReceivedDataParsers(&receiveQueue_);
  {
    // The characteristic is this connection's from here: a write takes it
    // with the number under this lock, and the port is open only after.
    std::lock_guard lock(mutex_);
    newConnection();
  }
  // Everything a write or a received value relies on is in place before this point: limits,
  // parsers and connection number. Both writeOut and didUpdateValue go by the open bit.
  enterOpen(settings, DEV_STS_OPEN);
  postOpenCompleted();
  platform::sleepSeconds(0.1);
  notifyOpenCompleted(true);
  TARN_LOG(LogLevel::comm, kFunc, "succeeded to connect HOST with the device");
  DevCommFactory::addCommPortInDictionary(shared_from_this());
  return true;
}

void DevBlePort::centralManagerDidUpdateState(int64_t state) {
  static const char* const kFunc = "DevBlePort::centralManagerDidUpdateState:";
  TARN_LOG(LogLevel::comm, kFunc, "central.state = %ld, start", static_cast<long>(state));
  if (state == platform::kBleStatePoweredOn) {
    TARN_LOG(LogLevel::comm, kFunc, "CBCentralManagerStatePoweredOn");
    TARN_LOG(LogLevel::comm, kFunc, "end");
  } else {
    TARN_LOG(LogLevel::comm, kFunc, "power off, end");
  }
}

// Compares the start of the advertised hex with the target address without its colons, so
// "58:2B:61:01:02:03" is sought as "582B61010203". The hex is upper case and the comparison exact,
// so a lower-case target finds nothing.
void DevBlePort::didDiscoverPeripheral(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                       const platform::BleAdvertisement& advertisement, int64_t) {
  static const char* const kFunc = "DevBlePort::didDiscoverPeripheral";
  if (!isScanning_ || !advertisement.manufacturerData) return;
  const std::string text = comm::bleHexText(*advertisement.manufacturerData);
  if (text.empty()) return;
  std::string target = getDevCommInfo().value_or(DevCommInfo()).btMacAddress();
  target.erase(std::remove(target.begin(), target.end(), ':'), target.end());
  TARN_LOG(LogLevel::comm, kFunc, "macAddress = %s, targetMacAdress = %s", text.c_str(), target.c_str());
  if (target.empty() || text.rfind(target, 0) != 0) return;
  {
    std::lock_guard lock(mutex_);
    // Eight bytes of another kind carry no version: the default stays.
    if (auto version = comm::bleModuleVersion(*advertisement.manufacturerData)) btModuleVersion_ = *version;
  }
  TARN_LOG(LogLevel::comm, kFunc, "btModuleVersion = %s", btModuleVersion().c_str());
  TARN_LOG(LogLevel::comm, kFunc, "stop scanning");
  std::shared_ptr<platform::BleCentral> cm;
  {
    std::lock_guard lock(mutex_);
    cm = central_;
  }
  if (!cm) return;
  // The radio stops but isScanning_ stays true, which keeps the loop in open from starting another
  // scan while the connection is being made.
  cm->stopScan();
  if (devState_ & DEV_STS_OFFLINE) {
    TARN_LOG(LogLevel::comm, kFunc,
             "When the printer is on booting, we must not connect with the printer because of connection issue");
    platform::sleepSeconds(3.0);
    TARN_LOG(LogLevel::comm, kFunc, "3 seconds later");
  }
  {
    // The peripheral is stored before connecting, so a cleanup that comes in between can find and
    // cancel it.
    std::lock_guard lock(mutex_);
    discoveredPeripheral_ = peripheral;
  }
  TARN_LOG(LogLevel::comm, kFunc, "Connecting to peripheral =  %s", peripheral->identifier().c_str());
  cm->connect(peripheral);
  TARN_LOG(LogLevel::comm, kFunc, "stop scanning, end");
}

// The delegate is set before the services are asked for, as the answer comes through it. Only the
// one service is requested, so the later callbacks see just its characteristics.
void DevBlePort::didConnectPeripheral(const std::shared_ptr<platform::BlePeripheral>& peripheral) {
  static const char* const kFunc = "DevBlePort::didConnectPeripheral";
  auto self = std::static_pointer_cast<DevBlePort>(shared_from_this());
  peripheral->setDelegate(
      std::shared_ptr<platform::BlePeripheralDelegate>(self, static_cast<platform::BlePeripheralDelegate*>(this)));
  TARN_LOG(LogLevel::comm, kFunc, "succeeded to connect with %s, end", peripheral->identifier().c_str());
  TARN_LOG(LogLevel::comm, kFunc, "starts discovering services supported by the connected peripheral");
  peripheral->discoverServices({kBleServiceUUID});
}

// Cleanup lowers isScanning_, so an open that still has time left scans and tries again instead of
// failing here.
void DevBlePort::didFailToConnectPeripheral(const std::shared_ptr<platform::BlePeripheral>&,
                                            const std::optional<platform::BleError>& error) {
  TARN_LOG(LogLevel::comm, "DevBlePort::didFailToConnectPeripheral", "error = %s, error code = %ld",
           error ? error->description.c_str() : "(null)", static_cast<long>(error ? error->code : 0));
  cleanup();
}

void DevBlePort::didDiscoverServices(platform::BlePeripheral& peripheral,
                                     const std::optional<platform::BleError>& error) {
  static const char* const kFunc = "DevBlePort::didDiscoverServices";
  if (error) {
    TARN_LOG(LogLevel::comm, kFunc, "%s", errorText(error).c_str());
    cleanup();
    return;
  }
  // Each service is asked for its characteristics separately, and each answer comes to
  // didDiscoverCharacteristics on its own. With no service nothing follows, and open runs into its
  // time-out.
  for (const auto& service : peripheral.services()) {
    TARN_LOG(LogLevel::comm, kFunc, "service descriptoin = %s", service->uuid().c_str());
    peripheral.discoverCharacteristics(service);
  }
}

void DevBlePort::didDiscoverCharacteristics(platform::BlePeripheral& peripheral,
                                            const std::shared_ptr<platform::BleService>& service,
                                            const std::optional<platform::BleError>& error) {
  static const char* const kFunc = "DevBlePort::didDiscoverCharacteristics";
  if (error) {
    TARN_LOG(LogLevel::comm, kFunc, "%s", errorText(error).c_str());
    cleanup();
    return;
  }
  for (const auto& c : service->characteristics()) {
    if (platform::bleUuidEqual(c->uuid(), kBleReceiveUUID)) {
      TARN_LOG(LogLevel::comm, kFunc, "setNotifyValue");
      peripheral.setNotifyValue(true, c);
    } else if (platform::bleUuidEqual(c->uuid(), kBleWriteUUID1) || platform::bleUuidEqual(c->uuid(), kBleWriteUUID2)) {
      TARN_LOG(LogLevel::comm, kFunc, "characteristic.UUID = %s", c->uuid().c_str());
      std::lock_guard lock(mutex_);
      // A characteristic with acknowledged writes replaces whatever was chosen before, while one
      // without them is taken only when none is set. The acknowledged kind therefore wins in
      // either order of discovery. Storing it here ends the first wait of open.
      if (c->properties() & platform::kBlePropertyWrite) {
        TARN_LOG(LogLevel::comm, kFunc, "CBCharacteristicPropertyWrite");
        writeCharacteristic_ = c;
      } else if ((c->properties() & platform::kBlePropertyWriteWithoutResponse) && !writeCharacteristic_) {
        TARN_LOG(LogLevel::comm, kFunc, "CBCharacteristicPropertyWriteWithoutResponse");
        writeCharacteristic_ = c;
      }
    } else {
      TARN_LOG(LogLevel::comm, kFunc, "characteristic.UUID = %s", c->uuid().c_str());
    }
  }
}

void DevBlePort::didUpdateNotificationState(platform::BlePeripheral&,
                                            const std::shared_ptr<platform::BleCharacteristic>&,
                                            const std::optional<platform::BleError>& error) {
  if (error) TARN_LOG(LogLevel::comm, "DevBlePort::didUpdateNotificationState", "%s", errorText(error).c_str());
  // Only a change from 0 counts, so the first outcome stands and later callbacks leave it alone
  // until cancelPeripheralConnection sets it back to 0.
  uint64_t none = 0;
  recvStatusUpdate_.compare_exchange_strong(none, error ? 2 : 1);
}

// An acknowledged write also settles the timing question: if no pause is known yet, 30 ms is
// taken. The value is stored before the flag, since open goes on as soon as it sees the flag.
void DevBlePort::didWriteValue(platform::BlePeripheral&, const std::shared_ptr<platform::BleCharacteristic>&,
                               const std::optional<platform::BleError>& error) {
  static const char* const kFunc = "DevBlePort::didWriteValue";
  if (error) TARN_LOG(LogLevel::comm, kFunc, "%s", errorText(error).c_str());
  if (writeTimeInterval_ <= 0) {
    writeTimeInterval_ = 30;
    TARN_LOG(LogLevel::comm, kFunc, "didUpdate writeTimeInterval = %ld", 30L);
  }
  timingAnswered_ = true;
}

void DevBlePort::didUpdateValue(platform::BlePeripheral&, const std::shared_ptr<platform::BleCharacteristic>&,
                                const std::vector<uint8_t>& value, const std::optional<platform::BleError>&) {
  static const char* const kFunc = "DevBlePort::didUpdateValue";
  if (value.empty()) return;
  // The open bit decides what a notification is: data for the parsers while open, otherwise a
  // piece of the module's answers to open's queries. Bytes gathered before the open are dropped
  // once data arrives.
  if (devState_ & DEV_STS_OPEN) {
    {
      std::lock_guard lock(mutex_);
      revBuffer_.clear();
    }
    // Taken in here, where its notice goes: the parse follows by the same parser.
    auto room = countReceived(value.size());
    postDataInput(value, room);
    std::weak_ptr<DevCommunicator> weak = weak_from_this();
    // The weak pointer lets the port be destroyed with blocks still queued; such a block then does
    // nothing. The serial queue keeps the values in the order they arrived.
    receiveQueue_.async([weak, value, room = std::move(room)] {
      auto self = std::static_pointer_cast<DevBlePort>(weak.lock());
      if (!self) return;
      TARN_LOG(LogLevel::comm, kFunc, "data = %s, length = %ld", comm::bleHexText(value).c_str(),
               static_cast<long>(value.size()));
      self->handOffReceived(value, room);
      self->notifyDataInput(value);
    });
    return;
  }
  std::vector<uint8_t> buffer;
  {
    std::lock_guard lock(mutex_);
    // Answers may be split over several notifications, so the pieces are joined and the whole
    // buffer is searched again each time. Six bytes is the shortest complete answer: a query of
    // five and one value byte.
    revBuffer_.insert(revBuffer_.end(), value.begin(), value.end());
    buffer = revBuffer_;
  }
  TARN_LOG(LogLevel::comm, kFunc, "data = %s, length = %ld", comm::bleHexText(value).c_str(),
           static_cast<long>(value.size()));
  if (buffer.size() >= 6) parseModuleReplies(buffer);
}

// With the query at index 0 the answer is byte 5: 1F 1F 67 43 52 0F gives 15 ms at index 5. A
// buffer that ends with the query itself gives none.
std::optional<comm::BleModuleReply> comm::bleTimingReply(const std::vector<uint8_t>& buffer) {
  const size_t i = find(buffer, DevBlePort::timingQuery());
  if (i == std::string::npos || buffer.size() <= i + 5) return std::nullopt;
  return BleModuleReply{i + 5, buffer[i + 5]};
}

// The two value bytes after the query are low byte first: F4 00 is 244, and 00 02 is 512. With
// only one of them present the result is none, so half a number is never used.
std::optional<comm::BleModuleReply> comm::bleLengthReply(const std::vector<uint8_t>& buffer) {
  const size_t j = find(buffer, DevBlePort::lengthQuery());
  if (j == std::string::npos || buffer.size() <= j + 6) return std::nullopt;
  return BleModuleReply{j + 5, buffer[j + 5] + 256 * buffer[j + 6]};
}

void DevBlePort::parseModuleReplies(const std::vector<uint8_t>& buffer) {
  static const char* const kFunc = "DevBlePort::didUpdateValue";
  const auto timing = comm::bleTimingReply(buffer);
  // The flag check keeps the first answer. The buffer still holds it when the next piece arrives,
  // and it would otherwise be taken again.
  if (timing && !timingAnswered_) {
    TARN_LOG(LogLevel::comm, kFunc, "byteArray[%d] = %02x", static_cast<int>(timing->at), buffer[timing->at]);
    writeTimeInterval_ = static_cast<double>(timing->value);
    timingAnswered_ = true;
    TARN_LOG(LogLevel::comm, kFunc, "writeTimeInterval = %ld", static_cast<long>(timing->value));
  }
  const auto length = comm::bleLengthReply(buffer);
  // A length already set is kept, so the fixed 20 bytes of a 4.x module are not replaced by a
  // reply.
  if (length && btMaxWriteLength_ <= 0) {
    TARN_LOG(LogLevel::comm, kFunc, "byteArray[%d] = %02x", static_cast<int>(length->at), buffer[length->at]);
    TARN_LOG(LogLevel::comm, kFunc, "byteArray[%d] = %02x", static_cast<int>(length->at + 1), buffer[length->at + 1]);
    btMaxWriteLength_ = length->value;
    TARN_LOG(LogLevel::comm, kFunc, "btMaxWriteLength = %ld", static_cast<long>(btMaxWriteLength_.load()));
  }
}

// Sends the data in chunks and returns how many bytes were handed to the radio, which is less than
// the size when the loop breaks off. The connection number of the first chunk goes back through
// the last parameter; with empty data it is left unchanged. Sensitive data is kept out of both the
// trace and the raw dump.
int64_t DevBlePort::writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                             uint64_t& connection) {
  static const char* const kFunc = "DevBlePort::writeOut";
  const auto settings = getDevCommInfo();
  TARN_LOG(LogLevel::comm, kFunc, "length = %lu, max write length = %ld, timeout = %f",
           static_cast<unsigned long>(data.size()), static_cast<long>(settings ? settings->maxWriteLength() : 0),
           timeout);
  if (!sensitive && data.size() <= 127) TARN_LOG(LogLevel::comm, kFunc, "data = <%s>", comm::bleHexText(data).c_str());
  setStateBits(DEV_STS_WRITING);
  auto start = platform::steadyNow();
  const std::string version = btModuleVersion();
  TARN_LOG(LogLevel::comm, kFunc, "btModuleVersion = %s, btMaxWriteLength = %ld", version.c_str(),
           static_cast<long>(btMaxWriteLength_.load()));
  const bool moduleV4 = version.rfind("4.", 0) == 0;
  size_t written = 0;
  while (written < data.size()) {
    std::shared_ptr<platform::BleCharacteristic> characteristic;
    std::shared_ptr<platform::BlePeripheral> p;
    uint64_t on = 0;
    int64_t state = 0;
    {
      // One step with the connection's number: a connection counts before
      // the port is open on it, and its handles are taken only while open.
      std::lock_guard lock(mutex_);
      characteristic = writeCharacteristic_;
      p = discoveredPeripheral_;
      on = this->connection();
      state = devState_;
    }
    if (state & DEV_STS_OFFLINE) {
      TARN_LOG(LogLevel::comm, kFunc, "offline, break loop");
      break;
    }
    // The first pass fixes the connection this write belongs to; if a later pass finds another
    // number, the device reconnected in between and the remaining bytes are not sent.
    if (written == 0) connection = on;
    if (!(state & DEV_STS_OPEN) || on != connection) {
      // The rest of the write is not the next connection's.
      TARN_LOG(LogLevel::comm, kFunc, "the connection is gone, break loop");
      break;
    }
    if (!characteristic || !p) {
      TARN_LOG(LogLevel::comm, kFunc, "_writeCharacteristic is nil, break the loop");
      break;
    }
    if (secondsSince(start) >= timeout) {
      TARN_LOG(LogLevel::comm, kFunc, "writeout timeout, break loop");
      break;
    }
    // A 4.x module stays at 20 bytes even where open stored a larger system limit. So 50 bytes go
    // out as 20, 20 and 10.
    const int64_t size = moduleV4 ? 20 : btMaxWriteLength_.load();
    if (size <= 0) {
      TARN_LOG(LogLevel::comm, kFunc, "writeout timeout, break loop");
      break;
    }
    const size_t length = std::min(static_cast<size_t>(size), data.size() - written);
    std::vector<uint8_t> chunk(data.begin() + static_cast<std::ptrdiff_t>(written),
                               data.begin() + static_cast<std::ptrdiff_t>(written + length));
    if (!sensitive) KVLLogger::shared().writeData(chunk);
    p->writeValue(chunk, characteristic, writeType(characteristic));
    written += length;
    TARN_LOG(LogLevel::comm, kFunc, "%ld / %ld,  bytesWritten = %ld", static_cast<long>(written),
             static_cast<long>(data.size()), static_cast<long>(length));
    if (completion) completion(static_cast<int64_t>(written), static_cast<int64_t>(data.size()));
    // The pause depends on the property and not on the write type, so a characteristic with both
    // kinds of write is paced too. The interval is in milliseconds: 15 sleeps 0.015 s, 0 does not
    // wait, and anything above 30 is cut to 0.03 s.
    if (characteristic->properties() & platform::kBlePropertyWriteWithoutResponse) {
      const double interval = writeTimeInterval_;
      platform::sleepSeconds(interval >= 0 && interval <= 30 ? interval / 1000.0 : 0.03);
    }
    // Each chunk gets the whole time-out, so long transfers are not cut short.
    start = platform::steadyNow();
  }
  clearStateBits(DEV_STS_WRITING);
  TARN_LOG(LogLevel::comm, kFunc, "end, total bytes written = %ld, end", static_cast<long>(written));
  return static_cast<int64_t>(written);
}

void DevBlePort::cancelPeripheralConnection() {
  static const char* const kFunc = "DevBlePort::cancelPeripheralConnection";
  std::shared_ptr<platform::BleCentral> cm;
  {
    std::lock_guard lock(mutex_);
    cm = central_;
  }
  auto p = peripheral();
  if (!cm) {
    TARN_LOG(LogLevel::comm, kFunc, "_centralManager is nil");
    return;
  }
  if (!p) {
    TARN_LOG(LogLevel::comm, kFunc, "_discoveredPeripheral is nil");
    return;
  }
  // The call into the central is made without mutex_ held. The status returns to 0 afterwards, so
  // the next open waits for a new notification result.
  cm->cancelPeripheralConnection(p);
  recvStatusUpdate_ = 0;
  TARN_LOG(LogLevel::comm, kFunc, "cancelPeripheralConnection end");
}

// Reads central_ directly instead of calling central(), which would make one and needs
// shared_from_this; that cannot work in the destructor, which also comes here. Each path ends in
// cancelPeripheralConnection, which does nothing without a central or peripheral.
void DevBlePort::cleanup() {
  static const char* const kFunc = "DevBlePort::cleanup";
  std::shared_ptr<platform::BleCentral> cm;
  {
    std::lock_guard lock(mutex_);
    cm = central_;
  }
  if (isScanning_.exchange(false)) {
    TARN_LOG(LogLevel::comm, kFunc, "stop scaning");
    if (cm) cm->stopScan();
  }
  const int64_t state = cm ? cm->state() : platform::kBleStateUnknown;
  TARN_LOG(LogLevel::comm, kFunc, "central manager state = %ld", static_cast<long>(state));
  auto p = peripheral();
  auto characteristic = writeCharacteristic();
  // The command needs the characteristic, so it is sent before the handle is dropped below, and
  // only while the radio is on. The short sleep leaves it time to go out before the connection is
  // cancelled.
  if (state == platform::kBleStatePoweredOn && p && characteristic) {
    TARN_LOG(LogLevel::comm, kFunc, "Writes the commands to disconnect with the device immediately, 1f 1f 6b 03");
    p->writeValue(disconnectCommand(), characteristic, writeType(characteristic));
    platform::sleepSeconds(0.03);
  }
  writeTimeInterval_ = 0;
  timingAnswered_ = false;
  {
    std::lock_guard lock(mutex_);
    writeCharacteristic_.reset();
  }
  isScanning_ = false;
  if (!p) {
    cancelPeripheralConnection();
    return;
  }
  // Services are known only after discovery; without them there is no notification to switch off,
  // so the connection is cancelled directly.
  const auto services = p->services();
  if (services.empty()) {
    TARN_LOG(LogLevel::comm, kFunc, "service is nil, end");
    cancelPeripheralConnection();
    return;
  }
  for (const auto& service : services) {
    for (const auto& c : service->characteristics()) {
      TARN_LOG(LogLevel::comm, kFunc, "cleanup: setNotifyValue:NO");
      if (platform::bleUuidEqual(c->uuid(), kBleReceiveUUID) && c->isNotifying()) p->setNotifyValue(false, c);
    }
  }
  cancelPeripheralConnection();
}

void DevBlePort::close(double timeout, bool isCalledByOutside) {
  closeFrame(
      isCalledByOutside,
      [this, timeout] {
        // The clock starts before the sleep, so the wait for a running write ends 1 s after the
        // start of the close: a time-out of 0.3 leaves up to 0.7 s for it, and one of 1 or more
        // leaves none. Cleanup comes last because it takes the characteristic away from the
        // writer.
        const auto start = platform::steadyNow();
        platform::sleepSeconds(timeout);
        while ((devState_ & DEV_STS_WRITING) && secondsSince(start) < 1.0) platform::sleepSeconds(0.01);
        cleanup();
      },
      /*lossDropsEntry=*/true);
}

void DevBlePort::didDisconnectPeripheral(const std::shared_ptr<platform::BlePeripheral>&,
                                         const std::optional<platform::BleError>& error) {
  static const char* const kFunc = "DevBlePort::didDisconnectPeripheral";
  TARN_LOG(LogLevel::comm, kFunc, "%s", errorText(error).c_str());
  std::shared_ptr<platform::BleCentral> cm;
  {
    std::lock_guard lock(mutex_);
    cm = central_;
  }
  const bool poweredOff = cm && cm->state() == platform::kBleStatePoweredOff;
  // Only a radio switched off or one of these two error codes counts as a loss. A disconnect
  // without an error, with the radio still on, changes no state and starts no reconnect.
  const bool lost = error && (error->code == platform::kBleErrorConnectionTimeout ||
                              error->code == platform::kBleErrorPeripheralDisconnected);
  if ((poweredOff || lost) && !(devState_ & DEV_STS_OFFLINE)) {
    // The number is read first, so the notice names the connection that ended and not one that a
    // reconnect makes afterwards. The offline bit keeps a second callback for the same loss from
    // repeating all this.
    const uint64_t ended = connection();
    clearStateBits(DEV_STS_OPEN | DEV_STS_CONNECTED);
    setStateBits(DEV_STS_OFFLINE);
    postDisconnected(ended);
    const auto settings = getDevCommInfo();
    if (settings && settings->reconnect()) runReconnectThread();
  }
  TARN_LOG(LogLevel::comm, kFunc, "end");
}

// Takes the process-wide turn or queues for it, then starts the loop with the lock released. The
// loop has no limit on attempts: it goes on until the port is no longer offline, the port is gone,
// or the pause reports that it should stop.
void DevBlePort::runReconnectThread() {
  static const char* const kFunc = "DevBlePort::runReconnectThread";
  {
    std::lock_guard lock(reconnectMutex);
    if (reconnectRunning) {
      reconnectWaiting.push_back(weak_from_this());
      TARN_LOG(LogLevel::comm, kFunc, "another thread is running end");
      return;
    }
    reconnectRunning = true;
  }
  TARN_LOG(LogLevel::comm, kFunc, "start");
  std::weak_ptr<DevCommunicator> weak = weak_from_this();
  const bool started = reconnectLoop_->start("tarn-ble-reconn", [weak](const comm::ReconnectLoop::Pause& pause) {
    if (weak.lock()) TARN_LOG(LogLevel::comm, kFunc, "start a thread for reconnecting with the device");
    for (;;) {
      auto self = std::static_pointer_cast<DevBlePort>(weak.lock());
      if (!self) {
        TARN_LOG(LogLevel::comm, kFunc, "Self is nil");
        break;
      }
      if (!(self->getDeviceState() & DEV_STS_OFFLINE)) {
        // Back: the turn passes on at once, unless the link was lost again.
        if (endReconnectTurn(self.get())) return;
        continue;
      }
      TARN_LOG(LogLevel::comm, kFunc, "runReconnectThread, openPortInSync, start");
      if (const auto settings = self->getDevCommInfo()) self->openPortInSync(*settings, kReconnectTimeout);
      if (!(self->getDeviceState() & DEV_STS_OFFLINE)) continue;
      // The strong reference is dropped before the pause, so the loop does not keep a port alive
      // that everyone else has released. The next pass then finds it gone and ends.
      self.reset();
      if (!pause(kReconnectPause)) break;
      TARN_LOG(LogLevel::comm, kFunc, "runReconnectThread, openPortInSync, end");
    }
    TARN_LOG(LogLevel::comm, kFunc, "runReconnectThread, thread terminated");
    endReconnectTurn(nullptr);
  });
  // Without a thread nobody would give the turn back, and no BLE port of the process could
  // reconnect any more.
  if (!started) endReconnectTurn(nullptr);
}

// Gives up the turn and starts the next port. The offline check under the lock closes a gap: a
// loss before it keeps the turn here, while one after it finds the turn free and starts a loop of
// its own. A null argument gives the turn up unconditionally.
bool DevBlePort::endReconnectTurn(DevBlePort* own) {
  std::vector<std::weak_ptr<DevCommunicator>> waiting;
  {
    std::lock_guard lock(reconnectMutex);
    // Lost again since it came back: the turn is still its own.
    if (own && (own->getDeviceState() & DEV_STS_OFFLINE)) return false;
    reconnectRunning = false;
    // The list is emptied under the lock and walked outside it, because runReconnectThread takes
    // the same mutex.
    waiting.swap(reconnectWaiting);
  }
  for (const auto& weak : waiting) {
    const auto port = std::static_pointer_cast<DevBlePort>(weak.lock());
    // Ports that are gone or back online no longer need a turn. With B and C both offline, B takes
    // the turn and C, finding it taken, queues itself again.
    if (!port || port.get() == own || !(port->getDeviceState() & DEV_STS_OFFLINE)) continue;
    const auto settings = port->getDevCommInfo();
    if (settings && settings->reconnect()) port->runReconnectThread();
  }
  return true;
}

}  // namespace tarn
