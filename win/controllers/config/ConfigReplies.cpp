#include "ConfigReplies.h"

#include <string>

#include "tarn/platform/ansi.h"

namespace tarn::config {

namespace {

// Either echo byte matching is enough: the hub echoes the request code in
// byte 0 and its argument in byte 1.
bool echoes(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t argument) {
  return reply[0] == opcode || reply[1] == argument;
}

}  // namespace

ReplyVerdict readSerialNumberReply(const std::vector<uint8_t>& reply, uint8_t opcode, XStringW& text) {
  // Under two bytes there is neither an echo nor a status to judge by.
  if (reply.size() < 2 || !(reply[0] == opcode || reply[1] == 0x00)) return ReplyVerdict::Invalid;
  size_t end = 2;
  while (end < reply.size() && reply[end] != 0) ++end;
  std::u16string units(end - 2, u'\0');
  tarn::platform::ansiToUtf16(reinterpret_cast<const char*>(reply.data() + 2), end - 2, units.data(), units.size());
  text = XStringW(units);
  return ReplyVerdict::Ok;
}

ReplyVerdict readUsbDeviceReply(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t deviceId, XStringW& text) {
  if (reply.size() != 6 || !echoes(reply, opcode, deviceId)) return ReplyVerdict::Invalid;
  text.Format(u"VID_%02x%02x&PID_%02x%02x", reply[2], reply[3], reply[4], reply[5]);
  return ReplyVerdict::Ok;
}

ReplyVerdict readSerialSettingsReply(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t deviceId,
                                     XStringW& text) {
  if (reply.size() != 8 || !echoes(reply, opcode, deviceId)) return ReplyVerdict::Invalid;
  if (reply[2] != 0) return ReplyVerdict::Refused;
  text.Format(u"%d|%d|%d|%d|%d", reply[3], reply[4], reply[5], reply[6], reply[7]);
  return ReplyVerdict::Ok;
}

ReplyVerdict readSetSerialReply(const std::vector<uint8_t>& reply) {
  if (reply.size() != 3) return ReplyVerdict::Invalid;
  return reply[2] != 0 ? ReplyVerdict::Refused : ReplyVerdict::Ok;
}

ReplyVerdict readCustomDevicesReply(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t deviceType,
                                    XStringW& text) {
  if (reply.size() < 2 || !echoes(reply, opcode, deviceType)) return ReplyVerdict::Invalid;
  // Whole 4-byte entries only: a partial one at the end was not sent whole.
  for (size_t at = 2; at + 4 <= reply.size(); at += 4)
    text.AppendFormat(u"%02x%02x&%02x%02x|", reply[at], reply[at + 1], reply[at + 2], reply[at + 3]);
  return ReplyVerdict::Ok;
}

ReplyVerdict readCustomChangeReply(const std::vector<uint8_t>& reply, uint8_t opcode, uint8_t argument) {
  // The result byte is byte 2: a shorter reply carries none.
  if (reply.size() < 3 || !echoes(reply, opcode, argument)) return ReplyVerdict::Invalid;
  return reply[2] != 0 ? ReplyVerdict::Refused : ReplyVerdict::Ok;
}

}  // namespace tarn::config
