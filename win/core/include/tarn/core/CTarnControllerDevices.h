// The controller every controller library builds on: one device reached
// through one interface and address, directly (bypass) or behind the hub
// under a hub device id.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "tarn/core/AnswerForm.h"
#include "tarn/core/CKVLQueue.h"
#include "tarn/core/ExportLock.h"
#include "tarn/core/ReturnedTexts.h"
#include "tarn/core/TarnControllerTypes.h"

class CPortCommon;
class CTarnControllerDevices;

// What a controller asks about the library's other controllers; the registry
// answers once it exists (before that there are none).
class ControllerPeers {
 public:
  // True when a controller other than `except` is open on port `handle`.
  virtual bool anyOtherOpenedOn(const CTarnControllerDevices* except, int32_t handle) const = 0;
  // The oldest controller that is open on port `handle`, or null.
  virtual std::shared_ptr<CTarnControllerDevices> oldestOn(int32_t handle) const = 0;
  // Every controller open on port `handle`, oldest first.
  virtual std::vector<std::shared_ptr<CTarnControllerDevices>> openOn(int32_t handle) const = 0;

 protected:
  ~ControllerPeers() = default;
};

class CTarnControllerDevices {
 public:
  static constexpr int32_t kLogger = 100;
  static constexpr int32_t kMaxFramePayload = 4074;
  // The hub's own queries wait this long, except inside an open.
  static constexpr int32_t kHubQueryTimeoutMs = 1500000;

  CTarnControllerDevices();
  virtual ~CTarnControllerDevices();
  CTarnControllerDevices(const CTarnControllerDevices&) = delete;
  CTarnControllerDevices& operator=(const CTarnControllerDevices&) = delete;

  virtual int32_t openService();
  virtual int32_t openServiceById(int32_t deviceId, int32_t timeoutMs);
  virtual int32_t closeService(int32_t value);
  virtual int32_t resolveUsbAddress();
  virtual int32_t updatePowerStatus(int32_t powerState);

  // Registry side: set once when the controller is created.
  void registerAs(int32_t key, int32_t interfaceType, const std::u16string& address);
  void setDeviceIdBlock(int32_t first, int32_t last);

  int32_t selectInterface(int32_t interfaceType, const std::u16string& address);
  int32_t selectCommandMode(int32_t mode);
  int32_t openDevice(int32_t deviceId, int32_t timeoutMs);
  bool isOpen();
  bool isConnected(int32_t deviceId);
  int32_t getDeviceId();

  int32_t directOutput(const uint8_t* data, int32_t length);
  int32_t setReadMode(int32_t mode);
  int32_t setTransaction(int32_t mode);
  virtual int32_t sendFile(const char16_t* path);

  // The device's texts, asked once and cached. `out` (or null) must hold
  // kDeviceTextUnits zero-filled units; the text is copied with its
  // closing zero unit. Return the last result.
  static constexpr size_t kDeviceTextUnits = 64;
  virtual int32_t getDeviceName(char16_t* out);
  virtual int32_t getFWVersion(char16_t* out);
  virtual int32_t getCodepage(char16_t* out);

  // Device information queries GS I n and ESC ( I n; the text keeps the
  // reply's closing zero unit, empty when no usable reply came.
  std::u16string getDeviceInfoByGSI(int32_t n);
  std::u16string getDeviceInfoByESCBRKI(int32_t n);
  // A customer display: ESC ( I for firmware from "V02." on, else GS I.
  std::u16string getDisplayDeviceInfo(int32_t n);

  // Writes `request` to `deviceId` through the frame writer and collects
  // the reply as one exchange on the id (win/core/src/DeviceExchange.h):
  // `replyLength` > 0 expects that many bytes, otherwise the reply ends when
  // the device falls quiet. `reply` gets the bytes and at least one zero
  // byte after them; `replyLength` the count read. 0, or 1005 when nothing
  // came.
  int32_t tarnDeviceInfoRead(int32_t deviceId, const uint8_t* request, int32_t requestLength,
                             std::vector<uint8_t>& reply, int32_t& replyLength, int32_t timeoutMs);
  // The same with the reply's form given: 0 once bytes of it came, 1005
  // when nothing came. `whole` (when given) tells whether the answer came to
  // its end; a part is one ended by the device falling quiet or cut by the
  // time-out or the link. `cap` bounds the bytes kept. With `shared` the
  // answer also reaches the data callback (the end of a transaction).
  int32_t tarnDeviceInfoRead(int32_t deviceId, const uint8_t* request, int32_t requestLength,
                             const tarn::exchange::AnswerForm& form, size_t cap, std::vector<uint8_t>& reply,
                             int32_t timeoutMs, bool* whole = nullptr, bool shared = false);

  int32_t setDataEvent(DataEventCallback callback);
  int32_t setStatusUpdateEvent(StatusUpdateEventCallback callback);
  int32_t setOutputCompletedEvent(OutputCompletedEventCallback callback);
  int32_t enablePNP(bool force);

  // Frame writer: returns the payload bytes counted as written.
  int32_t tarnPackWriteData(const uint8_t* data, uint32_t length, int32_t deviceId);

  // Hub commands.
  int32_t SetMultiDeviceRead(int32_t deviceId, int32_t mode);
  std::u16string getYHiveModelName(int32_t timeoutMs = kHubQueryTimeoutMs);
  std::u16string getYHiveFWVersion(int32_t timeoutMs = kHubQueryTimeoutMs);
  int32_t checkYhiveModel(int32_t timeoutMs = kHubQueryTimeoutMs);

