#pragma once
// Capabilities of one customer display model, read once from the model
// catalogue. A name the catalogue does not know keeps the defaults (20
// columns, 2 lines, no images) and switches the builder's range checks off.

#include <cstdint>
#include <optional>
#include <string>

#pragma GCC visibility push(default)

namespace tarn {

class VdsDeviceObject {
 public:
  VdsDeviceObject() = default;
  explicit VdsDeviceObject(const std::string& modelName);

  bool supportImage() const { return supportImage_; }
  bool isSupportModel() const { return isSupportModel_; }
  uint64_t maxX() const { return maxX_; }
  uint64_t maxY() const { return maxY_; }
  uint64_t imageHeight() const { return imageHeight_; }
  uint64_t imageWidth() const { return imageWidth_; }
  // Present only for a model the catalogue knows.
  const std::optional<std::string>& modelName() const { return modelName_; }
  int64_t deviceType() const { return deviceType_; }

 private:
  bool supportImage_ = false;
  bool isSupportModel_ = false;
  uint64_t maxX_ = 20;
  uint64_t maxY_ = 2;
  uint64_t imageHeight_ = 0;
  uint64_t imageWidth_ = 0;
  std::optional<std::string> modelName_;
  int64_t deviceType_ = 0;
};

}  // namespace tarn

#pragma GCC visibility pop
