/*
 * Device controller that takes all its behaviour from the shared base.
 */
#pragma once

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerHID : public CTarnControllerDevices {
 public:
  ~CTarnControllerHID() override = default;
};
