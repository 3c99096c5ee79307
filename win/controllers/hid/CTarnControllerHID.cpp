/*
 * Builds the library's HID controller through the shared factory, passing ids 20 to 29.
 */
#include "CTarnControllerHID.h"

#include "tarn/core/TarnControllerFactory.h"

int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerHID>(interfaceType, address, 20, 29);
}
