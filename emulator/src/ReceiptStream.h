// The receipt printer's side of its command language, written for the
// emulator alone: a byte stream cut into commands by their layouts (ESC, GS,
// DLE, FS and the maker's 08 commands), runs of text and single control bytes.
// Raster images and compressed frames are cut by their own lengths and kept
// as raw blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::emu::detail {

using Bytes = std::vector<uint8_t>;

// A command that claims more than this is taken for junk: its first byte is
// recorded on its own and reading goes on after it.
constexpr size_t kMaxReceiptCommand = 64u << 20;

class ReceiptStream {
 public:
  // name: "ESC a", "GS ( k", "DLE EOT", "GS v 0", "RLE frame", "LZMA frame",
  // "LZ4 frame", "FS DLINE", "FS DBOX", "statistics", "BS M S" (08 4D 53),
  // "US S" (1F 53), "text", "LF", "0x07", ...; bytes: the whole command (a
  // leading DLE of a prefixed GS command included). `more` is true for text
  // that continues the text of the previous call.
  using Sink = std::function<void(const std::string& name, const Bytes& bytes, bool more)>;

  void feed(const uint8_t* data, size_t size, const Sink& sink);
  size_t pending() const { return buf_.size(); }

 private:
  Bytes buf_;
  bool textOpen_ = false;  // the last item was text that ran to the end of the input
};

struct Cut {
  std::string name;
  size_t length;
};
// The command at data[0]; nullopt while more bytes must arrive.
std::optional<Cut> cutReceiptCommand(const uint8_t* data, size_t avail);

}  // namespace tarn::emu::detail
