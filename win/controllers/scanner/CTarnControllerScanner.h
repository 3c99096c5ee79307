/*
 * Device controller that overrides the open by id and keeps the base's other behaviour.
 */
#pragma once

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerScanner : public CTarnControllerDevices {
 public:
  ~CTarnControllerScanner() override = default;
  int32_t openServiceById(int32_t deviceId, int32_t timeoutMs) override;
};
