#include "TarnHubFrame.h"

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
    if (deviceId < 0 || deviceId > 255)
        return false;
    const uint8_t id = uint8_t(deviceId);
    if (!isBracketed(deviceId))
        return appendFrame(out, id, chunk, length);
    const uint8_t start[2] = {kPageStart, id};
    const uint8_t finish[2] = {kPageFinish, id};
    return appendFrame(out, 0, start, 2) && appendFrame(out, id, chunk, length) &&
           appendFrame(out, 0, finish, 2);
}

}  // namespace tarn::hub
