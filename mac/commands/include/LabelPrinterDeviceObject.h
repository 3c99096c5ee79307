#pragma once
// Capabilities of one label printer model, read once from the model
// catalogue. A name the catalogue does not know keeps the defaults, and the
// label builder then skips its model gates.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

class LabelPrinterDeviceObject {
 public:
  LabelPrinterDeviceObject() = default;
  explicit LabelPrinterDeviceObject(const std::string& modelName);

  const std::optional<std::string>& modelName() const { return modelName_; }
  bool isSupportModel() const { return isSupportModel_; }
  int64_t deviceType() const { return deviceType_; }
  uint64_t dpi() const { return dpi_; }
  uint64_t maxWidth() const { return maxWidth_; }
  uint64_t maxLength() const { return maxLength_; }
  uint64_t maxLengthZPL() const { return maxLengthZPL_; }
  int64_t minRfTransPositionRange() const { return minRfTransPositionRange_; }
  int64_t maxRfTransPositionRange() const { return maxRfTransPositionRange_; }
  int64_t supportMediaType() const { return supportMediaType_; }
  bool isSupportCutter() const { return isSupportCutter_; }
  bool isSupportRewinder() const { return isSupportRewinder_; }
  bool isSupportRFID() const { return isSupportRFID_; }
  bool isSupportBluetoothDongle() const { return isSupportBluetoothDongle_; }
  bool isAvailableTearOff() const { return isAvailableTearOff_; }
  bool isSupportRealTimeClock() const { return isSupportRealTimeClock_; }
  bool supportDownloadSound() const { return supportDownloadSound_; }
  int64_t platform() const { return platform_; }

  // Positions (speed codes) of the non-zero entries of the speed list, in
  // ascending order; none without a list or with an empty one.
  std::optional<std::vector<int64_t>> getSupportSpeedRawList() const;
  // The non-zero speed values in list order; none when nothing is left.
  std::optional<std::vector<int64_t>> getSupportSpeedList() const;

 private:
  std::optional<std::string> modelName_;
  bool isSupportModel_ = false;
  int64_t deviceType_ = 2;
  uint64_t dpi_ = 203;
  uint64_t maxWidth_ = 0;
  uint64_t maxLength_ = 32000;
  uint64_t maxLengthZPL_ = 32000;
  int64_t minRfTransPositionRange_ = 0;
  int64_t maxRfTransPositionRange_ = 0;
  int64_t supportMediaType_ = 1;
  bool isSupportCutter_ = false;
  bool isSupportRewinder_ = false;
  bool isSupportRFID_ = false;
  bool isSupportBluetoothDongle_ = false;
  bool isAvailableTearOff_ = false;
  bool isSupportRealTimeClock_ = false;
  bool supportDownloadSound_ = false;
  int64_t platform_ = 0;
  std::optional<std::vector<int64_t>> mSupportSpeed;
};

}  // namespace tarn

#pragma GCC visibility pop
