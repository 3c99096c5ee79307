// The nine configuration exports: find the controller by key and hand the
// call to it.
#define TARN_BUILDING_CONTROLLER 1
#include "tarn/config/TarnControllerConfigExports.h"

#include <memory>
#include <string>

#include "CTarnControllerConfig.h"
#include "tarn/core/CTarnControllerRegistry.h"
#include "tarn/core/ExportCall.h"
#include "tarn/core/Trace.h"

namespace {

// Static storage keeps this pointer valid even when there is no controller to own a text.
constexpr char16_t kNoText[] = u"";

// The cast yields null when the key belongs to a controller of another class. The shared pointer
// keeps a found controller alive for as long as the caller holds it.
std::shared_ptr<CTarnControllerConfig> findConfig(int32_t key) {
  return std::dynamic_pointer_cast<CTarnControllerConfig>(CTarnControllerRegistry::instance().find(key));
}

}  // namespace

// The export's call on the configuration controller of `key` (see callExport).
#define TARN_WITH_CONFIG(name, missing, call)                   \
  return callExport(                                            \
      name, __LINE__, missing, [&] { return findConfig(key); }, \
      [&](CTarnControllerConfig& controller) { return controller.call; })

extern "C" {

// The macro expands to the whole return statement and reads key by name, so an export using it
// must have a parameter called key.
const char16_t* searchDevices(int32_t key) { TARN_WITH_CONFIG("searchDevices", kNoText, searchDevices()); }

const char16_t* getYhiveSerialNumber(int32_t key) {
  TARN_WITH_CONFIG("getYhiveSerialNumber", kNoText, getYhiveSerialNumber());
}

// The controller sends only the low byte of deviceId, so 258 asks about device 2.
const char16_t* getUSBDevice(int32_t key, int32_t deviceId) {
  TARN_WITH_CONFIG("getUSBDevice", kNoText, getUSBDevice(deviceId));
}

// A refusal by the hub and a failed read both come back as empty text; only the trace tells them
// apart.
const char16_t* getSerialConfiguration(int32_t key, int32_t deviceId) {
  TARN_WITH_CONFIG("getSerialConfiguration", kNoText, getSerialConfiguration(deviceId));
}

int32_t setSerialConfiguration(int32_t key, int32_t deviceId, int32_t baudRate, int32_t dataBits, int32_t stopBits,
                               int32_t parity, int32_t flowControl) {
  // The commas in the call are inside its parentheses, so the macro still sees three arguments.
  TARN_WITH_CONFIG("setSerialConfiguration", TARN_RESULT_FAILURE,
                   setSerialConfiguration(deviceId, baudRate, dataBits, stopBits, parity, flowControl));
}

const char16_t* getCustomDevices(int32_t key, int32_t deviceType) {
  TARN_WITH_CONFIG("getCustomDevices", kNoText, getCustomDevices(deviceType));
}

// TARN_RESULT_INVALID_ARGUMENT means an id text gave no whole hex byte, and nothing was sent.
int32_t addCustomDevice(int32_t key, int32_t deviceType, const char16_t* vendorId, const char16_t* productId) {
  TARN_WITH_CONFIG("addCustomDevice", TARN_RESULT_FAILURE, addCustomDevice(deviceType, vendorId, productId));
}

int32_t deleteCustomDevice(int32_t key, int32_t deviceType, const char16_t* vendorId, const char16_t* productId) {
  TARN_WITH_CONFIG("deleteCustomDevice", TARN_RESULT_FAILURE, deleteCustomDevice(deviceType, vendorId, productId));
}

// Acts on one device type per call; clearing several types takes one call for each.
int32_t reInitCustomDeviceType(int32_t key, int32_t deviceType) {
  TARN_WITH_CONFIG("reInitCustomDeviceType", TARN_RESULT_FAILURE, reInitCustomDeviceType(deviceType));
}

}  // extern "C"
