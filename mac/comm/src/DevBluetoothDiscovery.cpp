/*
 * Lists Bluetooth devices as plain name and address records, taken either from the host's paired
 * devices or from a timed inquiry limited to printers. Both routes give nullopt unless Bluetooth
 * is powered on, and both build their records through the same conversion. The inquiry blocks its
 * thread for the whole time-out; the sync form returns the list to the caller, while the async
 * form runs the same inquiry as a queued job and hands the list to the delegate. A shared scan
 * flag admits one inquiry at a time, and a refused caller's delegate is told with nullopt.
 */
#include "DevBluetoothDiscovery.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "Clock.h"
#include "internal/Log.h"
#include "DevCommunicator.h"
#include "HostsInForce.h"
#include "tarn/platform/asciicase.h"

namespace tarn {

namespace {

// Removes colons and hyphens and lowers the case, so "00-1B:AA" and "001baa" compare as equal.
std::string normalised(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ':' || c == '-'; }), text.end());
  return platform::asciiLowered(std::move(text));
}

const char* powerWord(int state) { return state == platform::kBtPowerOff ? "OFF" : "Unintialized"; }

// The printer filter: Rendering service, Imaging major class, Printer minor class.
constexpr platform::BluetoothInquiryCriteria kPrinterCriteria{0x20, 6, 0x20};
}  // namespace

// Walks the address in groups of up to two hex digits and skips everything else. A single digit
// next to a non-hex character stays a group of its own: "0-1b-2" with ":" and upper case gives
// "0:1B:2".
std::string DevBluetoothDeviceInfo::getMacAddressWithSeperator(const std::string& separator, bool upperCase) const {
  std::string result;
  bool first = true;
  for (size_t i = 0; i < macAddress.size();) {
    if (!platform::asciiIsHexDigit(macAddress[i])) {
      ++i;
      continue;
    }
    size_t length = 1;
    if (i + 1 < macAddress.size() && platform::asciiIsHexDigit(macAddress[i + 1])) length = 2;
    std::string pair = macAddress.substr(i, length);
    for (char& c : pair) c = upperCase ? platform::asciiUpper(c) : platform::asciiLower(c);
    if (!first) result += separator;
    result += pair;
    first = false;
    i += length;
  }
  return result;
}

std::string DevBluetoothDeviceInfo::description() const {
  return "Bluetooth Device Information\ndeviceName : " + deviceName.value_or("(null)") +
         "\nmacAddress : " + macAddress + "\n-----------------------------";
}

bool DevBluetoothCommon::checkDeviceAddress(platform::BluetoothDevice* device,
                                            const std::optional<std::string>& prefix) {
  if (device == nullptr) return false;
  const std::string address = normalised(device->addressString());
  // Without a prefix the address is compared with itself, so any non-empty address passes. A
  // prefix that is empty or holds only separators matches nothing rather than everything.
  const std::string wanted = prefix ? normalised(*prefix) : address;
  return !wanted.empty() && address.rfind(wanted, 0) == 0;
}

std::optional<DevBluetoothDeviceList> DevBluetoothCommon::convertDeviceList(
    const std::optional<std::vector<std::shared_ptr<platform::BluetoothDevice>>>& devices) {
  // Nullopt (no result) is kept apart from an empty list (nothing found).
  if (!devices) return std::nullopt;
  DevBluetoothDeviceList list;
  for (const auto& device : *devices) {
    if (!device) continue;
    list.push_back(DevBluetoothDeviceInfo{device->addressString(), device->name()});
  }
  return list;
}

DevBluetoothDiscovery& DevBluetoothDiscovery::sharedInstance() {
  static DevBluetoothDiscovery* instance = new DevBluetoothDiscovery();  // lives as long as the process
  return *instance;
}

// Queued jobs hold a raw pointer to this object, so their scope is closed before the members are
// destroyed.
DevBluetoothDiscovery::~DevBluetoothDiscovery() { tasks_.close(); }

DevBluetoothDiscovery::Delegate DevBluetoothDiscovery::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_;
}

void DevBluetoothDiscovery::setDelegate(const Delegate& delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = delegate;
}

