/*
 * Creates the library's controller through the shared factory with ids 120 to 129, the hub's
 * device type 8.
 */
#include "CTarnControllerTTYUSB.h"

#include "tarn/core/TarnControllerFactory.h"

int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerTTYUSB>(interfaceType, address, 120, 129);
}
