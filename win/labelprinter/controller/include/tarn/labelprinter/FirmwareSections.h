// The layout of a label printer firmware file (".fls"): 15-byte section
// headers with a big-endian payload length, sorted into the slots they are
// sent from. Only reads inside the given bytes; needs nothing but the
// standard library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarn::labelprinter {

constexpr size_t kFirmwareHeaderSize = 15;
constexpr size_t kFirmwareTrailerSize = 47;
constexpr size_t kFirmwareMaxHeaders = 16;
constexpr uint8_t kFirmwareSignature[4] = {0x1B, 0x23, 0x6D, 0x00};

// Sectioned file (sorted by kind) or three sections one after another.
enum class FirmwareLayout { Sectioned, ThreeSection };

// Slots in the order they are sent: A, B, C, D, E1 to E4.
enum FirmwareSlotIndex : size_t { kSlotA, kSlotB, kSlotC, kSlotD, kSlotE1, kSlotE2, kSlotE3, kSlotE4, kSlotCount };

// A run of the file's bytes.
struct FirmwareRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct FirmwareSlot {
  bool filled = false;
  FirmwareRange section;  // header and payload
  uint32_t payloadLength = 0;
  bool hasTrailer = false;
  FirmwareRange trailer;  // the 47 bytes sent right after the section
};

struct FirmwarePlan {
  std::array<FirmwareSlot, kSlotCount> slots{};
  bool noPauses = false;  // three-section file whose first flag is 40
};

enum class FirmwareScanResult {
  Ok,
  TooShort,           // not even one header
  HeaderPastEnd,      // a header would reach beyond the file
  SectionPastEnd,     // a payload would reach beyond the file
  TrailerPastEnd,     // a trailer block would reach beyond the file
  TooManyHeaders,     // data left after the 16th header
  FifthGroup,         // a fifth group of kinds 50 to 5F
  ContinuationFirst,  // a kind 50 to 5F continuation before any group
  SecondTrailer,      // a slot given a second trailer block
};

bool hasFirmwareSignature(const uint8_t* data, size_t size);

// Splits the file into its slots without copying. Anything but Ok leaves
// `plan` unspecified.
FirmwareScanResult scanFirmware(const uint8_t* data, size_t size, FirmwareLayout layout, FirmwarePlan& plan);

}  // namespace tarn::labelprinter
