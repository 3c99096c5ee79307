#pragma once
// The receipt printer builder: the printer's byte commands with the maker's
// extensions, gated by the model's capabilities (PosPrinterDeviceObject).
// Every add operation follows the contract of KvlCommandObject.h: a refused
// call appends nothing and leaves its message in lastErrorMsg().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KvlCommandObject.h"
#include "Picture.h"
#include "PosPrinterDeviceObject.h"

namespace tarn {

// Source of the driver-recognition sequence that print operations append.
// The default (kvlDefaultSecurityCodeSource) builds
//   short form (impact receipt printers): 08 53 43 r c
//   long form (every other model):        08 53 53 n r1..rn c
// with random bytes r, n from 4 to 12 and c the XOR of the random bytes
// with 0xA5. A source may throw std::bad_alloc; the builder then refuses.
class KvlSecurityCodeSource {
 public:
  virtual ~KvlSecurityCodeSource() = default;
  virtual KvlBytes shortForm() = 0;
  virtual KvlBytes longForm() = 0;
};

std::shared_ptr<KvlSecurityCodeSource> kvlDefaultSecurityCodeSource();

class KvlCommandPOS : public KvlCommandObjectCommon {
 public:
  KvlCommandPOS();
  explicit KvlCommandPOS(const std::string& modelName);
  KvlCommandPOS(const std::string& modelName, int64_t codePage);
  KvlCommandPOS(const std::string& modelName, int64_t codePage, bool useSecurityCode);

  // Process-wide source of the recognition sequence; null restores the default.
  static void setSecurityCodeSource(std::shared_ptr<KvlSecurityCodeSource> source);

  const PosPrinterDeviceObject& getDevice() const { return device_; }
  void setDevice(const PosPrinterDeviceObject& device) { device_ = device; }
  // True when the catalogue knows the name.
  bool setDeviceInformationWithModelName(const std::string& modelName);

  bool useSecurityCode() const { return useSecurityCode_; }
  void setUseSecurityCode(bool on) { useSecurityCode_ = on; }
  bool inPageMode() const { return inPageMode_; }
  void setInPageMode(bool on) { inPageMode_ = on; }
  uint8_t embeddingLevel() const { return embeddingLevel_; }
  void setEmbeddingLevel(uint8_t level) { embeddingLevel_ = level; }

  // Basic commands.
  bool addInitialize();
  bool addLineFeed();
  bool addLineFeed(uint64_t count);
  bool addSetCharacterRightSpace(uint64_t space);
  bool addSetLineSpace(uint64_t space);
  bool addCutPaper();
  bool addCutPaper(int64_t cutType, uint64_t feed);
  bool addCutPaper(int64_t cutType, int64_t cutterType, uint64_t feed);

  // Page mode. The forms without adjustPosY double y on mobile models.
  bool addPageModeIn();
  bool addStandardModeIn();
  bool addPageModeOut();
  bool addPageModeCancel();
  bool addPageModeDirection(uint8_t direction);
  bool addPageModePrintAreaWithPosX(int64_t x, int64_t y, int64_t width, int64_t height);
  bool addPageModePrintAreaWithPosX(int64_t x, int64_t y, int64_t width, int64_t height,
                                    bool adjustPosY);
  bool addPageModePositionWithPosX(int64_t x);
  bool addPageModePositionWithPosY(int64_t y);
  bool addPageModePositionWithPosY(int64_t y, bool adjustPosY);
  bool addPageModePositionWithPosX(int64_t x, int64_t y);
  bool addPageModePositionWithPosX(int64_t x, int64_t y, bool adjustPosY);
  bool addPageModeDrawBox(uint64_t startPosX, uint64_t startPosY, uint64_t endPosX,
                          uint64_t endPosY, uint64_t thickness);
  bool addPageModeDrawLine(uint64_t startPosX, uint64_t startPosY, uint64_t endPosX,
                           uint64_t endPosY, uint64_t thickness);

  // Sound, gated by the model; the Lark form for the Lark model.
  using KvlCommandObjectCommon::addDownloadSoundWithType;
  using KvlCommandObjectCommon::addTestSoundWithType;
  bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data) override;
  bool addTestSoundWithType(int64_t type) override;

  // Switches the Lark model to the label command language.
  bool addChangeKLAN();
  // The driver-recognition sequence (nothing when switched off or in page mode).
  bool addSecurityCode();