  // Receivers the port library calls on a port's read thread; they dispatch
  // to the oldest controller open on that port.
  static void receiveDataCallback(const uint8_t* data, int32_t length);
  static void receivePowerStatusCallback(int32_t powerState);
  static void receivePnPCallback(const uint8_t* ids, int32_t count);
  static void receiveYhiveAlarmCallback(int32_t a, int32_t b, int32_t code);

  // Set once by the registry.
  static void setPeers(const ControllerPeers* peers);

  // Held by every export around its work on this controller.
  ExportLock& exportLock() const { return exportLock_; }
  // Keeps the text an export returns with the controller (see ReturnedTexts),
  // in the slot that returnedTextSlot names.
  const char16_t* keepReturnedText(const char* exportName, const char16_t* text) {
    return returnedTexts_.keep(returnedTextSlot(exportName), text);
  }

  int32_t key() const { return key_; }
  int32_t interfaceType() const { return interfaceType_; }
  const std::u16string& address() const { return address_; }
  // The address given to selectInterface; for USB, the interface path(s) it resolved to.
  const std::u16string& devicePath() const { return devicePath_; }
  bool opened() const { return opened_.load(); }
  // Opened by this process, not by the parent of a forked child.
  bool openedHere() const { return opened_.load() && openedIn_.load() == getpid(); }
  int32_t portHandle() const { return portHandle_; }
  int32_t lastResult() const { return lastResult_; }
  // The port is open and its link up; false once the link is known down.
  bool linkUp() const;
  int32_t commandMode() const { return commandMode_; }
  int32_t firstDeviceId() const { return firstDeviceId_; }
  int32_t lastDeviceId() const { return lastDeviceId_; }
  const std::u16string& hubModelName() const { return hubModelName_; }
  const std::u16string& hubFirmware() const { return hubFirmware_; }

 protected:
  // What a library's own controller class reads and sets of the base's state.
  void setLastResult(int32_t result) { lastResult_ = result; }
  StatusUpdateEventCallback statusCallback() const { return statusCallback_.load(); }
  // The frame writer's chunk size.
  int32_t chunkSize() const { return maxFramePayload_; }
  void setChunkSize(int32_t size) { maxFramePayload_ = size; }
  // USB resolution replaces the address the port is created for.
  void setDevicePath(const std::u16string& path) { devicePath_ = path; }
  // Held by the frame writer for a whole write, by any controller of the library.
  static std::mutex& processWriteMutex();
  // Which kept text an export's next text replaces: by default its own, so
  // a text lives until the next call of the same export on the controller.
  virtual std::string_view returnedTextSlot(const char* exportName) const { return exportName; }

 private:
  // The registry's answers (see ControllerPeers).
  bool anyOtherOpenedOn(int32_t handle) const;
  static std::shared_ptr<CTarnControllerDevices> oldestOpenedOn(int32_t handle);
  // A link came back: the hub has forgotten the presence reports this
  // library switched on and the read modes of the devices of its
  // controllers open on it. Presence comes first, as at an open.
  static void resendReadModes(int32_t handle);

  std::u16string queryHubText(uint8_t command, const uint8_t* marker, int32_t markerLength,
                              std::u16string (*parse)(const uint8_t*, size_t), const char* function,
                              const char16_t* traceFormat, const std::u16string& cache, int32_t timeoutMs);
  void undoFailedOpen(int32_t deviceId);
  // Closes the ports of the opens that a later open of another id replaced.
  void closeEarlierOpens();
  void unregisterPresence();
  std::u16string queryDeviceText(const uint8_t* request, uint32_t length, const char* function,
                                 const char16_t* traceFormat);
  int32_t fillDeviceText(std::u16string& cache, int32_t n, bool displayChoice);

  int32_t key_ = 0;
  int32_t interfaceType_ = 0;
  std::u16string address_;
  std::u16string devicePath_;
  int32_t commandMode_ = 0;
  std::atomic<bool> opened_{false};
  std::atomic<pid_t> openedIn_{0};
  int32_t lastResult_ = 0;
  std::atomic<int32_t> portHandle_{0};  // read by other threads through the registry
  int32_t firstDeviceId_ = 10;
  // Read by the receivers on the port's read thread.
  std::atomic<int32_t> currentDeviceId_{10};
  // The read mode the hub was last given for the current device id.
  std::atomic<int32_t> readMode_{1};
  // The id the port was opened for; the device found may be another id of the block.
  int32_t portOpenId_ = -1;
  // That open was the port's first for the id, leaving out this
  // controller's own earlier opens: its close is the controller's to make.
  bool portOpenFirst_ = false;
  // Opens still held from before the open road ran again with another id.
  struct EarlierOpen {
    int32_t handle;
    int32_t openId;
    int32_t foundId;
    bool first;
  };
  std::vector<EarlierOpen> earlierOpens_;
  int32_t lastDeviceId_ = 19;
  int32_t transactionState_ = 0;
  CKVLQueue transactionQueue_;
  std::atomic<DataEventCallback> dataCallback_{nullptr};
  std::atomic<StatusUpdateEventCallback> statusCallback_{nullptr};
  std::atomic<OutputCompletedEventCallback> outputCompletedCallback_{nullptr};
  std::u16string hubModelName_;
  std::u16string hubFirmware_;
  // Device texts, each with the reply's closing zero unit; empty until filled.
  std::u16string deviceName_;
  std::u16string deviceFirmware_;
  std::u16string codepage_;
  std::unique_ptr<CPortCommon> port_;
  int32_t maxFramePayload_ = kMaxFramePayload;
  mutable ExportLock exportLock_;
  // The texts the exports returned, freed with the controller.
  ReturnedTexts returnedTexts_;
};
