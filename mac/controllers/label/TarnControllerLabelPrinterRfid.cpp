// The label printer's RFID encoder: setup, calibration, transponder position
// and passwords go to the printer at once; tag writes, the lock and the EPC
// structure travel with the job. Passwords never reach a log: their write is
// the port's sensitive one. Tag data is named by length here and logged by
// the port with the job, as any job's bytes are.

#include <algorithm>
#include <limits>
#include <string_view>

#include "internal/LabelText.h"
#include "KvlCommandKLAN.h"
#include "KvlCommandPOS.h"
#include "LabelPrinterSupport.h"
#include "TarnControllerLabelPrinter.h"
#include "ControllerRoutes.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// Compared with a length in UTF-16 units, not with the byte size of the string.
constexpr size_t kPasswordLength = 8;
// Upper limit on the parts of the field list; empty parts count as well, since parseFieldSizes
// stores them as 0.
constexpr size_t kMaxEpcFields = 15;

// The field sizes of an EPC structure: decimal numbers separated by commas,
// blanks and tabs around each allowed, an empty part counting 0. None when a
// part holds anything else or the numbers overflow.
std::optional<std::vector<int64_t>> parseFieldSizes(std::string_view list, uint64_t& sum) {
  // The list "8, 3,,20" yields 8, 3, 0 and 20 with a sum of 31. When the result is none, `sum` may
  // hold a partial total, so a caller has to test the result before using it.
  std::vector<int64_t> sizes;
  sum = 0;
  // The loop has no condition because the last part is known only when no further comma is found.
  // A trailing comma leaves `start` at the end of the list, where substr still gives a valid empty
  // part: "8," is 8 and 0.
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    std::string_view part =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    int64_t value = 0;
    for (char c : part) {
      // A sign or a blank between digits fails here as well, so "-4" and "1 2" are refused and no
      // size can be negative.
      if (c < '0' || c > '9') return std::nullopt;
      // Tested before the multiplication because signed overflow is undefined; the right side is
      // the largest value that can still take this digit.
      if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    sizes.push_back(value);
    sum += static_cast<uint64_t>(value);
    // The old sum and the new value are each at most the signed maximum, so their unsigned
    // addition can't wrap before this test sees it.
    if (sum > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return sizes;
}

}  // namespace

// Common gate of the RFID methods. Callers treat a nonzero result as the refusal to return, which
// depends on TARN_SUCCESS being 0. `function` names the caller in the trace line.
int64_t TarnControllerLabelPrinter::checkRfid(const char* function) {
  const OperationLock operation(*this);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // A throwaway builder is made just to look up what the model can do.
  if (!KvlCommandKLAN(modelName()).getDevice().isSupportRFID()) {
    TARN_LOG(::tarn::LogLevel::trace, function, "%s", "Not support model");
    return TARN_FAIL_NOT_SUPPORTED;
  }
  return TARN_SUCCESS;
}

// Sends a finished builder straight to the port, outside the job buffer, and counts as success
// only if the whole frame was written. `secret` chooses the port's sensitive write.
int64_t TarnControllerLabelPrinter::writeRfidNow(KvlCommandKLAN& builder, bool secret) {
  const OperationLock operation(*this);
  const auto port = devCommPort();
  const int64_t id = deviceId();
  Bytes framed;
  // Three framings exclude each other: raw mode sends the bytes bare, USB control with a positive
  // id wraps them in a POS command for the peripheral device, and otherwise the device id goes
  // into the frame.
  if (rawCommandMode(*this)) {
    framed = builder.getBuffer();
  } else if (port && port->getEnableUsbControl() && id > 0) {
    KvlCommandPOS pos;
    // Only the low byte of the id is sent, so an id of 300 would travel as 44.
    pos.addSendDataToUsbPeripheralDevice(builder.getBuffer(), static_cast<uint8_t>(id & 0xFF));
    framed = pos.getBuffer();
  } else {
    framed = builder.getBufferWithDeviceID(static_cast<uint8_t>(id & 0xFF));
  }
  // A missing port has passed through the last framing branch above, so it must be caught here
  // before the pointer is used.
  if (!port || framed.empty()) return TARN_FAIL;
  const int64_t written = secret ? port->writeSensitiveDataInSync(framed, 2.0) : port->writeDataInSync(framed, 2.0);
  // A short write fails too, because the printer would hold only part of the command.
  return written == static_cast<int64_t>(framed.size()) ? TARN_SUCCESS : TARN_FAIL;
}

int64_t TarnControllerLabelPrinter::setupRFID(int64_t rfidType, int64_t numberOfRetries, int64_t numberOfLabel,
                                              int64_t radioPower) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setupRFID:numberOfRetries:numberOfLabel:radioPower:", "%ld, %ld, %ld, %ld",
                 static_cast<long>(rfidType), static_cast<long>(numberOfRetries), static_cast<long>(numberOfLabel),
                 static_cast<long>(radioPower));
  if (const int64_t refused = checkRfid("TarnControllerLabelPrinter::setupRFID:")) return refused;
  // The type is refused when out of range, while the numbers below are clamped: 25 retries become
  // 10 and a power of -3 becomes 0. The test also keeps the cast to uint8_t lossless.
  if (rfidType < 0 || rfidType > 5) return TARN_FAIL_INVALID_PARAMETER;
  KvlCommandKLAN builder(modelName());
  if (!builder.addSetupRf(static_cast<uint8_t>(rfidType), std::clamp<int64_t>(numberOfRetries, 0, 10),
                          std::clamp<int64_t>(numberOfLabel, 0, 5), std::clamp<int64_t>(radioPower, 0, 30)))
    return TARN_FAIL_INVALID_PARAMETER;
  return writeRfidNow(builder);
}

