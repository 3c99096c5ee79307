/*
 * Device controller that overrides open by id and otherwise relies on the base.
 */
#pragma once

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerScale : public CTarnControllerDevices {
 public:
  ~CTarnControllerScale() override = default;
  int32_t openServiceById(int32_t deviceId, int32_t timeoutMs) override;
};
