// The label printer library's controller: hub device ids 1 to 9, one label
// command builder, the printer's own information and status queries, and
// the chunked raw write that firmware files take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/labelprinter/CLabelPrinterImpl.h"
#include "tarn/labelprinter/LabelQueries.h"
#include "tarn/labelprinter/PrinterModelTable.h"

class CKVLDeviceList;
class CKVLDeviceInfo;
class XStringW;

class CTarnControllerLabelPrinter : public CTarnControllerDevices {
 public:
  CTarnControllerLabelPrinter();
  ~CTarnControllerLabelPrinter() override;

  // Open already: 1, and nothing is sent (see the source).
  int32_t openService() override;
  int32_t openServiceById(int32_t deviceId, int32_t timeoutMs) override;
  int32_t closeService(int32_t value) override;
  // The model name by the printer's own query, read once. `out` (or null)
  // holds kDeviceTextUnits units; at most that many are written, the last
  // one a zero unit.
  int32_t getDeviceName(char16_t* out) override;
  int32_t getCodepage(char16_t* out) override;
  // ".fls" files (any case) are firmware; anything else goes as it is.
  int32_t sendFile(const char16_t* path) override;
  // Bypass mode: the address names an attached label printer.
  int32_t resolveUsbAddress() override;

  // Queries; each keeps its text until its next call.
  int32_t getLabelInfo(char letter, std::u16string& text);
  const char16_t* getModelName();
  const char16_t* getFirmwareVersion();
  int32_t checkPrinterStatus();
  const char16_t* getStatisticsData(int32_t kind);
  int32_t getPrinterDPI();
  int32_t getMaxWidth();
  const char16_t* getSupportedSpeeds();

  // Printing.
  int32_t printBuffer(int32_t copies);
  int32_t printRawData(const uint8_t* data, int32_t length);
  int32_t drawImageFile(const char16_t* path, int32_t x, int32_t y, int32_t width, int32_t threshold, int32_t dithering,
                        int32_t compression);
  int32_t drawBase64Image(const char16_t* text, int32_t x, int32_t y, int32_t width, int32_t threshold,
                          int32_t dithering, int32_t compression);
  int32_t downloadFirmware(const char16_t* path);

  // Firmware transfers (FirmwareDownload.cpp): the whole file in plain
  // chunks, or its sections paced by the model's table row.
  bool transferFw(const uint8_t* data, uint64_t length);
  bool transferFwKOTU(const uint8_t* data, uint64_t length);
  // Chunks of `chunkSize` with a pause after each and one at the end;
  // gives up after 201 writes in a row that took nothing.
  uint64_t sendFirmwareData(const uint8_t* data, uint64_t size, int32_t chunkSize, int32_t chunkPauseMs,
                            int32_t finalPauseMs);
  void loadPrinterInfoTable();
  void clearPrinterInfoTable();
  const KVLPRT_INFO* findPrinterInfo(const std::u16string& modelName) const;

  // Writes the bytes to the port as they are, without hub framing, in
  // pieces; returns the count written. Stops with 1005 as the last result
  // when the device goes away or five pieces in a row fail.
  int32_t WriteData(const uint8_t* data, int32_t length, int32_t deviceId);

  CLabelPrinterImpl& builder() { return builder_; }
  // Keeps a builder operation's result as the last result.
  int32_t keepResult(int32_t result) {
    setLastResult(result);
    return result;
  }

  static constexpr int32_t kMaxFailedPieces = 5;

 private:
  // Sends a query and reads its answer as one exchange on the printer's id
  // (the device query): 0 once bytes of it came, with them in `reply`; 1005
  // when nothing came.
  int32_t ask(const std::vector<uint8_t>& request, const tarn::exchange::AnswerForm& form, std::vector<uint8_t>& reply);
  const CKVLDeviceInfo* connectedModel(const CKVLDeviceList& list);

  std::u16string deviceName_;
  std::u16string modelName_;
  std::u16string firmwareVersion_;
  std::u16string supportedSpeeds_;
  std::u16string statistics_;
  CLabelPrinterImpl builder_;
  tarn::labelprinter::PrinterInfoMap printerInfo_;
};

// The catalogue's entry for the address is a label printer (category 1) or a
// mobile label printer (category 7).
bool IsLabelPrinter(const CKVLDeviceList& list, const XStringW& address);
bool IsMobileLabelPrinter(const CKVLDeviceList& list, const XStringW& address);