int64_t TarnControllerLabelPrinter::calibrateRFID() {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("calibrateRFID", "%s", "call");
  if (const int64_t refused = checkRfid("TarnControllerLabelPrinter::calibrateRFID")) return refused;
  KvlCommandKLAN builder(modelName());
  if (!builder.addCalibrationRfTransponderPosition(false)) return TARN_FAIL_INVALID_PARAMETER;
  return writeRfidNow(builder);
}

int64_t TarnControllerLabelPrinter::setRFIDPosition(int64_t position) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setRFIDPosition:", "%ld", static_cast<long>(position));
  if (const int64_t refused = checkRfid("TarnControllerLabelPrinter::setRFIDPosition:")) return refused;
  KvlCommandKLAN builder(modelName());
  // The limits are those of a signed 16-bit number, so 40000 is sent as 32767.
  if (!builder.addSetRfTransPosition(std::clamp<int64_t>(position, -32768, 32767))) return TARN_FAIL_INVALID_PARAMETER;
  return writeRfidNow(builder);
}

int64_t TarnControllerLabelPrinter::setRFIDPassword(const std::string& oldAccessPwd, const std::string& oldKillPwd,
                                                    const std::string& newAccessPwd,
                                                    const std::string& newKillPwd) try {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerLabelPrinter::setRFIDPassword:oldKillPwd:newAccessPwd:newKillPwd:";
  TARN_LOG(::tarn::LogLevel::trace, kFunc, "password lengths %zu, %zu, %zu, %zu", oldAccessPwd.size(),
           oldKillPwd.size(), newAccessPwd.size(), newKillPwd.size());
  // Repeated here although checkRfid tests it too: the password test comes in between, and a
  // closed printer is to be reported ahead of a bad password.
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The passwords are checked before the model: a bad one is 1004 anywhere.
  for (const std::string* password : {&oldAccessPwd, &oldKillPwd, &newAccessPwd, &newKillPwd}) {
    if (kvlUtf16Length(*password) != kPasswordLength) {
      TARN_LOG(::tarn::LogLevel::trace, kFunc, "%s", "parameter length not 8.");
      return TARN_FAIL_INVALID_PARAMETER;
    }
  }
  if (const int64_t refused = checkRfid(kFunc)) return refused;
  KvlCommandKLAN builder(modelName());
  if (!builder.addSetRfPasswordWithOldAccessPassword(oldAccessPwd, oldKillPwd, newAccessPwd, newKillPwd))
    return TARN_FAIL_INVALID_PARAMETER;
  // `true` selects the sensitive write; with the default, the passwords would take the ordinary
  // path.
  return writeRfidNow(builder, true);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::setRFIDPassword");
}

