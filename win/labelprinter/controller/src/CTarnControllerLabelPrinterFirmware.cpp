// Firmware files (".fls") of the label printer controller: the plain
// transfer, the sectioned transfer paced by the printer model table, and the
// download that chooses between them.
#include <algorithm>
#include <limits>
#include <vector>

#include "tarn/catalogue/CKVLDeviceList.h"
#include "tarn/core/CallerPath.h"
#include "tarn/core/Trace.h"
#include "tarn/core/Wipe.h"
#include "tarn/core/XStringW.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"
#include "tarn/labelprinter/FirmwareDownload.h"
#include "tarn/labelprinter/FirmwareSections.h"
#include "tarn/labelprinter/LabelQueries.h"
#include "tarn/platform/readfile.h"
#include "tarn/platform/unicode.h"

using namespace tarn::labelprinter;

namespace {

// The prefix joins op by string literal concatenation, so op must be a literal. __LINE__ becomes
// the line of the use, not of this definition.
#define FW_TRACE(op, ...) \
  traceFormatById("CTarnControllerLabelPrinter::" op, __LINE__, kTraceLoggerControllers, __VA_ARGS__)

// Detail types whose firmware goes in sections.
bool takesSections(int32_t detailType) { return detailType == 11 || detailType == 70 || detailType == 71; }

}  // namespace

// Reads the whole file into memory before asking for the model name, then picks the transfer by
// the model's detail type. Every return passes through keepResult: path and open failures as
// TARN_RESULT_FILE_ERROR, later ones as TARN_RESULT_FAILURE.
int32_t CTarnControllerLabelPrinter::downloadFirmware(const char16_t* path) {
  const XStringW shown(path);
  FW_TRACE("downloadFirmware", u"downloadFirmware(%@)", &shown);
  std::string utf8;
  if (!tarn::core::callerPath(path, utf8)) return keepResult(TARN_RESULT_FILE_ERROR);
  const tarn::platform::FileHandle file = tarn::platform::openForReading(utf8);
  if (file == tarn::platform::kNoFile) return keepResult(TARN_RESULT_FILE_ERROR);

  uint64_t length = 0;
  std::vector<uint8_t> bytes;
  bool sized = tarn::platform::fileSize(file, length) && length <= uint64_t(std::numeric_limits<int32_t>::max());
  if (sized) {
    // An allocation that fails is turned into the unsized case, so the handle is still closed
    // below and the caller gets a result code.
    try {
      bytes.resize(size_t(length));
    } catch (const std::bad_alloc&) {
      sized = false;
    }
  }
  const size_t count = sized ? tarn::platform::readFully(file, bytes.data(), bytes.size()) : 0;
  tarn::platform::closeFile(file);
  // The sized test is needed beside the count: after a failed size or allocation both counts are 0
  // and would compare equal.
  if (!sized || count != bytes.size()) {
    FW_TRACE("downloadFirmware", u"File read error!!\nFile length : %d, readed : %d",
             int32_t(std::min<uint64_t>(length, uint64_t(std::numeric_limits<int32_t>::max()))), int32_t(count));
    return keepResult(TARN_RESULT_FAILURE);
  }

  getModelName();
  // The trimmed name is stored back because transferFwKOTU looks up modelName_ too, where a
  // trailing blank would miss the exact match.
  modelName_ = trimTrailingSpace(modelName_);
  int32_t detailType = 0;
  {
    // entry is used only while list lives; the detail type is copied out for the choice below.
    const CKVLDeviceList list;
    const CKVLDeviceInfo* entry = list.FindByAddress(XStringW(modelName_));
    if (entry == nullptr) {
      FW_TRACE("downloadFirmware", u"Device info is null!!");
      wipeMemory(bytes.data(), bytes.size());
      return keepResult(TARN_RESULT_FAILURE);
    }
    detailType = entry->detailType;
  }
  const bool done =
      takesSections(detailType) ? transferFwKOTU(bytes.data(), bytes.size()) : transferFw(bytes.data(), bytes.size());
  wipeMemory(bytes.data(), bytes.size());
  return keepResult(done ? TARN_RESULT_SUCCESS : TARN_RESULT_FAILURE);
}

// Sends the file as it stands, with no signature or section check and zero pauses. Fewer bytes
// taken than length means failure.
bool CTarnControllerLabelPrinter::transferFw(const uint8_t* data, uint64_t length) {
  FW_TRACE("transferFw", u"transferFw In");
  if (sendFirmwareData(data, length, kFirmwarePlainChunk, 0, 0) < length) return false;
  FW_TRACE("transferFw", u"transferFw Out");
  return true;
}

// Needs modelName_ set and trimmed by the caller. The row gives both the pacing and the layout,
// and no byte is written until the row, the signature and the sections have all passed.
bool CTarnControllerLabelPrinter::transferFwKOTU(const uint8_t* data, uint64_t length) {
  FW_TRACE("transferFwKOTU", u"transferFwKOTU In");
  loadPrinterInfoTable();
  // row points into printerInfo_, so the table must not be reloaded or cleared while it is in use.
  const KVLPRT_INFO* row = findPrinterInfo(modelName_);
  if (row == nullptr) {
    FW_TRACE("transferFwKOTU", u"KVLPRT_INFO is null!!");
    return false;
  }
  const FirmwareChunking chunking = firmwareChunking(interfaceType(), *row);
  if (!hasFirmwareSignature(data, size_t(length))) {
    FW_TRACE("transferFwKOTU", u"This is not the Label Printer firmware file.");
    return false;
  }
  // The whole file is checked before the first byte goes out, so a broken
  // file never leaves the printer half written.
  FirmwarePlan plan;
  const FirmwareLayout layout = firmwareLayout(*row);
  const FirmwareScanResult scan = scanFirmware(data, size_t(length), layout, plan);
  if (scan != FirmwareScanResult::Ok) {
    FW_TRACE("transferFwKOTU", u"Firmware file sections are broken (%d).", int32_t(scan));
    return false;
  }
  // The id is read once and captured, so all chunks of the plan go out under the same one.
  const int32_t id = getDeviceId();
  return sendFirmwarePlan(data, plan, chunking,
                          [&](const uint8_t* bytes, int32_t count) { return WriteData(bytes, count, id); });
}

uint64_t CTarnControllerLabelPrinter::sendFirmwareData(const uint8_t* data, uint64_t size, int32_t chunkSize,
                                                       int32_t chunkPauseMs, int32_t finalPauseMs) {
  const int32_t id = getDeviceId();
  return sendInChunks(data, size, chunkSize, chunkPauseMs, finalPauseMs,
                      [&](const uint8_t* bytes, int32_t count) { return WriteData(bytes, count, id); });
}

void CTarnControllerLabelPrinter::loadPrinterInfoTable() { loadPrinterInfo(printerInfo_); }

// Frees the rows, so pointers handed out by findPrinterInfo end here.
void CTarnControllerLabelPrinter::clearPrinterInfoTable() { printerInfo_.clear(); }

// An empty table gives null, so loadPrinterInfoTable has to come first.
const KVLPRT_INFO* CTarnControllerLabelPrinter::findPrinterInfo(const std::u16string& modelName) const {
  return findPrinterInfoIn(printerInfo_, modelName);
}
