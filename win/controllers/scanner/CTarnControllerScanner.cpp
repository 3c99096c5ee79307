/*
 * Makes the scanner controller through the shared factory; its open by id is the base's with a
 * trace in front.
 */
#include "CTarnControllerScanner.h"

#include "tarn/core/TarnControllerFactory.h"
#include "tarn/core/Trace.h"

int32_t CTarnControllerScanner::openServiceById(int32_t deviceId, int32_t timeoutMs) {
  // Traced before the open, so a failed attempt is traced too; the time-out is left out.
  traceFormatById("CTarnControllerScanner::openServiceById", __LINE__, kTraceLoggerControllers, u"openServiceById(%d)",
                  deviceId);
  return CTarnControllerDevices::openServiceById(deviceId, timeoutMs);
}

// Ids 40 to 49 are the hub's device type 3.
int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerScanner>(interfaceType, address, 40, 49);
}
