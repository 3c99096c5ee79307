/*
 * Holds one receipt printer model's capabilities as plain values that builders read through const
 * accessors. The one-argument constructor forwards to the two-argument one, so a model name with
 * or without an extension type enters by the same path. The member initialisers are the defaults
 * that stand wherever no catalogue value replaces them. After construction the extension type is
 * the one value with its own setter; to change the others, assign a whole new object.
 */
#pragma once
// Capabilities of one receipt printer model, read once from the model
// catalogue. A name the catalogue does not know keeps the defaults (a plain
// receipt printer).

#include <cstdint>
#include <optional>
#include <string>

#pragma GCC visibility push(default)

namespace tarn {

class PosPrinterDeviceObject {
 public:
  PosPrinterDeviceObject() = default;
  explicit PosPrinterDeviceObject(const std::string& modelName) : PosPrinterDeviceObject(modelName, std::nullopt) {}
  PosPrinterDeviceObject(const std::string& modelName, const std::optional<std::string>& extType);

  const std::optional<std::string>& modelName() const { return modelName_; }
  bool isSupportModel() const { return isSupportModel_; }
  int64_t deviceType() const { return deviceType_; }
  uint64_t dpi() const { return dpi_; }
  uint64_t maxWidth() const { return maxWidth_; }
  uint64_t maxQrCodeSize() const { return maxQrCodeSize_; }
  uint8_t refDataMatrixCN() const { return refDataMatrixCN_; }
  bool supportPowerSavingMode() const { return supportPowerSavingMode_; }
  bool supportCutterDepthAdjust() const { return supportCutterDepthAdjust_; }
  int64_t maxTearOffPosition() const { return maxTearOffPosition_; }
  bool hasExtType() const { return hasExtType_; }
  const std::optional<std::string>& extType() const { return extType_; }
  // Replaces the stored type and nothing else: hasExtType_ keeps its value, so the two accessors
  // answer separate questions.
  void setExtType(const std::optional<std::string>& extType) { extType_ = extType; }
  bool supportBattery() const { return supportBattery_; }
  bool supportDownloadSound() const { return supportDownloadSound_; }
  bool supportDownloadFont() const { return supportDownloadFont_; }
  bool supportMSR() const { return supportMSR_; }

 private:
  // The model's row of the catalogue, when it has one.
  void readCatalogue(const std::string& modelName);

  std::optional<std::string> modelName_;
  bool isSupportModel_ = false;
  int64_t deviceType_ = 1;
  uint64_t dpi_ = 180;
  // Zero in a default-built object, so code that divides by this width or clamps to it has to
  // handle zero first.
  uint64_t maxWidth_ = 0;
  uint64_t maxQrCodeSize_ = 8;
  uint8_t refDataMatrixCN_ = 0x33;
  bool supportPowerSavingMode_ = false;
  bool supportCutterDepthAdjust_ = false;
  int64_t maxTearOffPosition_ = 0;
  bool hasExtType_ = false;
  std::optional<std::string> extType_;
  bool supportBattery_ = false;
  bool supportDownloadSound_ = false;
  // The one capability flag that starts as true: a default-built object reports font download as
  // supported.
  bool supportDownloadFont_ = true;
  bool supportMSR_ = false;
};

}  // namespace tarn

#pragma GCC visibility pop
