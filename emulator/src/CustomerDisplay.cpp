/*
 * Cuts a customer display's byte stream into named commands and keeps the state they leave behind.
 * feed() appends new bytes to a buffer, asks cutDisplayCommand for the length of the piece at its
 * head, records that piece, then acts on model requests and image commands. A command whose end
 * has not arrived stays buffered for the next call, so a delivery may stop in the middle of one.
 */
#include "CustomerDisplay.h"

#include <cstdio>

namespace tarn::emu::detail {

namespace {

constexpr uint8_t US = 0x1F, ESC = 0x1B, GS = 0x1D;
constexpr uint8_t kModelLetter = 'C';

// Gives the cut once its last byte is there; until then nothing is consumed and the caller waits.
std::optional<Cut> need(const char* name, size_t n, size_t avail) {
  if (avail < n) return std::nullopt;
  return Cut{name, n};
}

std::optional<Cut> cutUs(const uint8_t* d, size_t avail) {
  if (avail < 2) return std::nullopt;
  switch (d[1]) {
    case '$': return need("US $", 4, avail);
    case 'C': return need("US C", 3, avail);
    case 0x0A: return Cut{"US LF", 2};
    case 0x0D: return Cut{"US CR", 2};
    case 'B': return Cut{"US B", 2};
    // The second byte is left for the next cut: 1F 01 gives "US", then "0x01" on its own.
    default: return Cut{"US", 1};
  }
}

std::optional<Cut> cutEsc(const uint8_t* d, size_t avail) {
  if (avail < 2) return std::nullopt;
  switch (d[1]) {
    case '@': return Cut{"ESC @", 2};
    case 't': return need("ESC t", 3, avail);
    case 'R': return need("ESC R", 3, avail);
    case '=': return need("ESC =", 3, avail);
    case 'Q': return need("ESC Q", 3, avail);
    case '(':
      if (avail < 3) return std::nullopt;
      if (d[2] == 'I') return need("ESC ( I", 4, avail);
      return Cut{"ESC (", 2};
    case 'I':
      if (avail < 3) return std::nullopt;
      switch (d[2]) {
        case 0x00:
          if (avail < 6) return std::nullopt;
          // Bytes 4 and 5 are the width in bytes and the height, so 2 by 16 needs 6 + 32 = 38
          // bytes.
          return need("ESC I 00", 6 + size_t(d[4]) * d[5], avail);
        case 0x01: return need("ESC I 01", 4, avail);
        case 0x02: return need("ESC I 02", 4, avail);
        case 0x03: return need("ESC I 03", 6, avail);
        default: return Cut{"ESC I", 3};
      }
    default: return Cut{"ESC", 1};
  }
}

}  // namespace

std::optional<Cut> cutDisplayCommand(const uint8_t* d, size_t avail) {
  if (avail == 0) return std::nullopt;
  switch (d[0]) {
    case US: return cutUs(d, avail);
    case ESC: return cutEsc(d, avail);
    case GS:
      if (avail < 2) return std::nullopt;
      if (d[1] == 'I') return need("GS I", 3, avail);
      return Cut{"GS", 1};
    case 0x18: return Cut{"CAN", 1};
    case 0x0C: return Cut{"FF", 1};
    case 0x0A: return Cut{"LF", 1};
    case 0x0D: return Cut{"CR", 1};
    case 0x08: return Cut{"BS", 1};
    case 0x09: return Cut{"HT", 1};
    case 0x0B: return Cut{"VT", 1};
    default: break;
  }
  if (d[0] < 0x20) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", d[0]);
    return Cut{buf, 1};
  }
  // Text runs up to the next byte below 0x20 or the end of the input; 0x80 to 0xFF count as text.
  size_t n = 1;
  while (n < avail && d[n] >= 0x20) ++n;
  return Cut{"text", n};
}

void CustomerDisplay::feed(const std::string& model, bool firmwareV2, const uint8_t* data, size_t size, Bytes& answer,
                           const Record& record) {
  if (size) buf_.insert(buf_.end(), data, data + size);
  size_t head = 0;
  while (head < buf_.size()) {
    auto cut = cutDisplayCommand(buf_.data() + head, buf_.size() - head);
    if (!cut) break;
    const Bytes cmd(buf_.begin() + std::ptrdiff_t(head), buf_.begin() + std::ptrdiff_t(head + cut->length));
    head += cut->length;
    const bool text = cut->name == "text";
    record(cut->name, cmd, text && textOpen_);
    // Text that reaches the end of the input may go on in the next delivery, which is then
    // recorded as its continuation.
    textOpen_ = text && head == buf_.size();

    const bool modelRequest = (cut->name == "GS I" && !firmwareV2) || (cut->name == "ESC ( I" && firmwareV2);
    if (modelRequest && cmd.back() == kModelLetter) {
      answer.push_back(0x5F);
      answer.insert(answer.end(), model.begin(), model.end());
      answer.push_back(0x00);
    } else if (cut->name == "ESC I 00") {
      // The cut's length makes the raster exactly width times height bytes; a slot already filled
      // is overwritten.
      images_[cmd[3]] = StoredImage{cmd[4], cmd[5], Bytes(cmd.begin() + 6, cmd.end())};
    } else if (cut->name == "ESC I 01") {
      images_.erase(cmd[3]);
    } else if (cut->name == "ESC I 02" && cmd[3] == 0x05) {
      images_.clear();
    }
  }
  if (head < buf_.size()) textOpen_ = false;
  buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(head));
}

}  // namespace tarn::emu::detail
