/*
 * Supplies the scale controller to the shared factory and puts a trace entry ahead of each open by
 * id.
 */
#include "CTarnControllerScale.h"

#include "tarn/core/TarnControllerFactory.h"
#include "tarn/core/Trace.h"

int32_t CTarnControllerScale::openServiceById(int32_t deviceId, int32_t timeoutMs) {
  traceFormatById("CTarnControllerScale::openServiceById", __LINE__, kTraceLoggerControllers, u"openServiceById(%d)",
                  deviceId);
  // The base does the opening; its result is returned as is.
  return CTarnControllerDevices::openServiceById(deviceId, timeoutMs);
}

// Ids 130 to 139 are the hub's device type 9.
int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerScale>(interfaceType, address, 130, 139);
}
