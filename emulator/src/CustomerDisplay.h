// The emulated customer display: its command language cut into commands, its
// answer to the model-name request and its image memory. Written for the
// emulator alone. Not locked: the emulator calls it under its own mutex.
#pragma once

#include "ReceiptStream.h"  // Cut

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::emu::detail {

// The display command at data[0]; nullopt while more bytes must arrive.
std::optional<Cut> cutDisplayCommand(const uint8_t* data, size_t avail);

struct StoredImage {
  uint8_t widthBytes = 0;
  uint8_t height = 0;
  Bytes raster;  // height rows of widthBytes bytes, as received
};

// One display's input (one per route: the direct link or a device id).
class CustomerDisplay {
 public:
  using Record = std::function<void(const std::string& name, const Bytes& bytes, bool more)>;

  // Appends the answers to `answer`; the model name answers one request of
  // each pair: GS I 'C', or ESC ( I 'C' for the newer firmware.
  void feed(const std::string& model, bool firmwareV2, const uint8_t* data, size_t size, Bytes& answer,
            const Record& record);
  void dropInput() {
    buf_.clear();
    textOpen_ = false;
  }
  const std::map<uint8_t, StoredImage>& images() const { return images_; }

 private:
  Bytes buf_;
  bool textOpen_ = false;
  std::map<uint8_t, StoredImage> images_;  // by slot
};

}  // namespace tarn::emu::detail
