// The configuration controller: reads and changes what the hub keeps about
// itself and its ports. Every request goes to the hub itself (id 0).
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/core/CTarnControllerDevices.h"
#include "tarn/core/XStringW.h"

class CTarnControllerConfig : public CTarnControllerDevices {
 public:
  ~CTarnControllerConfig() override;

  // Text results point into the controller's result text and stay valid
  // until the next text call on this controller; failures return "" and
  // leave the result text as it was.
  const char16_t* searchDevices();
  const char16_t* getYhiveSerialNumber();
  const char16_t* getUSBDevice(int32_t deviceId);
  const char16_t* getSerialConfiguration(int32_t deviceId);
  int32_t setSerialConfiguration(int32_t deviceId, int32_t baudRate, int32_t dataBits, int32_t stopBits, int32_t parity,
                                 int32_t flowControl);
  const char16_t* getCustomDevices(int32_t deviceType);
  int32_t addCustomDevice(int32_t deviceType, const char16_t* vendorId, const char16_t* productId);
  int32_t deleteCustomDevice(int32_t deviceType, const char16_t* vendorId, const char16_t* productId);
  int32_t reInitCustomDeviceType(int32_t deviceType);

 protected:
  // Every text export shares one kept text: it lives until the next text
  // call on this controller.
  std::string_view returnedTextSlot(const char*) const override { return "result"; }

 private:
  // Sends `request` to the hub and takes whatever reply arrives. Returns 0
  // with the reply (possibly empty), or the read's failure code.
  int32_t askHub(const std::vector<uint8_t>& request, int32_t timeoutMs, std::vector<uint8_t>& reply);
  // The request of add/deleteCustomDevice; false when an id text is not hex.
  static bool customDeviceRequest(uint8_t opcode, int32_t deviceType, const char16_t* vendorId,
                                  const char16_t* productId, std::vector<uint8_t>& request);
  int32_t changeCustomDevices(const char* function, const std::vector<uint8_t>& request, const char16_t* readFailLine,
                              const char16_t* invalidLine, const char16_t* resultLine, const char16_t* successLine);
  const char16_t* answer(XStringW&& text);

  XStringW result_;
};
