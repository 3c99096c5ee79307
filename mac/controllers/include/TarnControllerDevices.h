#pragma once
// The base of every controller, and what every controller class offers the
// application: choose the link (selectInterface, selectCommandMode), open the
// device (openService), send it bytes (directIO, sendFile, setTransaction),
// and close it; the device's data and the controller's events come as
// notifications (kDataEvent, ...) on NotificationCenter::defaultCenter().
// Results are the TARN_ codes below; every public function may be called
// from any thread. Several controllers share one port to the same hub.
//
// For the kit's own controller classes, the parts below the application's:
// the open over a shared port (parser, port open, plug-and-play, device id
// check and registration), writes with the hub's page framing, the response
// buffer for the controller's own requests, and the hooks through which each
// class sends its own commands and handles its port's notifications.
// Writing a controller class on top of this one:
// - Override className() with the class's own name: the name registered on
//   the port and the label of the class's queue.
// - Override deviceIdRange() with the hub device ids the class's devices
//   take; a subclass has its parent's unless it says otherwise.
// - Override the hooks below as the class needs; the base versions do nothing.
// - Call stopObserving() first thing in the destructor of every class that
//   can be instantiated: port notifications arrive on the port's thread and
//   call the virtual hooks, which must not reach a half-destroyed object.
// - Every byte the device sends goes through the device's conversation
//   (deviceConversation()); askDevice() runs one request/answer round in it.
// - Everything the port's thread and the callers share is guarded here (the
//   response buffer by its own mutex, the state words are atomic); a class
//   with state of its own that the port's thread touches guards it too.
// - Every public operation of the application starts with
//     const OperationLock operation(*this);
//   so that operations called from several threads run one after another.
//   The hooks and data handlers (the port's thread) and the tasks on the
//   controller's queue never take it, and nothing waits for them without a
//   limit while holding it; a close stops observing once the outermost
//   operation has let the lock go.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevCommInfo.h"
#include "DevCommunicator.h"
#include "NotificationCenter.h"
#include "SerialQueue.h"
#include "TaskScope.h"

namespace tarn {
class Conversation;  // the library's own: not exported
struct AnswerShape;  // an answer's form in the conversation (the library's own)
}  // namespace tarn

#pragma GCC visibility push(default)

namespace tarn {

// Result codes.
inline constexpr int64_t TARN_SUCCESS = 0;
inline constexpr int64_t TARN_ALREADY_OPENED = 1;
inline constexpr int64_t TARN_FAIL = 1000;
inline constexpr int64_t TARN_FAIL_INVALID_INTERFACE = 1001;
inline constexpr int64_t TARN_FAIL_NO_OPEN = 1002;
inline constexpr int64_t TARN_FAIL_NOT_SUPPORTED = 1003;
inline constexpr int64_t TARN_FAIL_INVALID_PARAMETER = 1004;
inline constexpr int64_t TARN_FAIL_TIMEOUT = 1005;
inline constexpr int64_t TARN_FAIL_PORT = 1006;
inline constexpr int64_t TARN_FAIL_NO_DEVICE = 1007;
inline constexpr int64_t TARN_FAIL_NO_FILE = 1008;
inline constexpr int64_t TARN_FAIL_INVALID_CODEPAGE = 1012;
inline constexpr int64_t TARN_FAIL_INVALID_INTERNATIONAL_CHARSET = 1013;

// Interface types.
inline constexpr int64_t TARN_INTERFACE_WIRELESS_LAN = 1;
inline constexpr int64_t TARN_INTERFACE_WIRED_LAN = 2;
inline constexpr int64_t TARN_INTERFACE_BLUETOOTH = 4;
inline constexpr int64_t TARN_INTERFACE_BLE = 8;
inline constexpr int64_t TARN_INTERFACE_USB = 16;

// Notifications to the application, on the default notification center. The
// object is the controller's device id (int64_t); the user info holds one
// entry under the port's notification key.
// The device's data, posted on the port's thread.
inline constexpr const char* kDataEvent = "DataEvent";
// The receipt printer's status word: asbEnable(true)'s first one on the
// caller's thread once that call is over, each change on the port's thread.
inline constexpr const char* kStatusUpdateEvent = "StatusUpdateEvent";
// A job's output done: the receipt printer's on its own queue thread (or on
// the thread that calls its checkOutputCompletedEventCondition()), the label
// printer's on the thread of the operation that posts it, once that is over.
inline constexpr const char* kOutputCompletedEvent = "OutputCompletedEvent";

class TarnControllerDevices {
 public:
  using Bytes = std::vector<uint8_t>;

