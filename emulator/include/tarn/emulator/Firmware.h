// What the emulated label printer saw of a firmware transfer: the units it
// cut the stream into (sections and 47-byte trailer blocks) and when their
// bytes came, on the emulator's clock (Options::clockMs).
#pragma once

#include <cstdint>
#include <vector>

namespace tarn::emu {

// How the printer reads a transfer: not at all, a sectioned file (units
// sorted into slots by kind), or three sections one after another.
enum class FirmwareLayout { None, Sectioned, ThreeSection };

struct FirmwareSection {
  bool trailer = false;        // a trailer block of a slot that already had its section
  uint8_t flag = 0;            // header byte 4
  uint8_t kind = 0;            // header byte 13
  uint8_t subKind = 0;         // header byte 14
  uint32_t length = 0;         // payload length from the header (trailers: their 47 bytes stand alone)
  std::vector<uint8_t> bytes;  // as received: header and payload, or the 47 bytes
  bool complete = false;
  int64_t firstMs = 0;  // clock when the first and the last byte came
  int64_t lastMs = 0;
  int64_t pauseBeforeMs = 0;  // since the last byte of the unit before (0 for the first)
};

// Bytes that came at one reading of the clock.
struct FirmwareBurst {
  int64_t atMs = 0;
  uint64_t size = 0;
};

}  // namespace tarn::emu
