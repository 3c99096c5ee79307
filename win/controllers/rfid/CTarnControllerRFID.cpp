/*
 * Creates the RFID controller through the shared factory and traces its opens by id before the
 * base performs them.
 */
#include "CTarnControllerRFID.h"

#include "tarn/core/TarnControllerFactory.h"
#include "tarn/core/Trace.h"

int32_t CTarnControllerRFID::openServiceById(int32_t deviceId, int32_t timeoutMs) {
  traceFormatById("CTarnControllerRFID::openServiceById", __LINE__, kTraceLoggerControllers, u"openServiceById(%d)",
                  deviceId);
  // The base's result goes back unchanged.
  return CTarnControllerDevices::openServiceById(deviceId, timeoutMs);
}

// Ids 60 to 69 are the hub's device type 4.
int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerRFID>(interfaceType, address, 60, 69);
}
