// A scanner behind the hub through the class library: the emulated hub
// (tarn-emulator) holds a barcode scanner at id 40; the application opens
// TarnControllerScanner on the hub's address, shows each "DataEvent" as it
// arrives, and closes.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <framework/NotificationCenter.h>
#include <framework/TarnPeripheralControllers.h>

#include "../common/EmulatorProcess.h"

namespace {

// Guards received: the observer raises it under this lock and main's wait tests it under the same
// one.
std::mutex mutex;
std::condition_variable arrived;
int received = 0;

// Bytes 0x20 to 0x7E stay as they are and the rest turn into hex in angle brackets, so 41 0D comes
// out as "A<0D>".
std::string printable(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      text.push_back(static_cast<char>(b));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", b);
      text += hex;
    }
  }
  return text;
}

}  // namespace

int main() {
  example::EmulatorProcess hub;
  if (!hub.start({"--attach", "40", "--push", "40"})) return 1;
  std::printf("emulated hub at %s with a scanner at id 40\n", hub.address().c_str());

  tarn::TarnControllerScanner scanner;
  auto& center = tarn::platform::NotificationCenter::defaultCenter();
  // Registered before the open, so that no event can arrive unobserved. Being declared after
  // scanner, it is destroyed first on an early return, while the scanner its lambda refers to
  // still exists.
  tarn::platform::ObserverRegistration observer(
      center, center.addObserver(tarn::kDataEvent, [&](const tarn::platform::Notification& event) {
        const auto* id = event.objectAs<int64_t>();
        const auto* data = event.value<std::vector<uint8_t>>(scanner.getNotificationKey());
        // An event without an id, or without bytes under this scanner's key, is neither shown nor
        // counted.
        if (id == nullptr || data == nullptr) return;
        std::printf("DataEvent from device %ld: %s\n", static_cast<long>(*id), printable(*data).c_str());
        std::fflush(stdout);
        // Changing the count under the mutex keeps the wake-up from falling between the waiter's
        // test and its sleep.
        std::lock_guard lock(mutex);
        ++received;
        arrived.notify_all();
      }));

  int64_t result = scanner.selectInterface(tarn::TARN_INTERFACE_WIRED_LAN, hub.address());
  if (result == tarn::TARN_SUCCESS) result = scanner.openService();
  if (result != tarn::TARN_SUCCESS) {
    std::fprintf(stderr, "openService failed: %ld\n", static_cast<long>(result));
    return 1;
  }
  std::printf("TarnControllerScanner open, device id %ld, %s\n", static_cast<long>(scanner.getDeviceId()),
              scanner.getSDKVersion().c_str());

  const std::vector<std::string> barcodes = {"4006381333931", "9780201379624", "TARN-0042"};
  for (const auto& code : barcodes) hub.push(code);  // the scanner reads a code
  bool all = false;
  {
    std::unique_lock lock(mutex);
    // Gives the predicate's value even on time-out, so all is false when fewer than three codes
    // came within the minute. The enclosing block frees the mutex before closeService, so an
    // observer call still running can finish.
    all =
        arrived.wait_for(lock, std::chrono::seconds(60), [&] { return received == static_cast<int>(barcodes.size()); });
  }
  scanner.closeService(1);
  std::printf("closed after %d of %zu codes\n", received, barcodes.size());
  observer.reset();
  hub.stop();
  return all ? 0 : 1;
}
