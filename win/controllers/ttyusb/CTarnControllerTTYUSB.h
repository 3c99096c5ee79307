/*
 * Device controller that adds no behaviour to the shared base, opens included.
 */
#pragma once

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerTTYUSB : public CTarnControllerDevices {
 public:
  ~CTarnControllerTTYUSB() override = default;
};