  TarnControllerDevices();
  virtual ~TarnControllerDevices();
  TarnControllerDevices(const TarnControllerDevices&) = delete;
  TarnControllerDevices& operator=(const TarnControllerDevices&) = delete;

  // The class's own name; see the header comment.
  virtual std::string className() const { return "TarnControllerDevices"; }
  // The hub device ids the open tries, lowest first, when it is given none
  // (none: that open fails). TarnControllerConfig always uses 0.
  using DeviceIdRange = std::optional<std::pair<int64_t, int64_t>>;
  virtual DeviceIdRange deviceIdRange() const { return std::nullopt; }

  // Logging of the framework and of the command builders: all levels or none,
  // plus the log file and hex dump switches.
  static void setEnableLog(bool enable, bool saveFile, bool saveToHex);

  // Selection; applies to the next open.
  int64_t selectInterface(int64_t interfaceType, const std::string& address);
  int64_t selectCommandMode(int64_t mode);
  int64_t setTimeout(int64_t seconds);
  void setKeepNetworkConnection(int64_t keep);
  // The key under which the port's and the controller's notifications carry
  // their data; empty without a port.
  std::string getNotificationKey() const;

  // The open road. openService() and openService(id) use timeoutInSecond and
  // hold the controller's lock; openService(id, timeout) takes no lock.
  virtual int64_t openService();
  virtual int64_t openService(int64_t deviceId);
  virtual int64_t openService(int64_t deviceId, int64_t timeout);
  // Always 0. When this close ends the port's last use, the port waits
  // `portCloseTimeout` seconds before it closes: a fixed pause, not a bound
  // (0 closes at once); a close that leaves the port to others does not wait.
  virtual int64_t closeService(double portCloseTimeout);
  virtual bool isOpen();
  virtual int64_t directIO(const Bytes& data);
  virtual int64_t setTransaction(int64_t mode);
  virtual int64_t setReadMode(int64_t mode);
  // A file's whole content through directIO (a path or a "file://" URL).
  virtual int64_t sendFile(const std::optional<std::string>& url);
  int64_t getDeviceId() const { return deviceId_; }
  int64_t getResult() const { return resultCode_; }
  int64_t getInterfaceType() const { return interfaceType_; }
  std::string getSDKVersion() const;
  // Is the device a receipt printer that forwards to its USB peripherals?
  // The base answers false; the controller classes run the probe.
  virtual bool isUSBPeripheralPrinter();

  // Steps of the open road, callable on their own.
  void addNotificationForCommunicationPort();
  bool isAvailableDeviceId(int64_t deviceId, double timeout);
  bool scanDeviceId(int64_t deviceId, const std::optional<std::vector<std::string>>& deviceIdList);

  // Hooks. Base versions answer false and do nothing.
  // Switch the device's plug-and-play reports on.
  virtual bool writePnPEnableCommand();
  // The read-mode command with the class's default mode.
  virtual bool writeReadModeCommand();
  // The hub read-mode command (0..2) for the device id.
  virtual bool writeReadModeCommand(int64_t mode);
  // Does this port notification belong to this controller's port?
  virtual bool isNotificationKeyMatched(const platform::Notification& notification);
  // One port notification, on the port's thread.
  virtual void receiveCommPortNotification(const platform::Notification& notification);

  // State.
  std::shared_ptr<DevCommunicator> devCommPort() const;
  int64_t deviceId() const { return deviceId_; }
  int64_t resultCode() const { return resultCode_; }
  int64_t transactionMode() const { return transactionMode_; }
  int64_t commandMode() const { return commandMode_; }
  std::string modelName() const;
  void setModelName(const std::string& name);
  int64_t yhiveWritingAlarm() const { return yhiveWritingAlarm_; }
  bool deviceOpen() const { return deviceOpen_; }
  int64_t interfaceType() const { return interfaceType_; }
  std::string portAddressString() const;
  int64_t timeoutInSecond() const { return timeoutInSecond_; }
  bool keepNetworkConnectionEnable() const { return keepNetworkConnectionEnable_; }
  bool enableUsbPeripheralControlWithoutYhive() const { return enableUsbPeripheralControlWithoutYhive_; }
  // Bytes waiting to be written (a copy): an open transaction's, kept across a close.
  Bytes bufferedData();

  // The response buffer (a copy).
  Bytes dataQueue() const;

 protected:
  // Ends observing the port notifications; after it returns no hook call is
  // running on another thread. Safe inside a hook.
  void stopObserving();

