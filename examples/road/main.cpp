// The road of a request: a hub (tarn-emulator) with a scanner at id 40 and a
// receipt printer at id 10; the scanner is opened through
// libTarnControllerScanner and the printer through libTarnControllerDevices,
// as an application loads them. The scanner's data arrives in the data
// callback; the printer's output leaves as hub frames, printed here as the
// hub received them.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "../common/EmulatorProcess.h"
#include "tarn/core/TarnControllerExports.h"

namespace {

// One table of entry points per loaded library, because both libraries export the same names.
// decltype only borrows the signatures from the header and makes no link-time reference to the
// functions. The handle is not closed here, so the pointers stay usable until the program ends.
struct Library {
  void* handle = nullptr;
  decltype(::selectInterface)* selectInterface = nullptr;
  decltype(::openService)* openService = nullptr;
  decltype(::getDeviceId)* getDeviceId = nullptr;
  decltype(::setDataEvent)* setDataEvent = nullptr;
  decltype(::directIO)* directIO = nullptr;
  decltype(::closeService)* closeService = nullptr;

  bool load(const char* name) {
    // The runtime name, the one a machine without the development files has.
    const std::string path = std::string(TARN_CONTROLLER_DIR) + "/lib" + name + ".so.3";
    // RTLD_LOCAL keeps the names of one library from satisfying lookups of the other; RTLD_NOW
    // makes unresolved symbols fail here rather than at a later call.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
      return false;
    }
    // Stops at the first missing symbol and leaves the later pointers null, so a table may be used
    // only after load returned true.
    return find(selectInterface, "selectInterface") && find(openService, "openService") &&
           find(getDeviceId, "getDeviceId") && find(setDataEvent, "setDataEvent") && find(directIO, "directIO") &&
           find(closeService, "closeService");
  }

  // F is deduced from the member passed in, so the cast follows its declared type; dlsym itself
  // checks the name alone, not the signature.
  template <typename F>
  bool find(F*& fn, const char* symbol) {
    fn = reinterpret_cast<F*>(dlsym(handle, symbol));
    return fn != nullptr;
  }
};

std::mutex dataMutex;
std::condition_variable dataArrived;
std::u16string lastData;

// Stores a copy under the lock and releases it before notifying, so the woken thread can take the
// mutex at once. A later call overwrites the text before it.
void onData(const char16_t* text) {
  {
    std::lock_guard lock(dataMutex);
    lastData = text;
  }
  dataArrived.notify_all();
}

// Works per UTF-16 unit: one outside ASCII becomes '?', and a surrogate pair becomes two.
std::string narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// Turns each byte into one unit without decoding, which suits ASCII text such as a host and port.
std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Returns its argument so that callers can write check(...) && ok: with the check on the left, it
// runs and prints even after an earlier failure.
bool check(bool ok, const char* what) {
  std::printf("%-52s %s\n", what, ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main() {
  example::EmulatorProcess hub;
  if (!hub.start({"--attach", "10,40", "--push", "40", "--trace"})) return 1;
  std::printf("hub emulator on %s, scanner at id 40, receipt printer at id 10\n\n", hub.address().c_str());

  Library scanner;
  Library devices;
  if (!scanner.load("TarnControllerScanner") || !devices.load("TarnControllerDevices")) return 1;

  const std::u16string address = widen(hub.address());
  const int32_t scannerKey = scanner.selectInterface(2, address.c_str());
  const int32_t printerKey = devices.selectInterface(2, address.c_str());
  bool ok = check(scannerKey == 1 && printerKey == 1, "selectInterface in both libraries gives key 1");
  ok = check(scanner.openService(scannerKey) == 0 && scanner.getDeviceId(scannerKey) == 40,
             "scanner opened behind the hub at id 40") &&
       ok;
  ok = check(devices.openService(printerKey) == 0 && devices.getDeviceId(printerKey) == 10,
             "receipt printer opened behind the hub at id 10") &&
       ok;

  // The scanner reads a barcode.
  scanner.setDataEvent(scannerKey, &onData);
  // Pushed only once the callback is set, so the code cannot arrive with nobody to receive it.
  hub.push("4006381333931");
  {
    std::unique_lock lock(dataMutex);
    // Testing lastData also covers a callback that ran before this wait began; after a time-out it
    // is still empty and the comparison below fails.
    dataArrived.wait_for(lock, std::chrono::seconds(60), [] { return !lastData.empty(); });
    std::printf("\ndata callback received \"%s\"\n", narrow(lastData).c_str());
    ok = check(lastData == u"4006381333931", "scanner data reached the data callback") && ok;
  }

  // The printer prints one line: "\x1b@Tarn road demo\n".
  hub.drain(std::chrono::milliseconds(200));
  // The drain has just taken in lines left from opening, so the listing below starts with what
  // this print causes.
  const size_t before = hub.lines().size();
  const std::string receipt = "\x1b@Tarn road demo\n";
  const auto* bytes = reinterpret_cast<const uint8_t*>(receipt.data());
  ok = check(devices.directIO(printerKey, bytes, int32_t(receipt.size())) == 0, "\ndirectIO to the printer") && ok;
  const auto line = hub.await("<- id 10:", std::chrono::seconds(60));
  hub.drain(std::chrono::milliseconds(300));
  std::printf("frames the hub received (device id, payload):\n");
  for (size_t i = before; i < hub.lines().size(); ++i) std::printf("  %s\n", hub.lines()[i].c_str());
  // Compares the whole line: 1B 40 is the escape and '@', 0A the newline, 17 bytes in all. Output
  // split over two frames would not match, and a time-out leaves line empty.
  ok = check(line && *line == "<- id 10: 1B 40 54 61 72 6E 20 72 6F 61 64 20 64 65 6D 6F 0A",
             "the printer's bytes arrived in one frame for id 10") &&
       ok;

  ok = check(scanner.closeService(scannerKey, 0) == 0 && devices.closeService(printerKey, 0) == 0,
             "\nboth controllers closed") &&
       ok;
  hub.stop();
  return ok ? 0 : 1;
}
