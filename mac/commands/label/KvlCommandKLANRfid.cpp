// Label builder: the RFID encoder's lines, the switch back to the receipt
// command language and the sound gates. Passwords and tag data never reach
// the log: only their lengths do.
#include "CatalogueModelNames.h"
#include "KvlCommandKLAN.h"
#include "internal/LabelText.h"

namespace tarn {

namespace {

using label::format;

// Shared by the write and read methods, which apply the same limits to block and length.
constexpr char kStartBlockRange[] = "The startBlock value range is from 4 to 15.";
constexpr char kLengthRange[] = "The length value range is from 1 to 12.";
constexpr char kInvalidDataType[] = "Invalid dataType value.";

// Ranges are tested on the value read as unsigned, so negatives fail.
bool outside(int64_t value, uint64_t low, uint64_t high) {
  // -1 turns into 18446744073709551615, above any upper limit used here. With a low of 0 the first
  // comparison cannot hold, so the upper one does all the work.
  const auto v = static_cast<uint64_t>(value);
  return v < low || v > high;
}

}  // namespace

// Besides answering, this records the failed result, so callers just return false. They call it
// before testing their arguments, so an unsuitable model is reported ahead of a bad value.
bool KvlCommandKLAN::rfidRefused() {
  if (!modelLacks(device_.isSupportRFID())) return false;
  setResult(false, "RFID not support.");
  return true;
}

// Fills in retry 3, retryWriteLabel 2 and power 15, all within the limits of the full form, so
// type is the one value that can still be out of range.
bool KvlCommandKLAN::addSetupRf(uint8_t type) {
  logCall("addSetupRf:", "");
  return addSetupRf(type, 3, 2, 15);
}

// Checks the four values in order and reports the first that fails. Type 1 with the defaults above
// gives >RFS,1,3,2,15 plus CR LF.
bool KvlCommandKLAN::addSetupRf(uint8_t type, int64_t retry, int64_t retryWriteLabel, int64_t power) {
  logCall("addSetupRf:retry:retryWriteLabel:power:", format("%d, %ld, %ld, %ld", type, retry, retryWriteLabel, power));
  if (rfidRefused()) return false;
  // The type is unsigned, so an upper limit is enough.
  if (type > 5) return setResult(false, "Invalid type value.");
  if (outside(retry, 0, 10)) return setResult(false, "The retry value range is from 0 to 10.");
  if (outside(retryWriteLabel, 0, 5)) {
    return setResult(false, "The retryLabel value range is from 0 to 5.");
  }
  if (outside(power, 0, 30)) return setResult(false, "The power value range is from 0 to 30.");
  appendLine(format(">RFS,%d,%ld,%ld,%ld\r\n", type, retry, retryWriteLabel, power));
  return setResult(true, std::nullopt);
}

// With the flag set the line reads >RFCP,P, otherwise >RFCP.
bool KvlCommandKLAN::addCalibrationRfTransponderPosition(bool usePosition) {
  logCall("addCalibrationRfTransponderPosition:", label::yn(usePosition));
  if (rfidRefused()) return false;
  appendLine(format(">RFCP%s\r\n", usePosition ? ",P" : ""));
  return setResult(true, std::nullopt);
}

// Uses the same 0 to 30 limits for power as addSetupRf; keep the two in step.
bool KvlCommandKLAN::addSetReadWriteRfPower(int64_t power) {
  logCall("addSetReadWriteRfPower:", std::to_string(power));
  if (rfidRefused()) return false;
  if (outside(power, 0, 30)) return setResult(false, "The value range is from 0 to 30.");
  appendLine(format(">RFP,%ld\r\n", power));
  return setResult(true, std::nullopt);
}

// Sets the two retry counts without type or power, under the same limits as addSetupRf. Counts 3
// and 2 give >RR,3,2.
bool KvlCommandKLAN::addSetReadWriteRfRetryWithRetryCount(int64_t retryCount, int64_t retryWriteLabel) {
  logCall("addSetReadWriteRfRetryWithRetryCount:retryWriteLabel:", format("%ld, %ld", retryCount, retryWriteLabel));
  if (rfidRefused()) return false;
  if (outside(retryCount, 0, 10)) {
    return setResult(false, "The retryCount value range is from 0 to 10.");
  }
  if (outside(retryWriteLabel, 0, 5)) {
    return setResult(false, "The retryLabel value range is from 0 to 5.");
  }
  appendLine(format(">RR,%ld,%ld\r\n", retryCount, retryWriteLabel));
  return setResult(true, std::nullopt);
}

// A position beyond the model's range is moved to the nearest limit instead of being refused, so
// the value sent can differ from the one logged.
bool KvlCommandKLAN::addSetRfTransPosition(int64_t position) {
  logCall("addSetRfTransPosition:", std::to_string(position));
  if (rfidRefused()) return false;
  int64_t sent = position;
  // The limits are applied just for a supported model; otherwise the position goes out as given.
  if (device_.isSupportModel()) {
    sent = std::max(sent, device_.minRfTransPositionRange());
    sent = std::min(sent, device_.maxRfTransPositionRange());
  }
  appendLine(format(">RFTP,%ld\r\n", sent));
  return setResult(true, std::nullopt);
}

// Appends the total length and then the field lengths, which must add up to it. A total of 96 with
// fields 8, 40 and 48 gives >RFES,96,'8,40,48'. More than 15 fields are refused.
bool KvlCommandKLAN::addDefineEpcDataStructWithLength(uint64_t length, const std::vector<int64_t>& fieldLength) {
  if (fieldLength.size() > 15) return setResult(false, "fieldLength error.");
  uint64_t sum = 0;
  for (int64_t field : fieldLength) sum += static_cast<uint64_t>(field);
  if (sum != length) return setResult(false, "Length not equal total fieldLength");
  std::string line = format(">RFES,%lu,'", length);
  for (size_t i = 0; i < fieldLength.size(); ++i) {
    // The comma goes before each field but the first, so none trails ahead of the closing
    // apostrophe.
    if (i > 0) line += ',';
    line += std::to_string(fieldLength[i]);
  }
  line += "'\r\n";
  appendLine(line);
  return setResult(true, std::nullopt);
}

// Type 2 goes out as the E form with data alone; its startBlock and length are logged but not
// checked or sent. The other types need a block range and data that fits it.
bool KvlCommandKLAN::addWriteRfTagWithDataType(int64_t dataType, int64_t startBlock, int64_t length,
                                               const std::string& data) {
  logCall("addWriteRfTagWithDataType:startBlock:length:data:",
          format("%ld, %ld, %ld, data length %zu", dataType, startBlock, length, data.size()));
  if (rfidRefused()) return false;
  if (dataType < 0 || dataType > 3) return setResult(false, kInvalidDataType);
  if (dataType != 2) {
    // Type 0 takes one character per unit of length, types 1 and 3 take two: length 3 means 3 or 6
    // characters. A negative length becomes huge here, and the range test further down still
    // catches what wraps around.
    const uint64_t expected = static_cast<uint64_t>(length) * (dataType == 0 ? 1 : 2);
    // Counted in UTF-16 units. The ASCII test below makes that equal to the number of bytes by the
    // time the data is sent.
    if (kvlUtf16Length(data) != expected) return setResult(false, "data length error.");
    if (outside(startBlock, 4, 15)) return setResult(false, kStartBlockRange);
    if (outside(length, 1, 12)) return setResult(false, kLengthRange);
    // Keeps the last block at 15 or lower: start 4 with length 12 sums to 16 and passes, start 5
    // with length 12 reaches 17 and is refused.
    if (startBlock + length >= 17) return setResult(false, "Not support address.");
  }
  // The line is ASCII: other data cannot be sent.
  if (!label::isAscii(data)) return setResult(false, "data encoding fail.");
  if (label::breaksLine(data)) return setResult(false, "data must not hold CR or LF.");
  if (dataType == 2) {
    appendQuoted(">RFW,E,'", label::bytesOf(data));
  } else {
    // The type indexes the letter table directly, which relies on the 0 to 3 test near the top.
    appendQuoted(format(">RFW,%c,%ld,%ld,'", labelcommand::kRfidDataTypeLetters[dataType], startBlock, length),
                 label::bytesOf(data));
  }
  return setResult(true, std::nullopt);
}

// Builds the read line, with P as its last field when the value is to be printed and S otherwise.
bool KvlCommandKLAN::addReadRfTagWithDataType(int64_t dataType, int64_t startBlock, int64_t length,
                                              bool printReadValue) {
  logCall("addReadRfTagWithDataType:startBlock:length:printReadValue:",
          format("%ld, %ld, %ld, %s", dataType, startBlock, length, label::yn(printReadValue)));
  if (rfidRefused()) return false;
  const char mode = printReadValue ? 'P' : 'S';
  // Type 2 returns before the block checks, since its line has no block or length.
  if (dataType == 2) {
    appendLine(format(">RFR,E,%c\r\n", mode));
    return setResult(true, std::nullopt);
  }
  if (outside(startBlock, 4, 15)) return setResult(false, kStartBlockRange);
  if (outside(length, 1, 12)) return setResult(false, kLengthRange);
  // This has to stay ahead of the table lookup below. As it follows the range tests, an unknown
  // type with a bad startBlock gets the startBlock message.
  if (dataType != 0 && dataType != 1 && dataType != 3) return setResult(false, kInvalidDataType);
  appendLine(format(">RFR,%c,%ld,%ld,%c\r\n", labelcommand::kRfidDataTypeLetters[dataType], startBlock, length, mode));
  return setResult(true, std::nullopt);
}

// Takes the old and new access and kill passwords, all four required. Nothing is appended until
// they have passed both loops.
bool KvlCommandKLAN::addSetRfPasswordWithOldAccessPassword(const std::string& oldAccessPassword,
                                                           const std::string& oldKillPassword,
                                                           const std::string& newAccessPassword,
                                                           const std::string& newKillPassword) {
  logCall(
      "addSetRfPasswordWithOldAccessPassword:oldKillPassword:newAccessPassword:"
      "newKillPassword:",
      format("password lengths %zu, %zu, %zu, %zu", oldAccessPassword.size(), oldKillPassword.size(),
             newAccessPassword.size(), newKillPassword.size()));
  if (rfidRefused()) return false;
  // Holds pointers to the arguments, so nothing is copied. The order of the entries decides which
  // message is given when several lengths are wrong.
  const std::pair<const std::string*, const char*> passwords[] = {
      {&oldAccessPassword, "The oldAccessPassword length 8."},
      {&oldKillPassword, "The oldKillPassword length 8."},
      {&newAccessPassword, "The newAccessPassword length 8."},
      {&newKillPassword, "The newKillPassword length 8."}};
  // All lengths are tested before any content, so a wrong length in the last password is reported
  // ahead of a non-ASCII character in the first. An empty password fails here.
  for (const auto& [password, message] : passwords) {
    if (kvlUtf16Length(*password) != 8) return setResult(false, message);
  }
  // Eight UTF-16 units that are all ASCII also make eight bytes, so the field built below starts
  // from passwords of a fixed width.
  for (const auto& [password, message] : passwords) {
    if (!label::isAscii(*password)) return setResult(false, "password encoding fail.");
    if (label::breaksLine(*password)) return setResult(false, "password must not hold CR or LF.");
  }
  const std::string field =
      labelcommand::rfidPasswordField<char>(oldAccessPassword, oldKillPassword, newAccessPassword, newKillPassword);
  appendQuoted(">RFZ,'", label::bytesOf(field));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addSetRfLock() { return addFixedLine("addSetRfLock", ">RFLK\r\n", true); }

bool KvlCommandKLAN::addSetRfUnlock() { return addFixedLine("addSetRfUnlock", ">RFUL\r\n", true); }

bool KvlCommandKLAN::addSetRfTagKill() { return addFixedLine("addSetRfTagKill", ">RFKL\r\n", true); }

// Accepts 1 to 5; being unsigned, the value still needs the lower test to keep out 0. Information
// 3 gives >RFI,3.
bool KvlCommandKLAN::addGetRfInformationWithInformation(uint8_t information) {
  logCall("addGetRfInformationWithInformation:", std::to_string(information));
  if (rfidRefused()) return false;
  if (information < 1 || information > 5) return setResult(false, "Invalid information value.");
  appendLine(format(">RFI,%d\r\n", information));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::addResetRfValidVoidCount() { return addFixedLine("addResetRfValidVoidCount", ">RFVR\r\n", true); }

bool KvlCommandKLAN::addGetRfHardwareSetting() { return addFixedLine("addGetRfHardwareSetting", ">RFHR\r\n", true); }

bool KvlCommandKLAN::addChangeKVLPOS() {
  logCall("addChangeKVLPOS", "");
  // A supported model must be the label variant named here. When the model is not supported there
  // is no name test, and the bytes are appended.
  if (device_.isSupportModel() && device_.modelName() != model_names::kLarkLabelModel) {
    return setResult(false, "Not support device.");
  }
  // Appended as raw bytes, not as a text line, so no CR LF follows.
  appendData(KvlBytes{0x1B, 0x19, 0x19, 0x50, 0x01});
  return setResult(true, std::nullopt);
}

// Checks the model, then lets the base class do the work and set the result.
bool KvlCommandKLAN::addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data) {
  // Missing and empty data both show up as length 0 in the log.
  logCall("addDownloadSoundWithType:data:", format("%ld, data length %zu", type, data ? data->size() : size_t{0}));
  if (modelLacks(device_.supportDownloadSound())) return setResult(false, "Not support device.");
  // The base's own form choice (by the inherited model name); a qualified
  // call, since this builder refuses the explicit form.
  return KvlCommandObjectCommon::addDownloadSoundWithType(type, data, modelName_ == model_names::kLarkModel);
}

// Refuses whatever the arguments are; the data parameter is left unnamed because it is not read.
bool KvlCommandKLAN::addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& /*data*/, bool isLark) {
  logCall("addDownloadSoundWithType:data:isLark:", format("%ld, %s", type, label::yn(isLark)));
  return setResult(false, "Not Support");
}

// Both test forms log the call and then fail without appending anything.
bool KvlCommandKLAN::addTestSoundWithType(int64_t type) {
  logCall("addTestSoundWithType:", std::to_string(type));
  return setResult(false, "Not Support");
}

bool KvlCommandKLAN::addTestSoundWithType(int64_t type, bool isLark) {
  logCall("addTestSoundWithType:isLark:", format("%ld, %s", type, label::yn(isLark)));
  return setResult(false, "Not Support");
}

}  // namespace tarn
