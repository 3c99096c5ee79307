/*
 * Puts frames for one hub device at the end of a queue: a plain header with its payload, or a unit
 * that for some ids also stands between a page start and a page finish command. A null payload is
 * accepted only with length 0, which gives a frame without payload.
 */
#include "TarnHubFrame.h"

#include <cstring>

namespace tarn::hub {

bool appendFrame(CKVLQueue& out, uint8_t deviceId, const uint8_t* payload, uint32_t length) {
  if (length > hubframe::kMaxPayload || (payload == nullptr && length > 0)) return false;
  const hubframe::Header header = hubframe::header(deviceId, uint16_t(length));
  if (out.Append(header.data(), kHeaderSize) != kHeaderSize) return false;
  return length == 0 || out.Append(payload, length) == length;
}

bool appendUnit(CKVLQueue& out, int32_t deviceId, const uint8_t* chunk, uint32_t length) {
  // The id is checked before it is narrowed: 256 would otherwise become 0.
  if (deviceId < 0 || deviceId > 255 || length > hubframe::kMaxPayload || (chunk == nullptr && length > 0))
    return false;
  const uint8_t id = uint8_t(deviceId);
  const bool bracketed = isBracketed(deviceId);
  // framingOf must match exactly what is written around the chunk below, as size sets both the
  // room and the new length.
  const uint32_t size = framingOf(deviceId) + length;
  // Added in 64 bits, so the sum cannot wrap.
  if (uint64_t(out.length) + size > out.capacity && !out.Grow(size)) return false;
  // Written in place: the frame writer builds one unit per 4 KiB chunk.
  uint8_t* at = out.data + out.length;
  if (bracketed) {
    const hubframe::PageCommand start = hubframe::pageCommand(kPageStart, id);
    std::memcpy(at, start.data(), start.size());
    at += start.size();
  }
  const hubframe::Header header = hubframe::header(id, uint16_t(length));
  std::memcpy(at, header.data(), kHeaderSize);
  at += kHeaderSize;
  if (length > 0) std::memcpy(at, chunk, length);
  at += length;
  if (bracketed) {
    const hubframe::PageCommand finish = hubframe::pageCommand(kPageFinish, id);
    std::memcpy(at, finish.data(), finish.size());
  }
  out.length += size;
  return true;
}

}  // namespace tarn::hub
