#include "PosPrinterDeviceObject.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "KvlDeviceInformation.h"

namespace tarn {

namespace {

void readFlag(const CapabilityDictionary& row, const char* key, bool& field) {
  auto it = row.find(key);
  if (it == row.end()) return;
  if (std::optional<bool> value = it->second.boolean()) field = *value;
}

// The catalogue is constant: each model it knows is read from it once, and
// builders made for the model after that copy what was read. Every print call
// makes a builder, on whichever thread prints, so a lookup takes no lock: it
// reads the current snapshot of the table, which is never changed once
// published. A model read for the first time publishes a new snapshot (under
// the writers' lock); snapshots are kept for the life of the process, since
// a reader may still be looking at an older one. Rows that take every name
// with their prefix make the names unbounded, so the table stops growing at
// a few models: names beyond those are read from the catalogue each time.
constexpr size_t kKeptModels = 64;

using ModelTable = std::map<std::string, PosPrinterDeviceObject, std::less<>>;

struct KnownModels {
  std::atomic<const ModelTable*> current{nullptr};
  std::mutex writers;
  std::vector<std::unique_ptr<const ModelTable>> published;  // under writers
};

KnownModels& knownModels() {
  static KnownModels* const known = new KnownModels;  // outlives every static builder
  return *known;
}

}  // namespace

PosPrinterDeviceObject::PosPrinterDeviceObject(const std::string& modelName,
                                               const std::optional<std::string>& extType) {
  KnownModels& known = knownModels();
  if (const ModelTable* table = known.current.load(std::memory_order_acquire)) {
    if (const auto it = table->find(modelName); it != table->end()) {
      *this = it->second;
      extType_ = extType;
      return;
    }
  }
  readCatalogue(modelName);
  if (!isSupportModel_) return;
  {
    std::lock_guard<std::mutex> lock(known.writers);
    const ModelTable* table = known.current.load(std::memory_order_relaxed);
    if (!table || (table->size() < kKeptModels && !table->contains(modelName))) {
      auto next = table ? std::make_unique<ModelTable>(*table) : std::make_unique<ModelTable>();
      next->emplace(modelName, *this);
      known.current.store(next.get(), std::memory_order_release);
      known.published.push_back(std::move(next));
    }
  }
  extType_ = extType;
}

void PosPrinterDeviceObject::readCatalogue(const std::string& modelName) {
  const std::optional<CapabilityDictionary> row = KvlDeviceInformation::getPosDeviceInformation(modelName);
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
