#include "CTarnControllerConfig.h"

#include "tarn/core/TarnControllerFactory.h"

int32_t createController(int32_t interfaceType, const std::u16string& address)
{
    return createControllerOf<CTarnControllerConfig>(interfaceType, address);
}