// No prefix list takes each paired device that has an address; a list without entries takes none.
std::optional<DevBluetoothDeviceList> DevBluetoothDiscovery::getPairedDevList(
    const std::optional<std::vector<std::string>>& prefixes) {
  static const char* const kFunc = "DevBluetoothDiscovery::getPairedDevList:";
  TARN_LOG(LogLevel::comm, kFunc, "start");
  auto host = platform::bluetoothHost();
  const int power = host->powerState();
  if (power != platform::kBtPowerOn) {
    TARN_LOG(LogLevel::comm, kFunc, "Bluetooth power state %s", powerWord(power));
    const std::string reason = host->unavailableReason();
    if (!reason.empty()) TARN_LOG(LogLevel::comm, kFunc, "%s", reason.c_str());
    return std::nullopt;
  }
  std::vector<std::shared_ptr<platform::BluetoothDevice>> taken;
  std::set<platform::BluetoothDevice*> seen;
  for (const auto& device : host->pairedDevices()) {
    bool take = false;
    if (!prefixes) {
      take = DevBluetoothCommon::checkDeviceAddress(device.get(), std::nullopt);
    } else {
      for (const auto& prefix : *prefixes) {
        if (DevBluetoothCommon::checkDeviceAddress(device.get(), prefix)) {
          take = true;
          break;
        }
      }
    }
    // Duplicates are judged by object pointer, not by address, and the platform's order is kept.
    if (take && seen.insert(device.get()).second) taken.push_back(device);
  }
  auto list = DevBluetoothCommon::convertDeviceList(taken);
  TARN_LOG(LogLevel::comm, kFunc, "end");
  return list;
}

void DevBluetoothDiscovery::tellRefused(const Delegate& delegate) {
  if (delegate) delegate->bluetoothDeviceDiscoveryCompletedEvent(std::nullopt);
}

// The delegate argument is unused here: a refusal goes to the stored delegate, so callers set that
// first.
std::optional<DevBluetoothDeviceList> DevBluetoothDiscovery::getDeviceListWithDelegate(const Delegate&,
                                                                                       double timeOut) {
  static const char* const kFunc = "DevBluetoothDiscovery::getDeviceListWithDelegate:timeOut:";
  TARN_LOG(LogLevel::comm, kFunc, "start");
  auto host = platform::bluetoothHost();
  const int power = host->powerState();
  // The order counts. With the power off the flag is left untouched; with it on, exchange tests
  // and sets in one step, so two threads cannot both start an inquiry.
  if (power != platform::kBtPowerOn || isScan_.exchange(true)) {
    TARN_LOG(LogLevel::comm, kFunc, "isScan = %c, Bluetooth power state %s", isScan_ ? 'Y' : 'N', powerWord(power));
    tellRefused(delegate());
    return std::nullopt;
  }
  auto inquiry = host->makeInquiry(kPrinterCriteria);
  // The sleep is the time the inquiry has to find devices; a failed start skips it.
  if (inquiry->start() == platform::kBtSuccess) platform::sleepSeconds(timeOut);
  inquiry->stop();
  auto list = DevBluetoothCommon::convertDeviceList(inquiry->foundDevices());
  // Released only after the results are read, so the next inquiry cannot overlap this one.
  isScan_ = false;
  TARN_LOG(LogLevel::comm, kFunc, "end");
  return list;
}

std::optional<DevBluetoothDeviceList> DevBluetoothDiscovery::getDevListInSyncWithDelegate(const Delegate& delegate,
                                                                                          double timeOut) {
  // Turning back here leaves the running inquiry's stored delegate in place. The exchange in
  // getDeviceListWithDelegate is what finally decides between callers.
  if (isScan_) {
    tellRefused(delegate);
    return std::nullopt;
  }
  setDelegate(delegate);
  auto list = getDeviceListWithDelegate(delegate, timeOut);
  setDelegate(nullptr);
  return list;
}

void DevBluetoothDiscovery::getDevListInAsyncWithDelegate(const Delegate& delegate, double timeOut) {
  if (isScan_) {
    tellRefused(delegate);
    return;
  }
  auto job = [this, delegate, timeOut](const platform::TaskScope::Run& run) {
    static const char* const kFunc = "DevBluetoothDiscovery::getDevListInAsyncWithDelegate:timeOut:";
    TARN_LOG(LogLevel::comm, kFunc, "start");
    setDelegate(delegate);
    auto list = getDeviceListWithDelegate(delegate, timeOut);
    // A refused inquiry has told the delegate already, and the application
    // may have destroyed this object there.
    if (!run.closed()) setDelegate(nullptr);
    if (list && delegate) delegate->bluetoothDeviceDiscoveryCompletedEvent(list);
    // From here on nothing of this object: the event may have destroyed it.
    TARN_LOG(LogLevel::comm, kFunc, "end");
  };
  DevCommunicator::runWithConcurrentDispatchQueue(tasks_.wrap(std::move(job), /*exclusive=*/true));
}

}  // namespace tarn
