// Hub command language: builds hub command frames into its command buffer
// and turns hub and device replies into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarn/core/CKVLDeviceLanguage.h"

class CYhiveEmul : public CKVLDeviceLanguage {
 public:
  // Appends read mode 1 for the device, addressed to the hub; returns 9.
  int32_t AddReadMode(int32_t deviceId);
};

// Reply parsers: the bytes after the marker up to count, each byte one UTF-16
// unit (the closing zero unit included); empty for a count below 7 or a reply
// that does not start with the marker.
std::u16string parseYhiveModelReply(const uint8_t* reply, size_t count);
std::u16string parseYhiveFWReply(const uint8_t* reply, size_t count);
std::u16string parseDeviceInfoReply(const uint8_t* reply, size_t count);

// Hub model acceptance: the name holds one of the known hub model markers.
bool isAcceptedYhiveModel(const std::u16string& modelName);
