// Reads a firmware transfer out of the printer's byte stream: everything
// before the file signature is ignored, then 15-byte headers decide how long
// each unit is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/emulator/Firmware.h"

namespace tarn::emu::detail {

class FirmwareReceiver {
 public:
  explicit FirmwareReceiver(FirmwareLayout layout) : layout_(layout) {}

  // Takes at most `limit` bytes of the transfer in all (counted from the
  // signature); returns how many of `size` it took.
  size_t feed(const uint8_t* data, size_t size, int64_t nowMs, uint64_t limit);
  void reset();

  const std::vector<FirmwareSection>& sections() const { return sections_; }
  const std::vector<FirmwareBurst>& bursts() const { return bursts_; }
  uint64_t bytes() const { return bytes_; }

 private:
  void take(uint8_t byte, int64_t nowMs);
  void headerDone();

  FirmwareLayout layout_;
  bool started_ = false;
  std::vector<uint8_t> lookBehind_;  // the tail that may still become the signature
  std::vector<FirmwareSection> sections_;
  std::vector<FirmwareBurst> bursts_;
  uint64_t bytes_ = 0;
  size_t want_ = 0;  // bytes the open unit needs in all; 0: none open
  bool open_ = false;
  std::array<bool, 8> slotFilled_{};  // A, B, C, D, E1..E4
  size_t groups_ = 0;
  int64_t lastByteMs_ = 0;
};

}  // namespace tarn::emu::detail
