// One device model of the catalogue: how it identifies itself and what it
// can do. Filled once by Parse from a member of a category text; users read
// the numeric fields directly.
#pragma once

#include <cstdint>

#include "tarn/catalogue/CKVLJson.h"
#include "tarn/core/XStringW.h"

struct CKVLRange {
  int32_t def;
  int32_t min;
  int32_t max;
};

class CKVLDeviceInfo {
 public:
  CKVLDeviceInfo();
  virtual ~CKVLDeviceInfo();
  CKVLDeviceInfo(const CKVLDeviceInfo&) = delete;
  CKVLDeviceInfo& operator=(const CKVLDeviceInfo&) = delete;

  // False, with nothing changed, when the object text does not parse.
  bool Parse(const XStringW& modelKey, const XStringW& objectText);
  // The model key up to its first "|".
  XStringW GetModelName() const;
  // The name equals the key, or one of its "|" alternatives, ignoring the
  // case of A-Z only.
  bool MatchModelName(const XStringW& name) const;
  XStringW GetVendor() const { return vendor; }
  XStringW GetPid() const { return pid; }
  // detail type / 10: 1 label printer, 2 receipt printer, 3 mobile receipt
  // printer, 4 hub, 5 customer display, 6 kiosk, 7 mobile label, 8 mechanism.
  int32_t GetCategory() const { return detailType / 10; }

  XStringW vendor;
  XStringW vid;
  XStringW modelKey;
  XStringW pid;            // "0000" is stored empty
  int32_t detailType = 0;  // 0 (unknown device) when the member has none
  int32_t dpi = 0;
  int32_t inch = 0;
  int32_t widthMax = 0;
  bool unicode = false;
  int32_t lengthMax = -1;
  int32_t speedMin = -1;
  int32_t speedMax = -1;
  bool autoCutter = false;
  bool rfid = false;
  CKVLRange rfidWritingPower{15, 0, 30};
  CKVLRange rfidTransPos{0, -300, 8000};
  CKVLRange rfidRetry{3, 0, 10};
  CKVLRange rfidLabelCount{2, 0, 5};

 private:
  CKVLJson json_;
};
