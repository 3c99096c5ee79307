#include "PosPrinterDeviceObject.h"

#include "KvlDeviceInformation.h"

namespace tarn {

namespace {

void readFlag(const CapabilityDictionary& row, const char* key, bool& field) {
  auto it = row.find(key);
  if (it == row.end()) return;
  if (std::optional<bool> value = it->second.boolean()) field = *value;
}

}  // namespace

PosPrinterDeviceObject::PosPrinterDeviceObject(const std::string& modelName,
                                               const std::optional<std::string>& extType) {
  const std::optional<CapabilityDictionary> row =
      KvlDeviceInformation::getPosDeviceInformation(modelName);
  if (!row) return;
  dpi_ = static_cast<uint64_t>(capabilityInteger(*row, kPosPrinterDPI).value_or(0));
  maxWidth_ = static_cast<uint64_t>(capabilityInteger(*row, kPosPrinterWidth).value_or(0));
  modelName_ = modelName;
  isSupportModel_ = true;
  deviceType_ = capabilityInteger(*row, kDeviceType).value_or(0);
  extType_ = extType;
  if (std::optional<int64_t> value = capabilityInteger(*row, kPosDatamatrixValue)) {
    refDataMatrixCN_ = static_cast<uint8_t>(*value);
  }
  readFlag(*row, kPosPowerSavingMode, supportPowerSavingMode_);
  readFlag(*row, kPosCutterDepthAdjust, supportCutterDepthAdjust_);
  if (std::optional<int64_t> value = capabilityInteger(*row, kPosMobilePrinterTearOffPosition)) {
    maxTearOffPosition_ = *value;
  }
  readFlag(*row, kPosHasExtType, hasExtType_);
  readFlag(*row, kPosHasBattery, supportBattery_);
  readFlag(*row, kSupportDownloadSound, supportDownloadSound_);
  readFlag(*row, kSupportDownloadFont, supportDownloadFont_);
  readFlag(*row, kPosSupportMSR, supportMSR_);
}

}  // namespace tarn
