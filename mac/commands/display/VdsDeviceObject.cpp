#include "VdsDeviceObject.h"

#include "KvlDeviceInformation.h"

namespace tarn {

namespace {

std::optional<int64_t> numberOf(const CapabilityDictionary& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  return it->second.integer();
}

}  // namespace

VdsDeviceObject::VdsDeviceObject(const std::string& modelName) {
  const std::optional<CapabilityDictionary> row =
      KvlDeviceInformation::getVdsDeviceInformation(modelName);
  if (!row) {
    deviceType_ = DeviceTypeCustomerDisplay;
    return;
  }
  maxX_ = static_cast<uint64_t>(numberOf(*row, kVdsMaxX).value_or(0));
  maxY_ = static_cast<uint64_t>(numberOf(*row, kVdsMaxY).value_or(0));
  modelName_ = modelName;
  deviceType_ = numberOf(*row, kDeviceType).value_or(0);
  isSupportModel_ = true;
  const std::optional<int64_t> width = numberOf(*row, kVdsImageWidth);
  const std::optional<int64_t> height = numberOf(*row, kVdsImageHeight);
  if (width && height) {
    imageWidth_ = static_cast<uint64_t>(*width);
    imageHeight_ = static_cast<uint64_t>(*height);
    supportImage_ = true;
  }
}

}  // namespace tarn