// Queues a tag write in the job. 'A', 'H', 'E' and 'U' select types 0 to 3; any other character,
// lower case included, is refused.
int64_t TarnControllerLabelPrinter::writeRFID(char dataType, int64_t startingBlockNumber, int64_t dataLength,
                                              const std::string& data) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("writeRFID:startingBlockNumber:dataLength:data:", "%c, %ld, %ld, data length = %zu", dataType,
                 static_cast<long>(startingBlockNumber), static_cast<long>(dataLength), data.size());
  if (const int64_t refused = checkRfid("TarnControllerLabelPrinter::writeRFID:startingBlockNumber:dataLength:data:"))
    return refused;
  int64_t type = 0;
  switch (dataType) {
    case 'A': type = 0; break;
    case 'H': type = 1; break;
    case 'E': type = 2; break;
    case 'U': type = 3; break;
    default: return TARN_FAIL_INVALID_PARAMETER;
  }
  // Type 2, chosen by 'E', skips the block limits, so its start and length reach the builder as
  // given.
  if (type != 2) {
    if (startingBlockNumber < 4 || startingBlockNumber > 15) return TARN_FAIL_INVALID_PARAMETER;
    if (dataLength < 1 || dataLength > 12) return TARN_FAIL_INVALID_PARAMETER;
    // The single limits aren't enough, since start 15 with length 12 passes both. Start 10 with
    // length 6 ends at 16 and is accepted, covering blocks 10 to 15; length 7 is refused. Both
    // values are already small, so the sum can't overflow.
    if (startingBlockNumber + dataLength > 16) return TARN_FAIL_INVALID_PARAMETER;
  }
  return appendJob(
      [&](KvlCommandKLAN& b) { return b.addWriteRfTagWithDataType(type, startingBlockNumber, dataLength, data); });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::writeRFID");
}

int64_t TarnControllerLabelPrinter::lockRFID() {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("lockRFID", "%s", "call");
  if (const int64_t refused = checkRfid("TarnControllerLabelPrinter::lockRFID")) return refused;
  // The lock joins the job like a tag write, so nothing is sent to the port by this call itself.
  return appendJob([](KvlCommandKLAN& b) { return b.addSetRfLock(); });
}

int64_t TarnControllerLabelPrinter::setEPCDataStructure(int64_t totalSize, const std::string& fieldSizes) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setEPCDataStructure:fieldSizes:", "%ld, %s", static_cast<long>(totalSize), fieldSizes.c_str());
  if (const int64_t refused = checkRfid("TarnControllerLabelPrinter::setEPCDataStructure:fieldSizes:")) return refused;
  uint64_t sum = 0;
  const std::optional<std::vector<int64_t>> sizes = parseFieldSizes(fieldSizes, sum);
  // The order matters: `sizes` is tested before `sum` is trusted, and a negative total is refused
  // before the cast could make it a large unsigned number. A total of 96 with "8,3,3,82" passes;
  // with "8,3,3" the sum is 14 and it fails.
  if (!sizes || totalSize < 0 || sum != static_cast<uint64_t>(totalSize)) return TARN_FAIL_INVALID_PARAMETER;
  // Sixteen parts are refused even when their sum matches the total.
  if (sizes->size() > kMaxEpcFields) return TARN_FAIL_INVALID_PARAMETER;
  return appendJob(
      [&](KvlCommandKLAN& b) { return b.addDefineEpcDataStructWithLength(static_cast<uint64_t>(totalSize), *sizes); });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::setEPCDataStructure");
}

}  // namespace tarn
