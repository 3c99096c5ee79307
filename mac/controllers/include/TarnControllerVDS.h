#pragma once
// The customer display: behind the hub (ids 110-119), behind a forwarding
// printer or on a link of its own. Besides the peripherals' directIO it
// shows text in the display's code page on a line, shows and hides the
// cursor, clears, and stores pictures in the display and shows them; it asks
// the display for its model name at the open. Its commands are
// KvlCommandVDS's, which a program may also build itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Picture.h"
#include "TarnControllerConstants.h"
#include "TarnPeripheralControllers.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlCommandVDS;

class TarnControllerVDS : public TarnControllerPeripheral {
 public:
  using ModelNameBlock = std::function<void(const std::string&)>;

  TarnControllerVDS();
  ~TarnControllerVDS() override;

  std::string className() const override { return "TarnControllerVDS"; }
  DeviceIdRange deviceIdRange() const override { return {{110, 119}}; }

  // The open also sends the model-name request (which clears the display)
  // without waiting for the answer.
  using TarnControllerPeripheral::openService;
  int64_t openService(int64_t deviceId, int64_t timeout) override;
  // When the model name is known, the request is sent again first, so the
  // display is cleared before the port is let go.
  int64_t closeService(double portCloseTimeout) override;
  // The peripherals' directIO; the display's answer to it is then its
  // reader's (getGSIResultString).
  int64_t directIO(const Bytes& data) override;

  // Asks the display for its model name and waits up to `timeout` seconds:
  // 0 with a name (also kept as modelName() and handed to `block`), 1000
  // without, 1002 when closed.
  int64_t getModelName(const ModelNameBlock& block, int64_t timeout);
  // Waits for "_" name 00 in the response buffer (negative time-outs are 1 s,
  // more than 60 is 60; an empty "_" 00 is passed over) and cuts it out: 0
  // with a non-empty name, else 1000.
  int64_t getGSIResultString(double timeout, const ModelNameBlock& block);

  // Code pages are named by the index the receipt printer uses too.
  int64_t setCharacterset(int64_t index);
  int64_t setInternationalCharacterset(int64_t characterSet);
  // Text operations send this page with each text; nothing is sent here.
  int64_t setTextEncoding(int64_t index);
  // The text layer's number for an index; -1 when the display has no page.
  static int64_t getCodepageValue(int64_t index);
  int64_t textEncoding() const { return textEncoding_; }
  int64_t internationalCodepage() const { return internationalCodepage_; }
  void setInternationalCodepage(int64_t value) { internationalCodepage_ = value; }

  // Output. Lines are 1 to 4, image slots 1 to 5, positions in dots.
  int64_t displayString(const std::u16string& text);
  int64_t displayString(const std::u16string& text, int64_t line);
  int64_t displayString(const std::u16string& text, int64_t codePage, int64_t internationalCharacterSet, int64_t line);
  int64_t clearScreen();
  int64_t showCursor(int64_t show);
  // A width below 1 fills the model's image area; otherwise the height keeps
  // the picture's proportions. Only the image-capable models take pictures.
  int64_t storeImage(const platform::PictureRef& image, int64_t width, int64_t imageNumber, int64_t brightness,
                     bool isDithering);
  int64_t storeImage(const platform::PictureRef& image, int64_t width, int64_t imageNumber);
  int64_t storeImageWithBase64(const std::string& base64, int64_t width, int64_t imageNumber);
  int64_t storeBase64Image(const std::string& base64, int64_t width, int64_t imageNumber);
  // A path, or a "file://" or "http://" URL.
  int64_t storeImageFile(const std::string& file, int64_t width, int64_t imageNumber);
  int64_t storeImageFile(const std::string& file, int64_t width, int64_t imageNumber, int64_t brightness,
                         bool isDithering);
  int64_t displayImage(int64_t imageNumber, int64_t x, int64_t y);
  int64_t clearImage(bool all, int64_t imageNumber);
  int64_t clearImage(int64_t imageNumber);

 private:
  // Sends a builder's bytes by the display's route: raw, forwarded by the
  // printer, or in hub frames; then the base write.
  int64_t sendDisplayCommand(KvlCommandVDS& builder);
  bool isImageDisplayModel(const std::string& modelName) const;
  // The answer readers' wait: 1 s for a negative time-out, at most 60 s.
  static double answerWait(double timeout);

  std::atomic<int64_t> textEncoding_{16};
  std::atomic<int64_t> internationalCodepage_{0};
};

}  // namespace tarn

#pragma GCC visibility pop
