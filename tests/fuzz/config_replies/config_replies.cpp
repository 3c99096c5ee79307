// Fuzz target over the readers of the hub's configuration replies: any reply
// is judged without reading past it, and what they accept reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ConfigReplies.h"

using namespace tarn::config;

namespace {

size_t length(const XStringW& text) { return size_t(text.GetLength()); }

}  // namespace

// Input: request code, argument, then the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t opcode = data[0];
  const uint8_t argument = data[1];
  // Its own allocation, so a read past the reply is caught.
  const std::vector<uint8_t> reply(data + 2, data + size);

  XStringW text;
  if (readSerialNumberReply(reply, opcode, text) == ReplyVerdict::Ok) {
    size_t end = 2;
    while (end < reply.size() && reply[end] != 0) ++end;
    if (length(text) != end - 2) std::abort();
  }
  XStringW usb;
  if (readUsbDeviceReply(reply, opcode, argument, usb) == ReplyVerdict::Ok && length(usb) != 17) std::abort();
  XStringW serial;
  const ReplyVerdict settings = readSerialSettingsReply(reply, opcode, argument, serial);
  if (settings != ReplyVerdict::Invalid && reply.size() != 8) std::abort();
  if (settings == ReplyVerdict::Refused && reply[2] == 0) std::abort();
  if (readSetSerialReply(reply) == ReplyVerdict::Ok && (reply.size() != 3 || reply[2] != 0)) std::abort();
  XStringW custom;
  if (readCustomDevicesReply(reply, opcode, argument, custom) == ReplyVerdict::Ok &&
      length(custom) != (reply.size() - 2) / 4 * 10)
    std::abort();
  if (readCustomChangeReply(reply, opcode, argument) != ReplyVerdict::Invalid && reply.size() < 3) std::abort();
  return 0;
}