  // The controller's operation lock, recursive for its holder.
  class OperationLock {
   public:
    explicit OperationLock(TarnControllerDevices& controller);
    // The outermost one runs the application's blocks on the caller's
    // thread; what a block throws reaches the caller (unless the operation
    // already ends by an exception).
    ~OperationLock() noexcept(false);
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

   private:
    TarnControllerDevices& controller_;
    int exceptions_;
  };

  // The application is called only once the operation lock is let go: an
  // observer or block that hands work to another thread and waits for it
  // would otherwise wait for this controller forever. `toApplication` runs
  // `call` at once unless the calling thread holds the lock, else when the
  // outermost operation lets it go.
  void toApplication(std::function<void()> call);
  // Whether a block the application gave to this operation is to run once
  // the operation has let the lock go (the caller runs the outermost
  // operation), and the means to run it then; see applicationBlock() in the
  // controllers' ControllerRoutes.h.
  bool callsApplicationLater() const;
  std::function<void(std::function<void()>)> applicationCalls();

  void setDeviceOpen(bool open) { deviceOpen_ = open; }
  void setDeviceId(int64_t id) { deviceId_ = id; }
  void setTransactionMode(int64_t mode) { transactionMode_ = mode; }
  void setYhiveWritingAlarm(int64_t level) { yhiveWritingAlarm_ = level; }
  void setEnableUsbPeripheralControlWithoutYhive(bool on) { enableUsbPeripheralControlWithoutYhive_ = on; }

  // The response buffer. Appends come from the port's thread; waiting
  // requests read and cut it. It holds at most 1 MiB: an append that would
  // pass that starts it afresh.
  void appendToResponseBuffer(const Bytes& data);
  void clearResponseBuffer();
  // Cuts an answer a request took (and what came before it) out of the buffer.
  void cutAnswerFromResponseBuffer(const Bytes& answer);
  // Runs `use` on the buffer under its lock (it may cut the buffer).
  void withResponseBuffer(const std::function<void(Bytes&)>& use);

  // This controller's wait for its own answers on its port: raised for the
  // device id it has now, lowered for the one it was raised for. While it
  // is up, what the port delivers under that id stays in the response
  // buffers instead of becoming a "DataEvent"; other devices' data goes on
  // to the application.
  void setInternalCommunication(bool on);

  // The device's one conversation: every byte the device sends passes
  // through it (the classes' data handlers), and every answer a request
  // waits for is an entry of it. A class that keeps its own overrides this;
  // the base's is made on first use.
  virtual std::shared_ptr<Conversation> deviceConversation();
  // Whether the open road or the USB-peripheral probe runs: what the device
  // sends then is no application's data.
  bool opening() const { return opening_ > 0; }

  // An answer the controller expects of its device, also where the link's
  // other controllers read it (defined with the controllers' private names,
  // so not exported).
  class __attribute__((visibility("hidden"))) LinkAnswer;

  // A request from where the port hands out what it receives (inside a
  // notification of the controller's own port: its parser queue while it
  // parses, its reader inside the notice of a read): no answer could reach
  // it there. Logged; the caller fails at once. Elsewhere (the parser queue
  // of a port that does not parse) it may be answered.
  bool refusedOnPortThread(const char* function) const;

  // One exchange of the controller's own in the device's conversation:
  // settles what earlier requests still owe, expects an answer of `form`,
  // runs `write` (the request) and waits for the answer; all of it within
  // `limit` seconds. The data stay held back while it waits; an answer that
  // comes later is taken silently. `write` answers whether any of the
  // request went out: a request of which nothing went out expects nothing
  // and answers none at once (one cut part-way may still be answered).
  std::optional<Bytes> askDevice(const std::function<bool()>& write, double limit, const AnswerShape& form);
  // The same, writing `request` straight to the port.
  std::optional<Bytes> askDevice(const Bytes& request, double writeTimeout, double limit, const AnswerShape& form);
  // directIO's write (the base's, with no framing of a subclass's), telling
  // how many bytes reached the port: none while a transaction keeps them, or
  // when the controller is closed or `data` empty; `result` is directIO's.
  struct DirectWrite {
    int64_t result = 0;
    int64_t sent = 0;
  };
  DirectWrite writeDirect(const Bytes& data);
  // The plug-and-play switch-on of the hub's and the forwarding printer's
  // peripherals (none without a port or in command mode 1).
  bool sendPnPEnable();
  // The hub's read mode for the device id (1-254), or the forwarding
  // printer's receive switch. It holds no data back: the switch's answer
  // (08 7E 52 ...) is the port parser's and never reaches a controller.
  bool sendReadMode(int64_t mode);
  // The forwarding-printer probe that the controller classes answer
  // isUSBPeripheralPrinter() with.
  bool probeUsbPeripheralPrinter();

