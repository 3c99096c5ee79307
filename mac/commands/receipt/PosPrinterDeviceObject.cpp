#include "PosPrinterDeviceObject.h"

#include <map>
#include <mutex>

#include "KvlDeviceInformation.h"

namespace tarn {

namespace {

void readFlag(const CapabilityDictionary& row, const char* key, bool& field) {
  auto it = row.find(key);
  if (it == row.end()) return;
  if (std::optional<bool> value = it->second.boolean()) field = *value;
}

// The catalogue is constant: each model it knows is read from it once, and
// builders made for the model after that copy what was read. Rows that take
// every name with their prefix make the names unbounded, so few are kept.
constexpr size_t kKeptModels = 64;

struct KnownModels {
  std::mutex mutex;
  std::map<std::string, PosPrinterDeviceObject, std::less<>> byName;
};

KnownModels& knownModels() {
  static KnownModels* const known = new KnownModels;  // outlives every static builder
  return *known;
}

}  // namespace

PosPrinterDeviceObject::PosPrinterDeviceObject(const std::string& modelName,
                                               const std::optional<std::string>& extType) {
  KnownModels& known = knownModels();
  {
    std::lock_guard<std::mutex> lock(known.mutex);
    if (const auto it = known.byName.find(modelName); it != known.byName.end()) {
      *this = it->second;
      extType_ = extType;
      return;
    }
  }
  readCatalogue(modelName);
  if (!isSupportModel_) return;
  {
    std::lock_guard<std::mutex> lock(known.mutex);
    if (known.byName.size() >= kKeptModels) known.byName.clear();
    known.byName.emplace(modelName, *this);
  }
  extType_ = extType;
}

void PosPrinterDeviceObject::readCatalogue(const std::string& modelName) {
  const std::optional<CapabilityDictionary> row =
      KvlDeviceInformation::getPosDeviceInformation(modelName);
  if (!row) return;
  dpi_ = static_cast<uint64_t>(capabilityInteger(*row, kPosPrinterDPI).value_or(0));
  maxWidth_ = static_cast<uint64_t>(capabilityInteger(*row, kPosPrinterWidth).value_or(0));
  modelName_ = modelName;
  isSupportModel_ = true;
  deviceType_ = capabilityInteger(*row, kDeviceType).value_or(0);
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
