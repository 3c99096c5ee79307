/*
 * Device controller whose open by id is overridden; the rest is inherited.
 */
#pragma once

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerRFID : public CTarnControllerDevices {
 public:
  ~CTarnControllerRFID() override = default;
  int32_t openServiceById(int32_t deviceId, int32_t timeoutMs) override;
};
