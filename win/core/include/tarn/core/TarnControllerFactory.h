// The factory each controller library defines: the key of the controller for
// this interface type and address, creating one of the library's class when
// none matches. Returns 0 when no controller could be made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/core/CTarnControllerRegistry.h"

int32_t createController(int32_t interfaceType, const std::u16string& address);

// The registry steps shared by every library's factory: a new controller of
// class T, with its own block of hub device ids when first > 0.
template <class T>
int32_t createControllerOf(int32_t interfaceType, const std::u16string& address, int32_t firstId = 0,
                           int32_t lastId = 0) {
  return CTarnControllerRegistry::instance().findOrCreate(interfaceType, address, [&] {
    auto controller = std::make_unique<T>();
    if (firstId > 0) controller->setDeviceIdBlock(firstId, lastId);
    return std::unique_ptr<CTarnControllerDevices>(std::move(controller));
  });
}
