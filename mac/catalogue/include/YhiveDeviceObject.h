#pragma once
// The hub model record: a model name looked up in the receipt table, where
// the hub models stand.

#include <cstdint>
#include <optional>
#include <string>

#include "KvlDeviceInformation.h"

#pragma GCC visibility push(default)

namespace tarn {

class YhiveDeviceObject {
 public:
  // The record of an unknown model.
  YhiveDeviceObject() = default;
  // Filled once from the receipt table; an unknown name keeps the values above.
  explicit YhiveDeviceObject(const std::optional<std::string>& modelName);

  bool isSupportModel() const { return isSupportModel_; }
  // The name as given when found; nothing otherwise.
  const std::optional<std::string>& modelName() const { return modelName_; }
  int64_t deviceType() const { return deviceType_; }

 private:
  bool isSupportModel_ = false;
  std::optional<std::string> modelName_;
  int64_t deviceType_ = DeviceTypeHub;
};

}  // namespace tarn

#pragma GCC visibility pop
