#pragma once
// The simple peripherals (HID, USB serial, magnetic stripe reader, scale,
// barcode scanner, Dallas key, RFID and NFC readers), one class each, all
// used alike: open, send the device's own commands with directIO, receive
// everything the device sends as "DataEvent" (posted on the port's thread,
// with the device id as the object). A peripheral sits behind the hub,
// behind a receipt printer that forwards to its USB peripherals, or on a
// link of its own; each class opens the first id of its block.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TarnControllerDevices.h"

#pragma GCC visibility push(default)

namespace tarn {

// Does the data hold a plug-and-play report (08 7E 50)?
bool containsPnpReport(const std::vector<uint8_t>& data);

// How directIO wraps the bytes behind a forwarding printer.
enum class TarnOutputFraming {
  AllIds,                        // always the forwarding wrapper; an id it cannot carry fails
  PositiveIds,                   // the wrapper for ids above 0, raw bytes otherwise
  PositiveIdsResettingInternal,  // as PositiveIds, and every write ends the port's internal exchange
};

class TarnControllerPeripheral : public TarnControllerDevices {
 public:
  // Opens without the controller's lock, then empties the response buffer.
  int64_t openService() override;
  int64_t openService(int64_t deviceId) override;
  int64_t openService(int64_t deviceId, int64_t timeout) override;
  int64_t closeService(double portCloseTimeout) override;
  // 1004 for no bytes; else the framing of the class's route, then the base
  // write (which adds the hub's page framing in hub mode).
  int64_t directIO(const Bytes& data) override;
  bool isUSBPeripheralPrinter() override;

  bool writePnPEnableCommand() override;
  bool writeReadModeCommand() override;
  bool writeReadModeCommand(int64_t mode) override;
  bool isNotificationKeyMatched(const platform::Notification& notification) override;
  void receiveCommPortNotification(const platform::Notification& notification) override;
  // Device lists, hub alarms and the device's data, from the port's notifications.
  void peripheralNormalDataHandler(const platform::Notification& notification);

  TarnOutputFraming outputFraming() const { return framing_; }

 protected:
  explicit TarnControllerPeripheral(TarnOutputFraming framing) : framing_(framing) {}

 private:
  const TarnOutputFraming framing_;
};

// The family, one row per class: name, output framing, and the first of the
// ten hub device ids its devices take.
#define TARN_PERIPHERAL_CONTROLLERS(X)                       \
  X(TarnControllerHID, AllIds, 20)                           \
  X(TarnControllerUSBSerial, PositiveIds, 100)               \
  X(TarnControllerMSR, PositiveIds, 30)                      \
  X(TarnControllerScale, PositiveIds, 130)                   \
  X(TarnControllerScanner, PositiveIdsResettingInternal, 40) \
  X(TarnControllerDallasKey, PositiveIds, 70)                \
  X(TarnControllerRFID, PositiveIds, 60)                     \
  X(TarnControllerNFC, PositiveIds, 80)

#define TARN_DECLARE_PERIPHERAL_CONTROLLER(Name, Framing, FirstId)                      \
  class Name final : public TarnControllerPeripheral {                                  \
   public:                                                                              \
    Name() : TarnControllerPeripheral(TarnOutputFraming::Framing) {}                    \
    ~Name() override { stopObserving(); }                                               \
    std::string className() const override { return #Name; }                            \
    DeviceIdRange deviceIdRange() const override { return {{FirstId, (FirstId) + 9}}; } \
  };
TARN_PERIPHERAL_CONTROLLERS(TARN_DECLARE_PERIPHERAL_CONTROLLER)
#undef TARN_DECLARE_PERIPHERAL_CONTROLLER

}  // namespace tarn

#pragma GCC visibility pop