  // Text and character attributes. Printed text goes through the in-text
  // escape sequences and the code page; the builder's codePage stays.
  bool addPrintText(const std::u16string& text);
  bool addPrintText(const std::u16string& text, int64_t codePage);
  bool addPrintTextEncoding(const std::u16string& text, uint64_t encoding);
  bool addSetAlignment(uint8_t alignment);
  bool addSetFontType(uint8_t fontType);
  bool addSetFontUnderLine(uint8_t underLine);
  bool addSetFontColorReverse(bool reverse);
  bool addSetFontEmphasized(bool emphasized);
  bool addSetFontSizeWithWidth(int64_t width, int64_t height);
  bool addSetFontSizeDoubleMode(bool doubleWidth, bool doubleHeight);
  bool addSetFontUseBlackColor(bool black);
  bool addSetCodePage(int64_t codePage);
  bool addSetInternationalCharacterSet(int64_t characterSet);

  // Number of a code-page name (exact, case counts); 0 for an unknown name.
  static int64_t convertCodePageNameToKvlCodePage(const std::string& name);
  // Selection byte sent after ESC t for a code-page number; none when refused.
  static std::optional<uint8_t> codePageSelectionByte(int64_t codePage);

  // Raster images, NV graphics and NV bit images. A picture that cannot be
  // converted, or a size past a frame's fields, is refused and adds nothing.
  bool addImage(const platform::PictureRef& image, int64_t width, uint64_t threshold,
                int64_t brightness, uint64_t splitHeight, int64_t compressType,
                uint64_t ditherType);
  bool addImage(const platform::PictureRef& image, double width, double height,
                uint64_t threshold, int64_t brightness, uint64_t splitHeight,
                int64_t compressType, uint64_t ditherType);
  // Line records 16 c <margin zeros> <line> 15 01; nothing when the raster is
  // shorter than height lines or a record's count does not fit a byte.
  static std::optional<KvlBytes> originalBmpToPrintByte(const KvlBytes& raster, int32_t alignType,
                                                        int32_t left, int32_t level,
                                                        int32_t width, int32_t height);
  bool addRemoveAllNVgraphicsData();
  bool addRemoveNVgraphicsDataWithKeyCode(const std::string& keyCode);
  bool addTransmitsNVgraphicsKeyCodeList();
  bool addPrintNVgraphicsWithKeyCode(const std::string& keyCode);
  bool addDefineNVgraphicsImage(const platform::PictureRef& image, const std::string& keyCode,
                                double width, double height, uint64_t threshold,
                                int64_t brightness, uint64_t ditherType);
  bool addDefineNVgraphicsImage(const platform::PictureRef& image, const std::string& keyCode,
                                int64_t width, uint64_t threshold, int64_t brightness,
                                uint64_t ditherType);
  bool addStartNVBitImageDownloadWithImageCount(uint64_t count);
  bool addDefineNVbitImage(const platform::PictureRef& image, double width, double height,
                           uint64_t threshold, int64_t brightness, uint64_t ditherType);
  bool addDefineNVbitImage(const platform::PictureRef& image, int64_t width, uint64_t threshold,
                           int64_t brightness, uint64_t ditherType);
  bool addPrintNVbitImageWithImageNumber(uint64_t imageNumber, uint8_t mode);
  bool addRemoveNVBitImage();
  // Finds the key-code list reply (37 72 40|41 codes 00); on success hands out
  // the bytes around it and the codes. Out places may be null.
  static bool parseNVgraphicsKeyCodeList(const KvlBytes& data, KvlBytes* remainData,
                                         std::vector<std::string>* list);

 private:
  bool isKnown() const { return device_.isSupportModel(); }
  bool isMobile() const;
  bool isImpact() const;
  // Appends the recognition sequence; false only when it could not be made.
  bool appendSecurityCode();
  bool appendWithSecurityCode(const KvlBytes& command);
  bool addPageModeFigure(const char* name, const KvlBytes& opcode, uint64_t startPosX,
                         uint64_t startPosY, uint64_t endPosX, uint64_t endPosY,
                         uint64_t thickness);
  bool addPrintedText(const std::u16string& text, int64_t codePage, uint64_t encoding);

  PosPrinterDeviceObject device_;
  bool useSecurityCode_ = true;
  bool inPageMode_ = false;
  uint8_t embeddingLevel_ = 2;
};

}  // namespace tarn
