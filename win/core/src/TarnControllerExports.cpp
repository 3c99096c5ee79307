// The sixteen exports. Compiled into every controller library (not into the
// static framework), so that each library exports them itself.
#define TARN_BUILDING_CONTROLLER 1
#include "tarn/core/TarnControllerExports.h"

#include <memory>
#include <string>

#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/core/CTarnControllerRegistry.h"
#include "tarn/core/ExportCall.h"
#include "tarn/core/TarnControllerFactory.h"
#include "tarn/core/Trace.h"

namespace {

// The returned shared_ptr keeps the controller alive for the caller even when a close on another
// thread removes the key meanwhile.
std::shared_ptr<CTarnControllerDevices> findController(int32_t key) {
  return CTarnControllerRegistry::instance().find(key);
}

}  // namespace

// The export's call on the controller of `key` (see callExport).
#define TARN_WITH_CONTROLLER(name, missing, call)                   \
  return callExport(                                                \
      name, __LINE__, missing, [&] { return findController(key); }, \
      [&](CTarnControllerDevices& controller) { return controller.call; })

extern "C" {

// Registers a controller first, then sets it up under its export lock. A key of 0 or less from
// createController goes back unchanged, before anything is looked up or locked.
int32_t selectInterface(int32_t interfaceType, const char16_t* address) try {
  // Building a u16string from a null pointer is undefined, so a null address becomes empty text.
  const std::u16string text = address != nullptr ? std::u16string(address) : std::u16string();
  const int32_t key = createController(interfaceType, text);
  if (key <= 0) return key;
  const auto controller = findController(key);
  if (!controller) {
    traceFatalFormat("selectInterface", __LINE__, u"[SelectInterface] tARN object not created.");
    return 0;
  }
  // Declared after controller and so destroyed before it: the lock is released while this thread
  // still keeps the controller alive.
  const ExportLock::Holder hold(controller->exportLock());
  // Closed and removed on another thread before this call got its turn.
  if (!hold || findController(key) != controller) {
    traceFatalFormat("selectInterface", __LINE__, u"[SelectInterface] tARN object not created.");
    return 0;
  }
  const int32_t rc = controller->selectInterface(interfaceType, text);
  if (rc == 0) return key;
  traceFatalFormat("selectInterface", __LINE__, u"[SelectInterface] error=%d.", rc);
  // A result of 1 is traced as an error but still hands out the key; any other non-zero result
  // gives 0.
  return rc == 1 ? key : 0;
} catch (...) {
  // No exception may cross the C boundary. The locals of the try block are already destroyed here,
  // so the export lock is free again.
  return 0;
}

int32_t selectCommandMode(int32_t key, int32_t mode) {
  TARN_WITH_CONTROLLER("selectCommandMode", TARN_RESULT_FAILURE, selectCommandMode(mode));
}

// A close on another thread ends the open (ExportLock).
#define TARN_OPEN_CONTROLLER(name, call)                                        \
  return callExport(                                                            \
      name, __LINE__, TARN_RESULT_FAILURE, [&] { return findController(key); }, \
      [&](CTarnControllerDevices& controller) {                                 \
        const ExportLock::EndedByClose endedByClose;                            \
        return controller.call;                                                 \
      })

// EndedByClose marks the lock this thread holds at that moment, so it is made inside the callback
// and not ahead of callExport. While it lives, a counted close waiting for the same lock turns
// ExportLock::closeWaiting() true on this thread.
int32_t openService(int32_t key) { TARN_OPEN_CONTROLLER("openService", openService()); }

int32_t openServiceById(int32_t key, int32_t deviceId, int32_t timeoutMs) {
  TARN_OPEN_CONTROLLER("openServiceById", openServiceById(deviceId, timeoutMs));
}

int32_t closeService(int32_t key, int32_t value) try {
  const auto controller = findController(key);
  if (!controller) return TARN_RESULT_FAILURE;
  // The true counts this call as a waiting close, which a running open can notice. On a port's
  // read thread it is not counted, and the wait may give up, leaving hold false.
  const ExportLock::Holder hold(controller->exportLock(), true);
  // A close on another thread may have ended this controller meanwhile.
  if (!hold || findController(key) != controller) return TARN_RESULT_FAILURE;
  const int32_t rc = controller->closeService(value);
  // Removed only on 0, so after any other result the key still finds the controller. The lock is
  // still held here, so a close that waited for it finds the key gone on its second lookup.
  if (rc == 0) CTarnControllerRegistry::instance().remove(key);
  return rc;
} catch (...) {
  return TARN_RESULT_FAILURE;
}

bool isOpen(int32_t key) { TARN_WITH_CONTROLLER("isOpen", false, isOpen()); }

int32_t getDeviceId(int32_t key) { TARN_WITH_CONTROLLER("getDeviceId", -1, getDeviceId()); }

int32_t directIO(int32_t key, const uint8_t* data, int32_t length) {
  TARN_WITH_CONTROLLER("directIO", TARN_RESULT_FAILURE, directOutput(data, length));
}

int32_t sendFile(int32_t key, const char16_t* path) {
  TARN_WITH_CONTROLLER("sendFile", TARN_RESULT_FAILURE, sendFile(path));
}

int32_t setTransaction(int32_t key, int32_t on) {
  TARN_WITH_CONTROLLER("setTransaction", TARN_RESULT_FAILURE, setTransaction(on));
}

int32_t setReadMode(int32_t key, int32_t mode) {
  TARN_WITH_CONTROLLER("setReadMode", TARN_RESULT_FAILURE, setReadMode(mode));
}

void setKeepNetworkConnection(int32_t, int32_t) {}

// A literal lasts as long as the library is loaded; the caller must not free it.
const char16_t* getSDKVersion(void) { return u"V3.0.0_122721"; }

int32_t setDataEvent(int32_t key, DataEventCallback callback) {
  TARN_WITH_CONTROLLER("setDataEvent", TARN_RESULT_FAILURE, setDataEvent(callback));
}

int32_t setStatusUpdateEvent(int32_t key, StatusUpdateEventCallback callback) {
  TARN_WITH_CONTROLLER("setStatusUpdateEvent", TARN_RESULT_FAILURE, setStatusUpdateEvent(callback));
}

int32_t setOutputCompletedEvent(int32_t key, OutputCompletedEventCallback callback) {
  TARN_WITH_CONTROLLER("setOutputCompletedEvent", TARN_RESULT_FAILURE, setOutputCompletedEvent(callback));
}

}  // extern "C"
