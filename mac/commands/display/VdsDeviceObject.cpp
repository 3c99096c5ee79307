/*
 * Loads a customer display's limits from the capability row of its model, once, in the
 * constructor.
 */
#include "VdsDeviceObject.h"

#include "KvlDeviceInformation.h"

namespace tarn {

VdsDeviceObject::VdsDeviceObject(const std::string& modelName) {
  const std::optional<CapabilityDictionary> row = KvlDeviceInformation::getVdsDeviceInformation(modelName);
  // An unknown model keeps modelName_ unset, which is how setDeviceInformationWithModelName
  // notices it.
  if (!row) {
    deviceType_ = DeviceTypeCustomerDisplay;
    return;
  }
  maxX_ = static_cast<uint64_t>(capabilityInteger(*row, kVdsMaxX).value_or(0));
  maxY_ = static_cast<uint64_t>(capabilityInteger(*row, kVdsMaxY).value_or(0));
  modelName_ = modelName;
  deviceType_ = capabilityInteger(*row, kDeviceType).value_or(0);
  isSupportModel_ = true;
  const std::optional<int64_t> width = capabilityInteger(*row, kVdsImageWidth);
  const std::optional<int64_t> height = capabilityInteger(*row, kVdsImageHeight);
  // Both sizes are needed; one alone leaves the model without image support.
  if (width && height) {
    imageWidth_ = static_cast<uint64_t>(*width);
    imageHeight_ = static_cast<uint64_t>(*height);
    supportImage_ = true;
  }
}

}  // namespace tarn
