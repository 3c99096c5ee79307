#pragma once

#include "tarn/core/CTarnControllerDevices.h"

class CTarnControllerConfig : public CTarnControllerDevices {
public:
    ~CTarnControllerConfig() override = default;
};
