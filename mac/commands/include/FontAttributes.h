#pragma once
// Character attributes that printed text's escape sequences have set; the
// scale sequences read width and height back to keep the other dimension.
// Not the FontAttributes that TarnControllerPrinter::printText takes (the
// struct nested in TarnControllerPrinter, with the code page).

#include <cstdint>

#pragma GCC visibility push(default)

namespace tarn {

class FontAttributes {
 public:
  uint8_t fontType() const { return fontType_; }
  void setFontType(uint8_t value) { fontType_ = value; }
  uint8_t align() const { return align_; }
  void setAlign(uint8_t value) { align_ = value; }
  bool emphasized() const { return emphasized_; }
  void setEmphasized(bool value) { emphasized_ = value; }
  uint8_t underLine() const { return underLine_; }
  void setUnderLine(uint8_t value) { underLine_ = value; }
  bool fontColorReverse() const { return fontColorReverse_; }
  void setFontColorReverse(bool value) { fontColorReverse_ = value; }
  bool useBlackColor() const { return useBlackColor_; }
  void setUseBlackColor(bool value) { useBlackColor_ = value; }
  int64_t width() const { return width_; }
  void setWidth(int64_t value) { width_ = value; }
  int64_t height() const { return height_; }
  void setHeight(int64_t value) { height_ = value; }

 private:
  uint8_t fontType_ = 'A';
  uint8_t align_ = 0;
  bool emphasized_ = false;
  uint8_t underLine_ = '0';
  bool fontColorReverse_ = false;
  bool useBlackColor_ = false;
  int64_t width_ = 1;
  int64_t height_ = 1;
};

}  // namespace tarn

#pragma GCC visibility pop