  // Wraps `data` in the hub's page start and finish for the device id.
  Bytes withPageFraming(const Bytes& data) const;
  // The port in hub mode (command mode 0 without forwarding printer)?
  bool inHubMode() const;
  // Whether an open from here would use the port whose notification runs
  // on this thread (the shared port of the selected interface and address).
  bool opensOnPortThread() const;

  // The controller's own serial queue (created on first use, labelled
  // "<className>.queue"). runOnSerialQueue runs `task` there and waits at
  // most `timeout` seconds; from the queue itself it runs inline. Answers
  // whether the task finished in time (a late task still runs later, unless
  // the controller is destroyed first).
  platform::SerialQueue& serialDispatchQueue();
  bool runOnSerialQueue(std::function<void()> task, double timeout);
  // Queues a task that uses the controller on its queue. A task that has not
  // begun when the controller is destroyed does nothing; one that calls the
  // application (an event whose observer may destroy the controller) asks
  // run.closed() afterwards and then touches the controller no more.
  void queueTask(std::function<void(const platform::TaskScope::Run&)> task);
  // Runs what the queue holds, then ends the controller's queued tasks (see
  // queueTask). The destructor of a class whose queued tasks use members of
  // its own calls it after stopObserving(); the base's calls it for the rest.
  void endQueuedTasks();

  // Port notifications carry the port's key in their user info.
  bool notificationHasPortKey(const platform::Notification& notification) const;

  // What a kind of controller needs of the open and the close, told by the
  // class (its subclasses inherit it), not by its name:
  // on a direct link the port goes on splitting status reports out;
  virtual bool readsStatusReportsDirect() const { return false; }
  // it speaks to the hub itself (device id 0);
  virtual bool speaksToTheHub() const { return false; }
  // on a direct link the link is its own, and its close closes the port.
  virtual bool ownsDirectLink() const { return false; }

 private:
  DevCommInfo makeCommInfo() const;
  void setDevCommPort(const std::shared_ptr<DevCommunicator>& port);
  // The device-id check; `askedAt`: the port's mark taken before the open
  // asked the hub for its list (the plug-and-play switch), so that only a
  // list reported since will do; none: the list the port holds will do.
  bool availableDeviceId(int64_t deviceId, double timeout,
                         const std::optional<DevCommunicator::DeviceIdListMark>& askedAt);
  DirectWrite writeBuffered(double timeout);

  std::recursive_mutex lock_;
  int operationDepth_ = 0;  // under lock_
  std::atomic<std::thread::id> operationOwner_{};
  std::vector<std::function<void()>> toApplication_;  // under lock_
  bool stopObservingDue_ = false;                     // under lock_: a close ran inside the operation
  mutable std::mutex stateMutex_;                     // port, strings
  std::shared_ptr<DevCommunicator> devCommPort_;
  std::string modelName_;
  std::string portAddressString_;

  std::atomic<int64_t> deviceId_{-1};
  std::atomic<int64_t> resultCode_{0};
  std::atomic<int64_t> transactionMode_{0};
  std::atomic<int64_t> commandMode_{0};
  std::atomic<int64_t> yhiveWritingAlarm_{3};
  std::atomic<bool> deviceOpen_{false};
  std::atomic<int64_t> interfaceType_{TARN_INTERFACE_BLUETOOTH};
  std::atomic<int64_t> timeoutInSecond_{3};
  std::atomic<bool> keepNetworkConnectionEnable_{false};
  std::atomic<bool> enableUsbPeripheralControlWithoutYhive_{false};
  std::atomic<int> opening_{0};
  Bytes bufferedData_;  // under lock_

  std::once_flag conversationOnce_;
  std::shared_ptr<Conversation> conversation_;  // the base's, made on first use

  mutable std::mutex responseMutex_;
  Bytes dataQueue_;

  std::mutex waitMutex_;
  std::weak_ptr<DevCommunicator> waitPort_;  // under waitMutex_: the port and id of the wait that is up
  std::optional<int64_t> waitId_;

  std::mutex observerMutex_;
  std::vector<platform::ObserverRegistration> observers_;

  std::once_flag queueOnce_;
  std::unique_ptr<platform::SerialQueue> serialQueue_;
  platform::TaskScope queueTasks_;  // what runs on serialQueue_ and uses this object
};

}  // namespace tarn

#pragma GCC visibility pop
