// Receipt builder: replies to the printer-setting queries. Every read is
// checked against the end of the received bytes: a reply cut short is not
// recognised, and a failed parse writes no output.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "KvlCommandPOS.h"

namespace tarn {

namespace {

// Opens the short replies. It can also occur as a value byte, so those parsers rely on the first
// one found being the start.
constexpr uint8_t kUnderscore = 0x5F;

using Span = std::span<const uint8_t>;

// Accepts a start beyond the end and reports nothing found, so callers can pass an offset past a
// header without testing it first.
std::optional<size_t> findByte(Span data, uint8_t byte, size_t from) {
  if (from > data.size()) return std::nullopt;
  const auto it = std::find(data.begin() + static_cast<ptrdiff_t>(from), data.end(), byte);
  if (it == data.end()) return std::nullopt;
  return static_cast<size_t>(it - data.begin());
}

// Finds the first occurrence, wherever it lies, so bytes of other replies may come before the
// header.
std::optional<size_t> findHeader(Span data, Span header) {
  const auto it = std::search(data.begin(), data.end(), header.begin(), header.end());
  if (it == data.end()) return std::nullopt;
  return static_cast<size_t>(it - data.begin());
}

// The data without the bytes [first, last].
KvlBytes without(Span data, size_t first, size_t last) {
  // Needs first <= last < data.size(). With five bytes, first 1 and last 3, bytes 0 and 4 stay.
  // The result is a new buffer, so the input is left as it was.
  KvlBytes rest(data.begin(), data.begin() + static_cast<ptrdiff_t>(first));
  rest.insert(rest.end(), data.begin() + static_cast<ptrdiff_t>(last) + 1, data.end());
  return rest;
}

// A null out means the caller does not want that result. T is deduced from both arguments and must
// agree, which is why callers cast the value to the output's exact type.
template <typename T>
void put(T* out, T value) {
  if (out != nullptr) *out = std::move(value);
}

// "_", one byte, 00: only the first "_" is tried.
bool parseOneByteReply(Span data, KvlBytes* remainData, uint8_t* value) {
  if (data.size() < 3) return false;
  const std::optional<size_t> start = findByte(data, kUnderscore, 0);
  // The closing 00 is looked for at its fixed place, so the value itself may be 00. For 5F 20 00
  // 11 the value is 20 and 11 remains.
  if (!start || *start + 2 >= data.size() || data[*start + 2] != 0x00) return false;
  put(value, data[*start + 1]);
  put(remainData, without(data, *start, *start + 2));
  return true;
}

// A mobile serial reply: header, text, 00. Gives the text's index in texts.
bool parseMobileSetting(Span data, uint8_t setting, std::span<const std::string_view> texts, KvlBytes* remainData,
                        int64_t* value) {
  if (data.empty()) return false;
  // The setting digit is part of the header, so an answer about another serial setting is not
  // matched and stays in the data.
  const uint8_t header[] = {0x37, 0x33, setting, 0x1F};
  const std::optional<size_t> start = findHeader(data, header);
  if (!start) return false;
  // The text starts at offset 4 and the search at 5, so a text has at least one byte.
  const std::optional<size_t> end = findByte(data, 0x00, *start + 5);
  if (!end) return false;
  const std::string_view text(reinterpret_cast<const char*>(data.data()) + *start + 4, *end - (*start + 4));
  const auto found = std::find(texts.begin(), texts.end(), text);
  // An unlisted text fails the parse, and the reply is then not removed from the data. With the
  // baud rates, 37 33 31 1F "9600" 00 gives index 2.
  if (found == texts.end()) return false;
  put(remainData, without(data, *start, *end));
  put(value, static_cast<int64_t>(found - texts.begin()));
  return true;
}

}  // namespace

bool KvlCommandPOS::parseMemorySwitchValueWithData(Span data, KvlBytes* remainData, KvlBytes* value) {
  const uint8_t header[] = {0x37, 0x21};
  const std::optional<size_t> start = findHeader(data, header);
  if (!start) return false;
  const std::optional<size_t> end = findByte(data, 0x00, *start + 2);
  if (!end) return false;
  // The switches are copied out before remainData is written, because data may be a view of the
  // very buffer that remainData replaces. The other parsers keep this order as well.
  KvlBytes switches(data.begin() + static_cast<ptrdiff_t>(*start + 2), data.begin() + static_cast<ptrdiff_t>(*end));
  put(remainData, without(data, *start, *end));
  put(value, std::move(switches));
  return true;
}

bool KvlCommandPOS::parseDoubleByteFontSelection(Span data, KvlBytes* remainData, uint8_t* doubleByteFont) {
  // Has the same shape as the cutter reply in parseCutAdjust. Nothing in the bytes tells them
  // apart, so the caller must know which query it sent.
  return parseOneByteReply(data, remainData, doubleByteFont);
}

bool KvlCommandPOS::parseGetBlackmarkMemoryNumberWithData(Span data, int64_t* number) {
  // Takes exactly one whole reply and has no remainData, so extra bytes before or after make it
  // fail. The number is a raw byte from 0 to 3, not a digit.
  if (data.size() != 3 || data[0] != kUnderscore || data[2] != 0x00 || data[1] > 3) return false;
  put(number, static_cast<int64_t>(data[1]));
  return true;
}

bool KvlCommandPOS::parseGetBlackmarkSettingWithMemoryWithData(Span data, int64_t* afterCut, int64_t* between) {
  if (data.size() != 7 || data[0] != kUnderscore || data[6] != 0x00) return false;
  // A high byte FF marks a negative distance held in the low byte alone.
  int64_t raw = data[4] + 256 * static_cast<int64_t>(data[5]);
  // With F0 FF the result is 240 - 256 = -16, which the division by eight below turns into -2
  // steps.
  if (data[5] == 0xFF) raw = data[4] != 0 ? static_cast<int64_t>(data[4]) - 256 : 0;
  put(afterCut, raw / 8);
  // Low byte first and in eighths, like the distance that addSetBlackmarkSettingWithMemory sends:
  // 20 03 is 800, so 100.
  put(between, static_cast<int64_t>((data[2] | (data[3] << 8)) / 8));
  return true;
}

bool KvlCommandPOS::parseInitializeBlackmarkSettingWithData(Span data, bool* result) {
  if (data.size() != 5) return false;
  static constexpr uint8_t kDone[] = {0x5F, 0x43, 0x4C, 0x52, 0x00};
  // The return value only says that five bytes came; whether the printer confirmed the reset is in
  // result.
  put(result, std::equal(data.begin(), data.end(), std::begin(kDone)));
  return true;
}

bool KvlCommandPOS::parsePowerSavingModeStatus(Span data, KvlBytes* remainData, bool* enable, uint64_t* sec) {
  if (data.size() < 4) return false;
  const std::optional<size_t> start = findByte(data, kUnderscore, 0);
  // Checked at a fixed offset because both value bytes may be 00, as in 5F 00 00 00 for off and
  // zero seconds. 5F 01 3C 00 reads as on with 60 seconds.
  if (!start || *start + 3 >= data.size() || data[*start + 3] != 0x00) return false;
  put(enable, data[*start + 1] == 0x01);
  put(sec, static_cast<uint64_t>(data[*start + 2]));
  put(remainData, without(data, *start, *start + 3));
  return true;
}

bool KvlCommandPOS::parseCutAdjust(Span data, KvlBytes* remainData, uint8_t* adjust) {
  return parseOneByteReply(data, remainData, adjust);
}

bool KvlCommandPOS::parseTearOffPosition(Span data, KvlBytes* remainData, int64_t* tearOff) {
  if (data.size() < 6) return false;
  static constexpr uint8_t kHeader[] = {0x37, 0x35, 0x30, 0x1F};
  const std::optional<size_t> start = findHeader(data, kHeader);
  // Offset 6 is the terminator and is not searched for, since a position byte can be 00: position
  // 256 arrives as 00 01. 2C 01 gives 300.
  if (!start || *start + 6 >= data.size() || data[*start + 6] != 0x00) return false;
  put(tearOff, static_cast<int64_t>(data[*start + 4] | (data[*start + 5] << 8)));
  put(remainData, without(data, *start, *start + 6));
  return true;
}

bool KvlCommandPOS::parseWidthWithData(Span data, KvlBytes* remainData, int64_t* width) {
  if (data.empty()) return false;
  const std::optional<size_t> start = findByte(data, kUnderscore, 0);
  if (!start) return false;
  // Starting at offset 2 demands at least one byte of text after the "_".
  const std::optional<size_t> end = findByte(data, 0x00, *start + 2);
  if (!end) return false;
  const size_t length = *end - (*start + 1);
  // At most three characters are taken, so the number cannot exceed 999 or overflow below.
  if (length < 1 || length > 3) return false;
  // The text's leading number, as the printer's firmware writes it; no
  // digits read as 0 and a sign counts.
  size_t i = *start + 1;
  while (i < *end && data[i] == ' ') ++i;
  // With 5F 35 37 36 00 there is no sign and the loop below reads 576. A negative number is
  // refused, while "-0" passes as 0.
  bool negative = false;
  if (i < *end && (data[i] == '+' || data[i] == '-')) negative = data[i++] == '-';
  int64_t value = 0;
  while (i < *end && data[i] >= '0' && data[i] <= '9') value = value * 10 + (data[i++] - '0');
  if (negative) value = -value;
  if (value < 0) return false;
  put(remainData, without(data, *start, *end));
  put(width, value);
  return true;
}

bool KvlCommandPOS::parseMobileSerialPortBuadrateWithData(Span data, KvlBytes* remainData, int64_t* baudrate) {
  // Same order as kBaudRates in the settings code, so a reported index can be passed back to
  // addSetMobileSerialPortBuadrate.
  static constexpr std::array<std::string_view, 9> kTexts = {"2400",  "4800",  "9600",  "14400", "19200",
                                                             "28800", "38400", "57600", "115200"};
  return parseMobileSetting(data, 0x31, kTexts, remainData, baudrate);
}

bool KvlCommandPOS::parseMobileSerialPortParityBitWithData(Span data, KvlBytes* remainData, int64_t* parityBit) {
  static constexpr std::array<std::string_view, 3> kTexts = {"0", "1", "2"};
  return parseMobileSetting(data, 0x32, kTexts, remainData, parityBit);
}

bool KvlCommandPOS::parseMobileSerialPortStopBitWithData(Span data, KvlBytes* remainData, int64_t* stopBit) {
  // The result is the position, so "1" gives 0 and "2" gives 1, the same numbers
  // addSetMobileSerialPortStopBit takes.
  static constexpr std::array<std::string_view, 2> kTexts = {"1", "2"};
  return parseMobileSetting(data, 0x33, kTexts, remainData, stopBit);
}

bool KvlCommandPOS::parseMobileSerialPortDataLengthWithData(Span data, KvlBytes* remainData, int64_t* dataLength) {
  // "7" gives 0 and "8" gives 1, matching the argument of addSetMobileSerialPortDataLength.
  static constexpr std::array<std::string_view, 2> kTexts = {"7", "8"};
  return parseMobileSetting(data, 0x34, kTexts, remainData, dataLength);
}

}  // namespace tarn
