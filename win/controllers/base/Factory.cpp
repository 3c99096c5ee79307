// The magnetic stripe reader and generic device libraries: plain controllers
// of the base class, with its block of ids 10 to 19.
#include "tarn/core/TarnControllerFactory.h"

int32_t createController(int32_t interfaceType, const std::u16string& address) {
  return createControllerOf<CTarnControllerDevices>(interfaceType, address);
}
