// Readers of the hub's replies to the configuration requests. Each judges the
// bytes the hub sent back and, when they hold an answer, writes its text.
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/core/XStringW.h"

namespace tarn::config {

enum class ReplyVerdict {
  Ok,
  Invalid,  // not an answer to the request
  Refused,  // an answer whose result byte (byte 2) is not 0
};

// Serial number: from byte 2 up to the first zero byte, in the ANSI code page.
ReplyVerdict readSerialNumberReply(const std::vector<uint8_t>& reply, uint8_t opcode, XStringW& text);
// USB device of a port: "VID_vvvv&PID_pppp".
ReplyVerdict readUsbDeviceReply(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t deviceId, XStringW& text);
// Serial settings of a port: "baud|data|stop|parity|flow".
ReplyVerdict readSerialSettingsReply(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t deviceId,
                                     XStringW& text);
// Reply to a change of the serial settings.
ReplyVerdict readSetSerialReply(const std::vector<uint8_t>& reply);
// Custom device list: "vvvv&pppp|" per whole 4-byte entry, appended to `text`.
ReplyVerdict readCustomDevicesReply(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t deviceType,
                                    XStringW& text);
// Reply to adding, deleting or clearing custom devices.
ReplyVerdict readCustomChangeReply(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t argument);

}  // namespace tarn::config
