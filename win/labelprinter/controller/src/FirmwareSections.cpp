/*
 * Turns a firmware image in memory into a plan of byte ranges, without copying or sending the
 * image. A scan starts from a cleared plan, walks the headers from offset 0 and records each
 * section's range, header included, in a slot. One layout takes three sections in file order; the
 * other picks the slot from the header's kind bytes and can add a trailer. Ranges are tested
 * against the image size before they are stored. A failed scan may leave slots filled, so the plan
 * counts only with Ok and only for the same image.
 */
#include "tarn/labelprinter/FirmwareSections.h"

#include <cstring>

namespace tarn::labelprinter {

namespace {

constexpr uint8_t kContinuation = 0xFF;
constexpr uint8_t kNoPausesFlag = 0x40;
constexpr uint64_t kUnknownKindStep = 13;

struct Header {
  uint8_t flag;
  uint32_t length;
  uint8_t kind;
  uint8_t subKind;
};

// Caller has checked that 15 bytes lie at `p`.
Header readHeader(const uint8_t* p) {
  // The length is big-endian, so 00 00 01 02 gives 258, and it counts the payload without the
  // header.
  return Header{p[4], uint32_t(p[5]) << 24 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 8 | p[8], p[13], p[14]};
}

// Subtracting, instead of adding offset and count, avoids overflow: offset 10, count 5 and size 14
// fail because 5 is more than 4.
bool fits(uint64_t offset, uint64_t count, uint64_t size) { return offset <= size && count <= size - offset; }

// The kind bytes are not looked at here, and bytes after the third section are ignored.
FirmwareScanResult scanThree(const uint8_t* data, uint64_t size, FirmwarePlan& plan) {
  uint64_t offset = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (!fits(offset, kFirmwareHeaderSize, size))
      return i == 0 ? FirmwareScanResult::TooShort : FirmwareScanResult::HeaderPastEnd;
    const Header h = readHeader(data + offset);
    // Adding in 64 bits keeps a length near 0xFFFFFFFF from wrapping to a small unit.
    const uint64_t unit = uint64_t(h.length) + kFirmwareHeaderSize;
    if (!fits(offset, unit, size)) return FirmwareScanResult::SectionPastEnd;
    FirmwareSlot& slot = plan.slots[i];
    slot.filled = true;
    slot.section = {offset, unit};
    slot.payloadLength = h.length;
    offset += unit;
  }
  plan.noPauses = data[4] == kNoPausesFlag;
  return FirmwareScanResult::Ok;
}

// offset is where the next header is read, consumed counts only recognised bytes. A skipped header
// moves offset alone, so a scan that skips too much ends in HeaderPastEnd.
FirmwareScanResult scanSectioned(const uint8_t* data, uint64_t size, FirmwarePlan& plan) {
  if (size < kFirmwareHeaderSize) return FirmwareScanResult::TooShort;
  uint64_t offset = 0;
  uint64_t consumed = 0;
  size_t headers = 0;
  size_t groups = 0;
  while (size - consumed >= kFirmwareHeaderSize) {
    // Unknown headers count as well, which bounds the loop.
    if (headers == kFirmwareMaxHeaders) return FirmwareScanResult::TooManyHeaders;
    if (!fits(offset, kFirmwareHeaderSize, size)) return FirmwareScanResult::HeaderPastEnd;
    ++headers;
    const Header h = readHeader(data + offset);
    size_t index = kSlotCount;
    if (h.kind == 0x20 && h.subKind == 0x00)
      index = kSlotA;
    else if (h.kind == 0x30 && h.subKind == 0x01)
      index = kSlotB;
    else if (h.kind == 0x30 && h.subKind == 0x02)
      index = kSlotC;
    else if (h.kind >= 0x40 && h.kind <= 0x4F)
      index = kSlotD;
    else if (h.kind >= 0x50 && h.kind <= 0x5F) {
      // A header without the continuation flag opens the next group's slot. One with it lands in
      // the slot opened last, which is already filled, so it becomes that group's trailer: with
      // groups at 2, the index is kSlotE1 + 1.
      if (h.flag == kContinuation) {
        if (groups == 0) return FirmwareScanResult::ContinuationFirst;
      } else {
        if (groups == kSlotCount - kSlotE1) return FirmwareScanResult::FifthGroup;
        ++groups;
      }
      index = kSlotE1 + groups - 1;
    }
    if (index == kSlotCount) {
      // Not a section: look again a little further on.
      offset += kUnknownKindStep;
      continue;
    }
    FirmwareSlot& slot = plan.slots[index];
    if (!slot.filled) {
      const uint64_t unit = uint64_t(h.length) + kFirmwareHeaderSize;
      if (!fits(offset, unit, size)) return FirmwareScanResult::SectionPastEnd;
      slot.filled = true;
      slot.section = {offset, unit};
      slot.payloadLength = h.length;
      consumed += unit;
      offset += unit;
    } else {
      // A second header for a slot is its trailer, of fixed size whatever its length field says; a
      // third is an error.
      if (slot.hasTrailer) return FirmwareScanResult::SecondTrailer;
      if (!fits(offset, kFirmwareTrailerSize, size)) return FirmwareScanResult::TrailerPastEnd;
      slot.hasTrailer = true;
      slot.trailer = {offset, kFirmwareTrailerSize};
      consumed += kFirmwareTrailerSize;
      offset += kFirmwareTrailerSize;
    }
  }
  return FirmwareScanResult::Ok;
}

}  // namespace

bool hasFirmwareSignature(const uint8_t* data, size_t size) {
  return data != nullptr && size >= sizeof kFirmwareSignature &&
         std::memcmp(data, kFirmwareSignature, sizeof kFirmwareSignature) == 0;
}

FirmwareScanResult scanFirmware(const uint8_t* data, size_t size, FirmwareLayout layout, FirmwarePlan& plan) {
  plan = FirmwarePlan{};
  if (data == nullptr) return FirmwareScanResult::TooShort;
  return layout == FirmwareLayout::ThreeSection ? scanThree(data, size, plan) : scanSectioned(data, size, plan);
}

}  // namespace tarn::labelprinter
