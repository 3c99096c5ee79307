// Receipt builder: status and information requests, real-time commands, the
// cash drawer, automatic status back, and the parsers of the replies.
// The parsers take whatever has arrived so far; every read is checked
// against the bytes present, so a short reply is simply not recognised.
#include <algorithm>

#include "KvlCommandPOS.h"

namespace tarn {

namespace {

// Marks the start of the information and interface type replies; the battery reply has its own
// two-byte header, and status blocks are recognised by their bit pattern.
constexpr uint8_t kReplyStart = 0x5F;  // "_"
constexpr const char kInvalidPin[] = "Invalid pin value.";

// data without the bytes [first, last].
KvlBytes without(std::span<const uint8_t> data, size_t first, size_t last) {
  // Needs first <= last < data.size(). Both ends are removed, so a reply goes together with its
  // terminator.
  KvlBytes rest(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(first));
  rest.insert(rest.end(), data.begin() + static_cast<std::ptrdiff_t>(last) + 1, data.end());
  return rest;
}

// Returns data.size() when the byte is absent, also when from lies past the end. Callers must
// compare with that before using the result as an index.
size_t find(std::span<const uint8_t> data, uint8_t byte, size_t from) {
  for (size_t i = from; i < data.size(); ++i) {
    if (data[i] == byte) return i;
  }
  return data.size();
}

// Four bytes must be readable at b. Byte 0 needs bit 4 set and bits 7, 1 and 0 clear; byte 3 must
// be exactly 0F. The second mask for byte 1 leaves bit 0 free, which the status parser reads as
// the battery flag. 14 00 00 0F passes.
bool isStatusBlock(const uint8_t* b) {
  return (b[0] & 0x93) == 0x10 && ((b[1] & 0x93) == 0 || (b[1] & 0xB6) == 0) && (b[2] & 0x70) == 0 && b[3] == 0x0F;
}

}  // namespace

bool KvlCommandPOS::addCheckRealTimePrinterWithStatus(uint8_t status) {
  logCall("addCheckRealTimePrinterWithStatus:", std::to_string(status));
  if (status < 1 || status > 4) return setResult(false, "Invalid status value.");
  appendData(KvlBytes{0x10, 0x04, status});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetRealTimeCommandStatus(bool enable) {
  logCall("addSetRealTimeCommandStatus:", std::to_string(enable));
  // The last byte is inverted: 00 enables and 01 disables.
  appendData(KvlBytes{0x10, 0x08, 0x72, 0x03, 0x06, 0x02, 0x05, static_cast<uint8_t>(enable ? 0x00 : 0x01)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addCheckPrinterStatusWithTransmitsId(uint8_t transmitsId) {
  // Uses the ordinary command, without the real-time byte in front.
  return addCheckPrinterStatusWithTransmitsId(transmitsId, false);
}

bool KvlCommandPOS::addCheckPrinterStatusWithTransmitsId(uint8_t transmitsId, bool useRealTime) {
  logCall("addCheckPrinterStatusWithTransmitsId:useRealTime:",
          std::to_string(transmitsId) + ", " + std::to_string(useRealTime));
  // These are decimal: 65 is sent as 1D 49 41. The battery request uses 0x62 (98), which is not
  // listed, so it is only reachable through addCheckBatteryStatus.
  constexpr uint8_t kAccepted[] = {4, 5, 63, 65, 66, 67, 68, 69};
  if (std::find(std::begin(kAccepted), std::end(kAccepted), transmitsId) == std::end(kAccepted)) {
    return setResult(false, "Invalid transmitsID value.");
  }
  KvlBytes command;
  // The real-time form is the same command with 10 in front.
  if (useRealTime) command.push_back(0x10);
  command.insert(command.end(), {0x1D, 0x49, transmitsId});
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addCheckBatteryStatus() {
  logCall("addCheckBatteryStatus", "");
  // An unknown model is let through; only one known not to be mobile is refused.
  if (isKnown() && !isMobile()) return setResult(false, "Not support.");
  appendData(KvlBytes{0x1D, 0x49, 0x62});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addOpenDrawerWithPin(uint8_t pin, uint64_t pulseOnTime, uint64_t pulseOffTime) {
  logCall("addOpenDrawerWithPin:pulseOnTime:pulseOffTime:",
          std::to_string(pin) + ", " + std::to_string(pulseOnTime) + ", " + std::to_string(pulseOffTime));
  // Each argument must fit its byte, so the checks come before the casts, which would otherwise
  // send 256 as 0. The times go out unscaled.
  if (pin > 1) return setResult(false, kInvalidPin);
  if (pulseOnTime > 255) return setResult(false, "pulseOnTime value range from 0 to 255");
  if (pulseOffTime > 255) return setResult(false, "pulseOffTime value range from 0 to 255");
  appendData(KvlBytes{0x1B, 0x70, pin, static_cast<uint8_t>(pulseOnTime), static_cast<uint8_t>(pulseOffTime)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addRealTimeOpenDrawerWithPin(uint8_t pin, uint64_t pulseTime) {
  logCall("addRealTimeOpenDrawerWithPin:pulseTime:", std::to_string(pin) + ", " + std::to_string(pulseTime));
  if (pin > 1) return setResult(false, kInvalidPin);
  // This pulse has its own scale from 1 to 8, so a time meant for addOpenDrawerWithPin cannot
  // simply be passed here.
  if (pulseTime < 1 || pulseTime > 8) return setResult(false, "pulseTime value range from 1 to 8");
  appendData(KvlBytes{0x10, 0x14, 0x01, pin, static_cast<uint8_t>(pulseTime)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addAsbWithEnable(bool enable) {
  logCall("addAsbWithEnable:", std::to_string(enable));
  // FF turns on all the report bits at once and 00 turns them all off. The four-byte blocks that
  // then arrive are taken out by parsePrinterStatusResponseWithData.
  appendData(KvlBytes{0x1D, 0x61, static_cast<uint8_t>(enable ? 0xFF : 0x00)});
  return setResult(true, std::nullopt);
}

// "_", text, 00.
bool KvlCommandPOS::parsePrinterInformationResult(std::span<const uint8_t> data, KvlBytes* remainData,
                                                  std::string* responseString) {
  const size_t start = find(data, kReplyStart, 0);
  // Both this and a missing terminator return before any output is touched, so the caller can try
  // again once more bytes are in. An empty text, 5F 00, is a valid reply.
  if (start == data.size()) return false;
  const size_t end = find(data, 0x00, start + 1);
  if (end == data.size()) return false;
  if (responseString != nullptr) {
    responseString->clear();
    // Only ASCII is defined for the text; other bytes would make the
    // result invalid UTF-8.
    for (size_t i = start + 1; i < end; ++i) {
      // One "?" stands for each replaced byte, so the text keeps the length of the reply.
      responseString->push_back(data[i] <= 0x7F ? static_cast<char>(data[i]) : '?');
    }
  }
  if (remainData != nullptr) *remainData = without(data, start, end);
  return true;
}

// "_", four bytes big-endian, 00; or the single byte 00.
bool KvlCommandPOS::parsePrinterInterfaceTypeResult(std::span<const uint8_t> data, KvlBytes* remainData,
                                                    int64_t* responseType) {
  if (data.empty()) return false;
  // Type 0 from a lone 00. Unlike the framed reply, this byte is not consumed: remainData gets it
  // back.
  if (data.size() == 1 && data[0] == 0x00) {
    if (responseType != nullptr) *responseType = 0;
    if (remainData != nullptr) *remainData = KvlBytes(data.begin(), data.end());
    return true;
  }
  const size_t start = find(data, kReplyStart, 0);
  // start is below data.size() once the first test has passed, so the unsigned subtraction cannot
  // wrap.
  if (start == data.size() || data.size() - start - 1 < 4) return false;
  // The terminator comes after all four value bytes; value bytes of 00 are
  // not taken for it, as the search runs from the end.
  const size_t firstTerminator = start + 5;
  size_t end = data.size();
  // i is one past the byte tested, which lets an unsigned index count down without passing zero.
  for (size_t i = data.size(); i > firstTerminator; --i) {
    if (data[i - 1] == 0x00) {
      end = i - 1;
      break;
    }
  }
  if (end == data.size()) return false;
  // Each byte is widened to 32 bits first; as a plain int, a high byte of 80 or more would be
  // shifted into the sign bit. 5F 00 00 01 02 00 gives 258.
  const uint32_t value = (uint32_t{data[start + 1]} << 24) | (uint32_t{data[start + 2]} << 16) |
                         (uint32_t{data[start + 3]} << 8) | uint32_t{data[start + 4]};
  // Goes through int32_t, so FF FF FF FF comes out as -1 rather than 4294967295.
  if (responseType != nullptr) *responseType = static_cast<int32_t>(value);
  if (remainData != nullptr) *remainData = without(data, start, end);
  return true;
}

// 37 45, state digit, 00.
bool KvlCommandPOS::parsePrinterBatteryStatus(std::span<const uint8_t> data, KvlBytes* remainData, int64_t* status) {
  size_t start = data.size();
  // Written as i + 1 < size so that empty input does not wrap and the second byte can be read.
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0x37 && data[i + 1] == 0x45) {
      start = i;
      break;
    }
  }
  if (start == data.size()) return false;
  const size_t end = find(data, 0x00, start + 2);
  if (end == data.size()) return false;
  const size_t digit = start + 2;
  const bool hasState = digit < end && data[digit] >= 0x30 && data[digit] <= 0x33;
  // Gives the character code, not the digit: 37 45 32 00 sets 50. A reply whose third byte is no
  // state digit still counts as parsed, with status 0.
  if (status != nullptr) *status = hasState ? data[digit] : 0;
  if (remainData != nullptr) *remainData = without(data, start, end);
  return true;
}

// Removes the status blocks it recognises and reports the last one, so later blocks override
// earlier ones. It returns true even when none was found; the caller sees that from status 1,
// dkStatus 0 and batteryStatus 2.
bool KvlCommandPOS::parsePrinterStatusResponseWithData(std::span<const uint8_t> data, KvlBytes* remainData,
                                                       int64_t* status, int64_t* dkStatus, int64_t* batteryStatus) {
  KvlBytes copy(data.begin(), data.end());
  int64_t foundStatus = 1;
  int64_t foundDk = 0;
  int64_t foundBattery = 2;
  // Exactly three bytes cannot hold a block and are passed on unchanged in remainData.
  if (copy.size() != 3) {
    size_t pos = 0;
    while (pos + 4 <= copy.size()) {
      const uint8_t* b = copy.data() + pos;
      if (!isStatusBlock(b)) {
        // Moves on by one byte, so a block is found even when other data in front of it has an odd
        // length.
        ++pos;
        continue;
      }
      int64_t sum = 0;
      if (b[0] & 0x20) sum += 4;
      // Both bits of the pair must be set, here and in the next test; one alone does not count.
      if ((b[2] & 0x0C) == 0x0C) sum += 8;
      if ((b[2] & 0x03) == 0x03) sum += 16;
      if (b[2] & 0x80) sum += 32;
      // The added 1 keeps real results apart from 1, which means no block: no flags give 2, while
      // 4 and 8 together give 13.
      foundStatus = sum != 0 ? sum + 1 : 2;
      // For 14 00 00 0F bit 2 is set, so this is 2, with status 2 and battery 1.
      foundDk = (b[0] & 0x04) ? 2 : 1;
      foundBattery = (b[1] & 0x01) ? 2 : 1;
      // pos stays where it is, since the bytes after the block have moved down to it and may begin
      // the next one.
      copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(pos), copy.begin() + static_cast<std::ptrdiff_t>(pos) + 4);
      // Three bytes left are the start of an answer of another kind.
      if (copy.size() == 3) break;
    }
  }
  if (status != nullptr) *status = foundStatus;
  if (dkStatus != nullptr) *dkStatus = foundDk;
  if (batteryStatus != nullptr) *batteryStatus = foundBattery;
  // Done last because copy is moved from and cannot be used afterwards.
  if (remainData != nullptr) *remainData = std::move(copy);
  return true;
}

}  // namespace tarn
