// The road of a request: a hub emulator with a scanner at id 40 and a receipt
// printer at id 10; the scanner is opened through libTarnControllerScanner and
// the printer through libTarnControllerDevices, as an application loads them.
// The scanner's data arrives in the data callback; the printer's output
// leaves as hub frames, printed here as the hub received them.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "tarn/core/TarnControllerExports.h"
#include "tarn/emulator/Emulator.h"

namespace {

struct Library {
    void* handle = nullptr;
    decltype(::selectInterface)* selectInterface = nullptr;
    decltype(::openService)* openService = nullptr;
    decltype(::getDeviceId)* getDeviceId = nullptr;
    decltype(::setDataEvent)* setDataEvent = nullptr;
    decltype(::directIO)* directIO = nullptr;
    decltype(::closeService)* closeService = nullptr;

    bool load(const char* name)
    {
        const std::string path = std::string(TARN_CONTROLLER_DIR) + "/lib" + name + ".so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            return false;
        }
        return find(selectInterface, "selectInterface") && find(openService, "openService") &&
               find(getDeviceId, "getDeviceId") && find(setDataEvent, "setDataEvent") &&
               find(directIO, "directIO") && find(closeService, "closeService");
    }

    template <typename F>
    bool find(F*& fn, const char* symbol)
    {
        fn = reinterpret_cast<F*>(dlsym(handle, symbol));
        return fn != nullptr;
    }
};

std::mutex dataMutex;
std::condition_variable dataArrived;
std::u16string lastData;

void onData(const char16_t* text)
{
    {
        std::lock_guard lock(dataMutex);
        lastData = text;
    }
    dataArrived.notify_all();
}

std::string narrow(const std::u16string& text)
{
    std::string out;
    for (const char16_t c : text)
        out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

void printFrame(uint8_t id, const tarn::emu::Bytes& payload)
{
    std::printf("  4B 56 4C %02X %02X %02X ", id, unsigned(payload.size() >> 8), unsigned(payload.size() & 0xFF));
    for (const uint8_t b : payload)
        std::printf(" %02X", b);
    std::printf("\n");
}

bool check(bool ok, const char* what)
{
    std::printf("%-52s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

}  // namespace

int main()
{
    tarn::emu::Options options;
    options.attached = {10, 40};
    tarn::emu::Emulator hub(options);
    hub.start();
    std::printf("hub emulator %s on %s, scanner at id 40, receipt printer at id 10\n\n", options.hubModel.c_str(),
                hub.address().c_str());

    Library scanner;
    Library devices;
    if (!scanner.load("TarnControllerScanner") || !devices.load("TarnControllerDevices"))
        return 1;

    const std::u16string address = hub.address16();
    const int32_t scannerKey = scanner.selectInterface(2, address.c_str());
    const int32_t printerKey = devices.selectInterface(2, address.c_str());
    bool ok = check(scannerKey == 1 && printerKey == 1, "selectInterface in both libraries gives key 1");
    ok = check(scanner.openService(scannerKey) == 0 && scanner.getDeviceId(scannerKey) == 40,
               "scanner opened behind the hub at id 40") && ok;
    ok = check(devices.openService(printerKey) == 0 && devices.getDeviceId(printerKey) == 10,
               "receipt printer opened behind the hub at id 10") && ok;

    // The scanner reads a barcode.
    scanner.setDataEvent(scannerKey, &onData);
    hub.pushData(40, {'4', '0', '0', '6', '3', '8', '1', '3', '3', '3', '9', '3', '1'});
    {
        std::unique_lock lock(dataMutex);
        dataArrived.wait_for(lock, std::chrono::seconds(2), [] { return !lastData.empty(); });
        std::printf("\ndata callback received \"%s\"\n", narrow(lastData).c_str());
        ok = check(lastData == u"4006381333931", "scanner data reached the data callback") && ok;
    }

    // The printer prints one line.
    hub.clearRecords();
    const std::string receipt = "\x1b@Tarn road demo\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(receipt.data());
    ok = check(devices.directIO(printerKey, bytes, int32_t(receipt.size())) == 0, "\ndirectIO to the printer") && ok;
    hub.waitFor([&] { return hub.payloads().size() >= 3; });
    std::printf("frames the hub received:\n");
    for (const auto& payload : hub.payloads())
        printFrame(payload.id, payload.data);
    const auto toPrinter = hub.payloads(10);
    ok = check(toPrinter.size() == 1 && toPrinter[0].data == tarn::emu::Bytes(bytes, bytes + receipt.size()),
               "the printer's bytes arrived in one frame for id 10") && ok;

    ok = check(scanner.closeService(scannerKey, 0) == 0 && devices.closeService(printerKey, 0) == 0,
               "\nboth controllers closed") && ok;
    hub.stop();
    return ok ? 0 : 1;
}
