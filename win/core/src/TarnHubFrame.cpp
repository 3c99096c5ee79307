#include "TarnHubFrame.h"

#include <cstring>

namespace tarn::hub {

bool appendFrame(CKVLQueue& out, uint8_t deviceId, const uint8_t* payload, uint32_t length)
{
    if (length > 0xFFFF || (payload == nullptr && length > 0))
        return false;
    const uint8_t header[kHeaderSize] = {0x4B, 0x56, 0x4C, deviceId, uint8_t(length >> 8), uint8_t(length)};
    if (out.Append(header, kHeaderSize) != kHeaderSize)
        return false;
    return length == 0 || out.Append(payload, length) == length;
}

bool appendUnit(CKVLQueue& out, int32_t deviceId, const uint8_t* chunk, uint32_t length)
{
    if (deviceId < 0 || deviceId > 255 || length > 0xFFFF || (chunk == nullptr && length > 0))
        return false;
    const uint8_t id = uint8_t(deviceId);
    const bool bracketed = isBracketed(deviceId);
    const uint32_t size = framingOf(deviceId) + length;
    if (uint64_t(out.length) + size > out.capacity && !out.Grow(size))
        return false;
    // Written in place: the frame writer builds one unit per 4 KiB chunk.
    uint8_t* at = out.data + out.length;
    if (bracketed) {
        const uint8_t start[8] = {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, kPageStart, id};
        std::memcpy(at, start, sizeof start);
        at += sizeof start;
    }
    const uint8_t header[kHeaderSize] = {0x4B, 0x56, 0x4C, id, uint8_t(length >> 8), uint8_t(length)};
    std::memcpy(at, header, kHeaderSize);
    at += kHeaderSize;
    if (length > 0)
        std::memcpy(at, chunk, length);
    at += length;
    if (bracketed) {
        const uint8_t finish[8] = {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, kPageFinish, id};
        std::memcpy(at, finish, sizeof finish);
    }
    out.length += size;
    return true;
}

}  // namespace tarn::hub
