/*
 * Copies one label printer model's catalogue row into plain fields and derives the model's speed
 * lists from it. The constructor does all the reading; for a name the catalogue does not know it
 * returns at once, leaving the fields as declared. Both speed getters work on the stored list,
 * where the position is the printer's code and 0 marks a code without a speed.
 */
#include "LabelPrinterDeviceObject.h"

#include "KvlDeviceInformation.h"

namespace tarn {

namespace {

int64_t numberOf(const CapabilityDictionary& row, const char* key, int64_t missing) {
  return capabilityInteger(row, key).value_or(missing);
}

// Leaves the field alone when the key is missing or its value is no boolean, so the caller must
// set the default first, as the constructor does for tear-off.
void readFlag(const CapabilityDictionary& row, const char* key, bool& field) {
  auto it = row.find(key);
  if (it == row.end()) return;
  if (std::optional<bool> value = it->second.boolean()) field = *value;
}

}  // namespace

LabelPrinterDeviceObject::LabelPrinterDeviceObject(const std::string& modelName) {
  const std::optional<CapabilityDictionary> row = KvlDeviceInformation::getLabelDeviceInformation(modelName);
  if (!row) return;
  modelName_ = modelName;
  isSupportModel_ = true;
  deviceType_ = numberOf(*row, kDeviceType, 0);
  dpi_ = static_cast<uint64_t>(numberOf(*row, kLabelPrinterDPI, 0));
  maxWidth_ = static_cast<uint64_t>(numberOf(*row, kLabelPrinterWidth, 0));
  maxLength_ = static_cast<uint64_t>(numberOf(*row, kLabelPrinterLength, 0));
  maxLengthZPL_ = static_cast<uint64_t>(numberOf(*row, kLabelPrinterLengthZPL, 0));
  isSupportBluetoothDongle_ = false;
  if (auto it = row->find(kLabelPrinterRFTransPosition); it != row->end()) {
    std::optional<std::vector<int64_t>> range = it->second.integerList();
    // The range is taken only from a list of exactly two numbers, minimum first; otherwise both
    // limits keep their declared values.
    if (range && range->size() == 2) {
      minRfTransPositionRange_ = range->front();
      maxRfTransPositionRange_ = range->back();
    }
  }
  supportMediaType_ = numberOf(*row, kLabelPrinterMediaType, 0);
  // Only the low byte counts, and the bits are tested below. A value of 6 means cutter and
  // rewinder but no RFID.
  const auto option = static_cast<uint8_t>(numberOf(*row, kLabelPrinterOption, 0) & 0xFF);
  if (auto it = row->find(kLabelPrinterSpeed); it != row->end()) {
    mSupportSpeed = it->second.integerList();
  }
  isAvailableTearOff_ = true;
  readFlag(*row, kLabelPrinterHandlingTearOff, isAvailableTearOff_);
  readFlag(*row, kSupportDownloadSound, supportDownloadSound_);
  isSupportCutter_ = (option & 0x02) != 0;
  isSupportRewinder_ = (option & 0x04) != 0;
  isSupportRFID_ = (option & 0x08) != 0;
  platform_ = numberOf(*row, kLabelPrinterPlatform, 0);
  readFlag(*row, kLabelPrinterSupportExternalBT, isSupportBluetoothDongle_);
  isSupportRealTimeClock_ = false;
  readFlag(*row, kLabelPrinterSupportRealTimeClock, isSupportRealTimeClock_);
}

// Returns codes, not speeds: a list of 0,3,4 gives 1,2 here and 3,4 from getSupportSpeedList. A
// list holding only zeros gives an empty vector here but no value there.
std::optional<std::vector<int64_t>> LabelPrinterDeviceObject::getSupportSpeedRawList() const {
  if (!mSupportSpeed || mSupportSpeed->empty()) return std::nullopt;
  std::vector<int64_t> codes;
  for (size_t i = 0; i < mSupportSpeed->size(); ++i) {
    if ((*mSupportSpeed)[i] != 0) codes.push_back(static_cast<int64_t>(i));
  }
  return codes;
}

std::optional<std::vector<int64_t>> LabelPrinterDeviceObject::getSupportSpeedList() const {
  if (!mSupportSpeed) return std::nullopt;
  std::vector<int64_t> values;
  for (int64_t value : *mSupportSpeed) {
    if (value != 0) values.push_back(value);
  }
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace tarn
