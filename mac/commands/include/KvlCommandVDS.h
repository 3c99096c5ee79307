#pragma once
// The customer display builder: cursor, text, line text, code tables and the
// display's image memory, limited by the model's capabilities
// (VdsDeviceObject). Every add operation follows the contract of
// KvlCommandObject.h: a refused call appends nothing and leaves its message
// in lastErrorMsg().

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "KvlCommandObject.h"
#include "Picture.h"
#include "VdsDeviceObject.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlCommandVDS : public KvlCommandObjectCommon {
 public:
  KvlCommandVDS() = default;
  // The name selects the model's capabilities; the builder's own modelName()
  // stays empty.
  explicit KvlCommandVDS(const std::string& modelName);
  // codePage is taken as given; nothing is sent.
  KvlCommandVDS(const std::string& modelName, int64_t codePage);

  const VdsDeviceObject& getDevice() const { return device_; }
  void setDevice(const VdsDeviceObject& device) { device_ = device; }
  // True when the catalogue knows the name. The last result is not touched.
  bool setDeviceInformationWithModelName(const std::string& modelName);

  uint8_t embeddingLevel() const { return embeddingLevel_; }
  void setEmbeddingLevel(uint8_t level) { embeddingLevel_ = level; }

  bool addInitialize();
  // 0 up, 1 down, 2 left, 3 right, 4 home, 5 leftmost, 6 rightmost, 7 bottom.
  bool addMoveCursorWithDirection(int64_t direction);
  bool addMoveCursorWithPosX(int64_t x, int64_t y);
  bool addSetVisibleCursor(bool visible);
  bool addDisplayText(const std::u16string& text);
  // Lines 1 to 4; the text follows a carriage return, without padding.
  bool addDisplayTextWithLine(int64_t line, const std::u16string& text);
  bool addDisplayTextWithLine(int64_t line, const std::u16string& text, bool useScroll);
  bool addClearDisplay();
  bool addClearCursorLine();

  // Stores a picture in slot 1 to 5. A negative width takes the model's whole
  // image area; otherwise the height follows the picture's proportions.
  bool addStoreImage(const platform::PictureRef& image, int64_t width, uint64_t threshold, int64_t brightness,
                     int64_t number, uint64_t ditherType);
  bool addStoreImage(const platform::PictureRef& image, double width, double height, uint64_t threshold,
                     int64_t brightness, int64_t number, uint64_t ditherType);
  bool addDisplayImageWithPosX(int64_t x, int64_t y, int64_t imageNumber);
  bool addClearImageWithNumber(int64_t imageNumber);
  bool addClearAllImage();

  // Information requests 'A', 'B', 'C', 'E' or 'F' ('C' asks for the model
  // name); the V2 form is the one newer firmware understands.
  bool addGetVDSInformation(int32_t info);
  bool addGetVDSInformationFirmwareV2(int32_t info);
  // ESC t with the display's table for a code-page number of the text layer.
  bool addSetCodePage(int64_t codePage);
  bool addSetInternationalCharacterset(int64_t characterSet);
  // 1, 2, 3, or 0x20 / 0x30 around display commands sent through a printer.
  bool addSelectPeripheral(int32_t peripheral);

  // The display has no sound: every form is refused.
  bool addDownloadSoundWithType(int64_t type, const std::string& path) override;
  bool addDownloadSoundWithTypeUrl(int64_t type, const std::string& url) override;
  bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data) override;
  bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data, bool isLark) override;
  bool addTestSoundWithType(int64_t type) override;
  bool addTestSoundWithType(int64_t type, bool isLark) override;

  // The display's table number sent after ESC t; none for a page the
  // display lacks.
  static std::optional<uint8_t> displayCodeTable(int64_t codePage);

  // Finds "_" text 00 in data; on success hands out the text (ASCII) and the
  // bytes around the reply. Out places may be null and are written only on
  // success.
  static bool parseVdsInformationResult(std::span<const uint8_t> data, KvlBytes* remainData = nullptr,
                                        std::string* responseString = nullptr);

 private:
  bool isKnown() const { return device_.isSupportModel(); }

  VdsDeviceObject device_;
  uint8_t embeddingLevel_ = 0;
};

}  // namespace tarn

#pragma GCC visibility pop
