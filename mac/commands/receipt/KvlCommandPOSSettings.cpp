// Receipt builder: printer settings (memory switches, black mark, power
// saving, cutter depth, tear-off, print width, mobile serial port).
#include <algorithm>
#include <array>
#include <string>

#include "KvlCommandPOS.h"

namespace tarn {

namespace {

// These texts are what a caller gets as the failure reason, so their exact spelling is part of the
// behaviour; changing one can break code that compares it.
constexpr const char kNotSupport[] = "Not support";
constexpr const char kNotSupportDevice[] = "Not support device";
constexpr const char kNotSupportValue[] = "Not support value.";
constexpr const char kNotSupportMobile[] = "Not support mobel.";

// The same kind of setting command starts differently on impact models; withPrefix picks between
// the two.
constexpr uint8_t kImpactPrefix[] = {0x08, 0x5E, 0x45};
constexpr uint8_t kStandardPrefix[] = {0x1D, 0x28, 0x45};

// The position in this table is the value callers pass to addSetMobileSerialPortBuadrate, and
// parseMobileSerialPortBuadrateWithData returns a position in a table of the same order. Change
// both tables together.
constexpr std::array<const char*, 9> kBaudRates = {"2400",  "4800",  "9600",  "14400", "19200",
                                                   "28800", "38400", "57600", "115200"};

// Low byte first, as the 16-bit fields here expect: 800 is 0x0320 and goes out as 20 03. Bits
// above the sixteenth are dropped, so range checks belong in the caller.
void pushLE16(KvlBytes& out, uint64_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// Builds a command from one of the two prefixes and the bytes after it. In rest, the first two
// bytes are a little-endian count of the bytes that follow them, and it is written by hand: a
// changed payload needs a changed count.
KvlBytes withPrefix(bool impact, std::initializer_list<uint8_t> rest) {
  // One size is used for both the allocation and the copy, so the prefixes must stay equally long.
  static_assert(sizeof kImpactPrefix == sizeof kStandardPrefix);
  KvlBytes out(sizeof kStandardPrefix + rest.size());
  std::copy_n(impact ? kImpactPrefix : kStandardPrefix, sizeof kStandardPrefix, out.begin());
  std::copy(rest.begin(), rest.end(), out.begin() + sizeof kStandardPrefix);
  return out;
}

// A null value adds nothing, whatever valueSize says; otherwise valueSize bytes must be readable
// at value.
void appendValue(KvlBytes& out, const uint8_t* value, size_t valueSize) {
  if (value != nullptr) out.insert(out.end(), value, value + valueSize);
}

std::string valueParam(size_t valueSize) { return "value size " + std::to_string(valueSize); }

}  // namespace

// Memory switches.

bool KvlCommandPOS::addSetMemorySwitchSettingStart() {
  // Setting changes go between this command and addSetMemorySwitchSettingEnd.
  logCall("addSetMemorySwitchSettingStart", "");
  // An unknown model gets the standard form. Its count 03 00 covers 01 and the letters "IN" (49
  // 4E); the impact form has the function byte alone, so its count is 1.
  appendData(isKnown() && isImpact() ? withPrefix(true, {0x01, 0x00, 0x01})
                                     : withPrefix(false, {0x03, 0x00, 0x01, 0x49, 0x4E}));
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetMemorySwitchSettingEnd() {
  logCall("addSetMemorySwitchSettingEnd", "");
  // The counterpart closes with function 02 and the letters "OUT", three letters instead of two,
  // hence the count of 4.
  appendData(isKnown() && isImpact() ? withPrefix(true, {0x01, 0x00, 0x02})
                                     : withPrefix(false, {0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}));
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetMemorySwitchInfoWithNumber(int64_t number) {
  logCall("addGetMemorySwitchInfoWithNumber:", std::to_string(number));
  // Only the low byte of the number is sent and nothing is refused: 257 asks for switch 1.
  const uint8_t n = static_cast<uint8_t>(number & 0xFF);
  appendData(withPrefix(isKnown() && isImpact(), {0x02, 0x00, 0x04, n}));
  return setResult(true, std::nullopt);
}

// Uses the standard prefix without looking at the model; the impact form has its own method,
// addSetMemorySwitchInfoForDotPrinter.
bool KvlCommandPOS::addSetMemorySwitchInfoWithNumber(int64_t number, const uint8_t* value, size_t valueSize) {
  logCall("addSetMemorySwitchInfoWithNumber:value:valueSize:", std::to_string(number) + ", " + valueParam(valueSize));
  // The count stays 0A (function, group, eight values) whatever the value size.
  KvlBytes command = withPrefix(false, {0x0A, 0x00, 0x03, static_cast<uint8_t>(number & 0xFF)});
  appendValue(command, value, valueSize);
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetMemorySwitchInfoWithNumber(int64_t number, const std::optional<KvlBytes>& data) {
  // An absent value becomes a null pointer, which appendValue takes as no bytes, so the command
  // still goes out with its header.
  return addSetMemorySwitchInfoWithNumber(number, data ? data->data() : nullptr, data ? data->size() : 0);
}

bool KvlCommandPOS::addSetMemorySwitchInfoForDotPrinter(const uint8_t* value, size_t valueSize) {
  logCall("addSetMemorySwitchInfoForDotPrinter:valueSize:", valueParam(valueSize));
  // The count 0x11 is 17: the function byte 03 and sixteen value bytes. It is fixed, so the caller
  // has to supply sixteen for the two to agree.
  KvlBytes command = withPrefix(true, {0x11, 0x00, 0x03});
  appendValue(command, value, valueSize);
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetMemorySwitchInfoForDotPrinter(const std::optional<KvlBytes>& data) {
  return addSetMemorySwitchInfoForDotPrinter(data ? data->data() : nullptr, data ? data->size() : 0);
}

bool KvlCommandPOS::addGetDoubleByteFontSelection() {
  logCall("addGetDoubleByteFontSelection", "");
  // Stricter than the other model checks here: an unknown model is refused too, because the
  // command is sent to known impact models only. The reply is read by
  // parseDoubleByteFontSelection.
  if (!(isKnown() && isImpact())) return setResult(false, kNotSupportDevice);
  appendData(KvlBytes{0x1F, 0x1F, 0x52});
  return setResult(true, std::nullopt);
}

// Black mark.

bool KvlCommandPOS::addGetBlackmarkMemoryNumber() {
  logCall("addGetBlackmarkMemoryNumber", "");
  // The last byte 00 asks which memory is in use; with 1 to 3 in that place the same command asks
  // for the settings of that memory.
  appendData(KvlBytes{0x1D, 0x28, 0x4D, 0x02, 0x00, 0xFF, 0x00});
  return setResult(true, std::nullopt);
}

// The next three leave the recorded outcome alone when they succeed.
bool KvlCommandPOS::addGetBlackmarkSettingWithMemoryNumber(int64_t memory) {
  // Zero is refused because it would turn the command into the memory number query above, whose
  // reply has another length.
  if (memory < 1 || memory > 3) return setResult(false, "Memory range error");
  appendData(KvlBytes{0x1D, 0x28, 0x4D, 0x02, 0x00, 0xFF, static_cast<uint8_t>(memory)});
  return true;
}

// The reply is read by parseInitializeBlackmarkSettingWithData, which expects "_CLR" and a closing
// 00.
bool KvlCommandPOS::addInitializeBlackmarkSetting() {
  appendData(KvlBytes{0x1D, 0x28, 0x4D, 0x00, 0x00, 0x43, 0x4C});
  return true;
}

// Sends up to three commands as one block: the cut distance, its storing in the memory, and the
// selection of that memory. Memory 0 has no distance of its own, so only the selection is sent and
// afterCut is ignored, even when out of range.
bool KvlCommandPOS::addSetBlackmarkSettingWithMemory(int64_t memory, int64_t afterCut, int64_t between) {
  // The printer takes no distance between marks; it is only read back.
  (void)between;
  // The cast turns a negative number into a huge one, so one comparison covers both ends of 0 to
  // 3.
  if (static_cast<uint64_t>(memory) > 3) return setResult(false, "Memory range error.");
  const uint8_t m = static_cast<uint8_t>(memory);
  KvlBytes command;
  if (m != 0) {
    // Negating as unsigned stays defined even for the smallest int64_t, which has no positive
    // counterpart.
    const uint64_t magnitude = afterCut < 0 ? 0 - static_cast<uint64_t>(afterCut) : static_cast<uint64_t>(afterCut);
    // Eight units per step must fit the 16-bit field; a cut value would move
    // the cutting position somewhere else.
    if (magnitude > 0xFFFF / 8) return setResult(false, "afterCut range is from -8191 to 8191");
    // The sign travels as its own byte, 2D for negative, and the magnitude follows in eighths of a
    // step: -100 gives 2D 20 03, since 100 * 8 is 800. The count 4 covers 02, the sign and the two
    // magnitude bytes.
    command = {0x1D, 0x28, 0x46, 0x04, 0x00, 0x02, static_cast<uint8_t>(afterCut < 0 ? 0x2D : 0x00)};
    pushLE16(command, magnitude * 8);
    // Must come after the distance command, because it stores the value just set into memory m.
    command.insert(command.end(), {0x1D, 0x28, 0x4D, 0x02, 0x00, 0x01, m});
  }
  command.insert(command.end(), {0x1D, 0x28, 0x4D, 0x02, 0x00, 0x03, m});
  appendData(command);
  return true;
}

namespace {
// Third byte of the 08 4C command, the letters A, L and R.
constexpr uint8_t kCalibrate = 0x41, kBlackMarkMode = 0x4C, kReceiptMode = 0x52;
}

bool KvlCommandPOS::addCalibrationBlackMark() {
  logCall("addCalibrationBlackMark", "");
  // Only a model known not to be mobile is refused; with no known model the command is sent and
  // the caller answers for it. The two mode selections below and the serial port methods follow
  // the same rule.
  if (isKnown() && !isMobile()) return setResult(false, kNotSupport);
  appendData(KvlBytes{0x08, 0x4C, kCalibrate});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSelectBlackMarkMode() {
  logCall("addSelectBlackMarkMode", "");
  if (isKnown() && !isMobile()) return setResult(false, kNotSupport);
  appendData(KvlBytes{0x08, 0x4C, kBlackMarkMode});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSelectReceiptMode() {
  logCall("addSelectReceiptMode", "");
  if (isKnown() && !isMobile()) return setResult(false, kNotSupport);
  appendData(KvlBytes{0x08, 0x4C, kReceiptMode});
  return setResult(true, std::nullopt);
}

// Power saving, cutter, tear-off, test print, peripheral.

bool KvlCommandPOS::addSetPowerSavingMode(bool enable, uint64_t sec) {
  logCall("addSetPowerSavingMode:sec:", std::to_string(enable) + ", " + std::to_string(sec));
  // The range is tested before the model, so a value above 255 reports the range even on a model
  // without power saving.
  if (sec > 255) return setResult(false, "sec range is from 0 to 255");
  if (isKnown() && !device_.supportPowerSavingMode()) return setResult(false, kNotSupport);
  // Impact models take the function as the digit "0", others as the byte 00. Enabling with 60
  // seconds on a standard model gives 08 5E 50 00 01 3C. The seconds are sent when disabling too.
  appendData(KvlBytes{0x08, 0x5E, 0x50, static_cast<uint8_t>(isKnown() && isImpact() ? 0x30 : 0x00),
                      static_cast<uint8_t>(enable ? 1 : 0), static_cast<uint8_t>(sec)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetPowerSavingMode() {
  logCall("addGetPowerSavingMode", "");
  if (isKnown() && !device_.supportPowerSavingMode()) return setResult(false, kNotSupport);
  // The function is one above that of the set command in both forms. The reply is read by
  // parsePowerSavingModeStatus.
  appendData(KvlBytes{0x08, 0x5E, 0x50, static_cast<uint8_t>(isKnown() && isImpact() ? 0x31 : 0x01)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetCutterAdjust(uint8_t value) {
  logCall("addSetCutterAdjust:", std::to_string(value));
  // The steps are not continuous and are written in hex: 0x10 is accepted, while decimal 10 (0x0A)
  // is not.
  static constexpr uint8_t kValues[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x20, 0x30, 0x40, 0x50};
  if (isKnown() && !device_.supportCutterDepthAdjust()) return setResult(false, kNotSupport);
  if (std::find(std::begin(kValues), std::end(kValues), value) == std::end(kValues)) {
    return setResult(false, "Invalid valud");
  }
  appendData(KvlBytes{0x08, 0x5E, 0x43, 0x30, value});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetCutterAdjust() {
  logCall("addGetCutterAdjust", "");
  if (isKnown() && !device_.supportCutterDepthAdjust()) return setResult(false, kNotSupport);
  appendData(KvlBytes{0x08, 0x5E, 0x43, 0x31});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetTearOffPosition(int64_t position) {
  logCall("addSetTearOffPosition:", std::to_string(position));
  if (isKnown()) {
    // A maximum of 0 is how the device table says there is no tear-off setting. Without a known
    // model there is no limit to compare with, so the position is not checked.
    const int64_t max = device_.maxTearOffPosition();
    if (max == 0) return setResult(false, kNotSupport);
    if (position < 0 || position > max) {
      return setResult(false, "position range is from 0 to " + std::to_string(max));
    }
  }
  // The count 4 covers 20 00 and the two position bytes; position 300 is appended as 2C 01.
  KvlBytes command{0x1D, 0x28, 0x45, 0x04, 0x00, 0x20, 0x00};
  pushLE16(command, static_cast<uint64_t>(position));
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetTearOffPosition() {
  logCall("addGetTearOffPosition", "");
  if (isKnown() && device_.maxTearOffPosition() == 0) return setResult(false, kNotSupport);
  appendData(KvlBytes{0x1D, 0x28, 0x45, 0x02, 0x00, 0x21, 0x00});
  return setResult(true, std::nullopt);
}

// Needs no particular model and leaves no setting behind in this builder; the count 2 covers the
// last two bytes.
bool KvlCommandPOS::addSetTestPrint() {
  logCall("addSetTestPrint", "");
  appendData(KvlBytes{0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSelectPeripheral(uint8_t peripheral) {
  // Only these exact values pass; they cannot be combined, so 0x21 is refused although 0x20 and
  // 0x01 are both listed.
  static constexpr uint8_t kPeripherals[] = {0x01, 0x02, 0x03, 0x20, 0x30};
  if (std::find(std::begin(kPeripherals), std::end(kPeripherals), peripheral) == std::end(kPeripherals)) {
    return setResult(false, "Invalid Peripheral");
  }
  appendData(KvlBytes{0x1B, 0x3D, peripheral});
  return setResult(true, std::nullopt);
}

// Print width.

bool KvlCommandPOS::addSetWidth(int64_t width) {
  logCall("addSetWidth:", std::to_string(width));
  // The negative test comes first, since the cast would make a negative width huge before it is
  // compared with the model's maximum.
  if (width < 0 || static_cast<uint64_t>(width) > device_.maxWidth()) {
    return setResult(false, kNotSupportValue);
  }
  const std::string digits = std::to_string(width);
  // The width goes as decimal text after a length byte, not as a binary number: 576 gives 08 5E 4B
  // 77 03 35 37 36.
  KvlBytes command{0x08, 0x5E, 0x4B, 0x77, static_cast<uint8_t>(digits.size())};
  command.insert(command.end(), digits.begin(), digits.end());
  logText("addSetWidth:", "cmd = " + kvlDescribeBytes(command));
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetWidth() {
  logCall("addGetWidth", "");
  // Same command as for setting, with 72 ("r") in place of 77 ("w") and a text length of 0.
  // parseWidthWithData reads the reply.
  appendData(KvlBytes{0x08, 0x5E, 0x4B, 0x72, 0x00});
  return setResult(true, std::nullopt);
}

// Mobile serial port.

bool KvlCommandPOS::addSetMobileSerialPortBuadrate(int64_t index) {
  // Takes an index into kBaudRates, not a rate: 2 stands for 9600.
  logCall("addSetMobileSerialPortBuadrate:", std::to_string(index));
  if (isKnown() && !isMobile()) return setResult(false, kNotSupportMobile);
  // A negative index becomes huge in the cast and is refused here, before the table is read.
  if (static_cast<uint64_t>(index) >= kBaudRates.size()) return setResult(false, kNotSupportValue);
  const std::string rate = kBaudRates[static_cast<size_t>(index)];
  // The count is the text length plus 2 for 0B and 01, so "9600" gives 06 00 0B 01 39 36 30 30.
  KvlBytes command{0x1D, 0x28, 0x45, static_cast<uint8_t>(rate.size() + 2), 0x00, 0x0B, 0x01};
  command.insert(command.end(), rate.begin(), rate.end());
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetMobileSerialPortParityBit(int64_t parity) {
  logCall("addSetMobileSerialPortParityBit:", std::to_string(parity));
  if (isKnown() && !isMobile()) return setResult(false, kNotSupportMobile);
  if (static_cast<uint64_t>(parity) > 2) return setResult(false, kNotSupportValue);
  // Sent as an ASCII digit, so parity 2 becomes 32; the count 3 covers 0B, the setting number and
  // this digit.
  appendData(KvlBytes{0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x02, static_cast<uint8_t>('0' + parity)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetMobileSerialPortStopBit(int64_t stopBit) {
  logCall("addSetMobileSerialPortStopBit:", std::to_string(stopBit));
  if (isKnown() && !isMobile()) return setResult(false, kNotSupportMobile);
  if (stopBit != 0 && stopBit != 1) return setResult(false, kNotSupportValue);
  // One or two stop bits go as the bytes 01 and 02, not as digits.
  appendData(KvlBytes{0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x03, static_cast<uint8_t>(stopBit + 1)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetMobileSerialPortDataLength(int64_t dataLength) {
  logCall("addSetMobileSerialPortDataLength:", std::to_string(dataLength));
  if (isKnown() && !isMobile()) return setResult(false, kNotSupportMobile);
  if (dataLength != 0 && dataLength != 1) return setResult(false, kNotSupportValue);
  // The argument is a choice, not a length: 0 sends the digit 7 and 1 sends the digit 8.
  appendData(KvlBytes{0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x04, static_cast<uint8_t>(dataLength ? '8' : '7')});
  return setResult(true, std::nullopt);
}

namespace {
// Reads back a serial setting. 0C takes the place of the 0B used for setting, and the numbers 01
// to 04 mean the same in both. The reply carries the number as a digit, 31 to 34, which is how the
// parsers tell the four apart.
KvlBytes mobileQuery(uint8_t setting) { return {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0C, setting}; }
}  // namespace

bool KvlCommandPOS::addGetMobileSerialPortBuadrate() {
  logCall("addGetMobileSerialPortBuadrate", "");
  if (isKnown() && !isMobile()) return setResult(false, kNotSupportMobile);
  appendData(mobileQuery(0x01));
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetMobileSerialPortParityBit() {
  logCall("addGetMobileSerialPortParityBit", "");
  if (isKnown() && !isMobile()) return setResult(false, kNotSupportMobile);
  appendData(mobileQuery(0x02));
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetMobileSerialPortStopBit() {
  logCall("addGetMobileSerialPortStopBit", "");
  if (isKnown() && !isMobile()) return setResult(false, kNotSupportMobile);
  appendData(mobileQuery(0x03));
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetMobileSerialPortDataLength() {
  logCall("addGetMobileSerialPortDataLength", "");
  if (isKnown() && !isMobile()) return setResult(false, kNotSupportMobile);
  appendData(mobileQuery(0x04));
  return setResult(true, std::nullopt);
}

}  // namespace tarn
