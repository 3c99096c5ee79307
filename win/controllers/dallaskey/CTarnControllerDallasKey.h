/*
 * Device controller that overrides the base's open by device id and inherits its other operations.
 */
#pragma once

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerDallasKey : public CTarnControllerDevices {
 public:
  ~CTarnControllerDallasKey() override = default;
  int32_t openServiceById(int32_t deviceId, int32_t timeoutMs) override;
};
