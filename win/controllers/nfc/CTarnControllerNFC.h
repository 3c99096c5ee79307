/*
 * Device controller with its own open by device id over the shared base.
 */
#pragma once

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerNFC : public CTarnControllerDevices {
 public:
  ~CTarnControllerNFC() override = default;
  int32_t openServiceById(int32_t deviceId, int32_t timeoutMs) override;
};
