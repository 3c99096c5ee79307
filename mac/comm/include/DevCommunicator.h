#pragma once
// The base of every port (network, USB, Bluetooth, BLE):
// identity, delegate and notifications, the choice of parser for received
// bytes, the registry of hub device ids, and the state word.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <chrono>
#include <string>
#include <vector>

#include "DevCommInfo.h"
#include "NotificationCenter.h"
#include "SerialQueue.h"
#include "WeakRef.h"

namespace tarn::comm {
class YhiveFrameParser;
class UsbPeripheralControlParser;
class PortEvents;
class ReceiveHandOff;
struct ReceiveRoom;
struct CutFrames;
}  // namespace tarn::comm

#pragma GCC visibility push(default)

namespace tarn {

// Port state bits.
inline constexpr int64_t DEV_STS_CLOSE = 1;
inline constexpr int64_t DEV_STS_OPEN = 2;
inline constexpr int64_t DEV_STS_CONNECTED = 4;
inline constexpr int64_t DEV_STS_WRITING = 8;
inline constexpr int64_t DEV_STS_READING = 16;
inline constexpr int64_t DEV_STS_OFFLINE = 32;

// Parser kinds.
inline constexpr int64_t DEV_PARSER_NONE = 1;
inline constexpr int64_t DEV_PARSER_ASB = 2;
inline constexpr int64_t DEV_PARSER_YHIVE = 4;

// Notification names. The object of the parsed-data notifications is the
// device id as int64_t; user-info values: bool, std::vector<uint8_t>,
// int64_t, std::string, and std::vector<std::string> for "usbIdArray".
inline constexpr const char* openCompletedNotification = "openCompletedNotification";
inline constexpr const char* dataInputNotification = "dataInputNotification";
inline constexpr const char* dataOutputNotification = "dataOutputNotification";
inline constexpr const char* disconnectedNotification = "disconnectedNotification";
// The port's connection whose loss a "disconnectedNotification" tells, for
// its observers while the port posts it (the notice itself carries no
// object); none for any other notification, or after the post.
std::optional<uint64_t> endedConnection(const platform::Notification& notification);
inline constexpr const char* normalDataInputNotification = "normalDataInputNotification";
inline constexpr const char* printerStatusDataInputNotification = "printerStatusDataInputNotification";
inline constexpr const char* usbIdListUpdateNotification = "usbIdListUpdateNotification";
inline constexpr const char* kUsbIdArrayKey = "usbIdArray";

// Optional receiver of port events; every operation has an empty default.
class DevCommunicatorDelegate {
 public:
  virtual ~DevCommunicatorDelegate() = default;
  virtual void openCompletedEvent(bool /*success*/) {}
  virtual void dataInputEvent(const std::vector<uint8_t>& /*data*/) {}
  virtual void dataOutputEvent(int64_t /*bytesWritten*/) {}
  virtual void disconnectedEvent() {}
  virtual void normalDataInputEvent(int64_t /*deviceId*/, const std::vector<uint8_t>& /*normalData*/) {}
  virtual void printerStatusDataInputEvent(int64_t /*deviceId*/, const std::vector<uint8_t>& /*asbData*/) {}
};

// Where a write's first byte went out: on the port's connection `connection`
// (0: the port does not count them), after its first `reads` reads of
// received bytes had been taken in.
struct WrittenAt {
  uint64_t connection = 0;
  uint64_t reads = 0;
};

class DevCommunicator : public std::enable_shared_from_this<DevCommunicator> {
 public:
  using Bytes = std::vector<uint8_t>;
  using WriteProgress = std::function<void(int64_t written, int64_t total)>;

  DevCommunicator();
  virtual ~DevCommunicator();
  DevCommunicator(const DevCommunicator&) = delete;
  DevCommunicator& operator=(const DevCommunicator&) = delete;

  // Port operations; the base's bodies are inert (never open, write nothing).
  virtual bool isOpen();
  virtual bool openPortInSync(const DevCommInfo& info, double timeout);
  virtual void openPortInAsync(const DevCommInfo& info, double timeout);
  virtual void setDevCommInfo(const DevCommInfo& info);
  virtual std::optional<DevCommInfo> getDevCommInfo();
  virtual void close();
  virtual void close(double timeout);
  virtual void writeDataInAsync(const Bytes& data, double timeout);
  virtual int64_t writeDataInSync(const Bytes& data, double timeout);
  virtual int64_t writeDataInSync(const Bytes& data, double timeout, const WriteProgress& completion);
  // A write whose bytes are secret (passwords): ports that log or dump what
  // they write keep these out; the base writes them as any other.
  virtual int64_t writeSensitiveDataInSync(const Bytes& data, double timeout);
  virtual int64_t getDeviceState();
  // Whether the device goes on with the same stream when the port opens
  // again after a close (what it sent meanwhile comes then), rather than
  // starting afresh.
  virtual bool keepsBytesAcrossClose() const { return false; }

  // Parser choice. A read goes by the choice in force when the port took it
  // in: its notice and its parsed events, however the choice changes before
  // they are handed on.
  void setDataParser(int64_t kind, bool enableUsbPeripheralControlWithoutYhive);
  void setDataParser(int64_t kind) { setDataParser(kind, false); }
  int64_t getDataParserType() const { return dataParserType_; }
  bool getEnableUsbControl() const { return enableUsbPeripheralControlWithoutYhive_; }

  // Does the calling thread hand this port's reads on to the controllers:
  // the parser queue, for reads taken in under a parser (`parsed`; none
  // given: while the port parses now), or a reader while it posts the
  // notice of a read ("dataInputNotification"; its next read waits behind
  // it)? A wait there for the device's answer waits for itself.
  bool handsOnReads() const;
  bool handsOnReads(bool parsed) const;
  // Inside the notice of a read: the parser kind the port took that read in
  // under (DEV_PARSER_NONE: it is handed on as this notice alone; else its
  // parsed events follow). 0 elsewhere.
  int64_t noticedReadParser() const;

  // Waits for the controllers' own answers. While one runs, the data it
  // covers stays in the controllers' response buffers instead of reaching
  // the application. The port-wide flag covers the data of every device id;
  // a controller's wait covers the data delivered under its device id only
  // (ids 0 and below count as one: the hub itself, or data without a frame).
  // Waits of one id are counted, so each controller lowers only its own.
  void setInternalCommunication(bool enable);
  void setInternalCommunication(bool enable, int64_t deviceId);
  // Does any wait run?
  bool isInternalCommunication() const;
  // Is the data delivered under `deviceId` held now?
  bool isInternalCommunication(int64_t deviceId) const;
  // The port-wide flag alone (the one an application sets).
  bool isPortWideInternalCommunication() const { return internalCommunication_; }

  // Device-id registry.
  bool isDeviceIdAvailable(const std::string& deviceId);
  std::optional<std::vector<std::string>> getAvailableDeviceIdList();
  int64_t getRegisteredDeviceCount();
  bool registerDeviceID(int64_t deviceId, const std::string& deviceName);
  void unregisterDeviceID(int64_t deviceId, double portCloseTimeout);
  // Removes the id's registration and leaves the port open: the close of a
  // controller whose port others still use.
  void withdrawDeviceID(int64_t deviceId);
  // A presence report (none: missing) replaces the list of present ids.
  void updateAvailableDeviceId(const std::optional<Bytes>& report);
  // Waiting for the list of present ids. A mark counts the reports, the
  // losses of the link and the port's reads so far. A wait answers the list
  // (not empty) as soon as one reported after `since` is there that the port
  // read after it (one read before, the parser not done with it yet, is no
  // answer to what was asked after the mark), or, with `keptWillDo`, any
  // list the port holds; it answers none at once when the link is lost
  // after `since`, and at `timeout` seconds on the clock seam.
  struct DeviceIdListMark {
    uint64_t reports = 0;
    uint64_t losses = 0;
    uint64_t reads = 0;
  };
  DeviceIdListMark markDeviceIdList() const;
  std::optional<std::vector<std::string>> waitForDeviceIdList(const DeviceIdListMark& since, double timeout,
                                                              bool keptWillDo);
  bool lostSince(const DeviceIdListMark& since) const;

  // The port's connections are counted (a network, RFCOMM or BLE
  // connection, an open of a USB device): the loss's notice carries the
  // number of the one that ended (its object, a uint64_t), and a write tells
  // the one its first byte went out on, so that a request knows whether it
  // was asked on the link that is gone. 0: none counted yet.
  uint64_t connection() const;
  // Made before a write on this thread: where the thread's writes first sent
  // a byte since then (connection 0: none, or not counted).
  class WriteMark {
   public:
    WriteMark();
    WrittenAt at() const;
    // The thread's latest write was cut inside a hub frame, and all it had
    // for its devices goes out with the rest the port keeps for the next
    // write (a command to the hub itself, the page finish, may be dropped).
    bool restKept() const;
  };
  // The port numbers its reads of received bytes (1, 2, ... across its
  // connections), each as it takes it in, before it is parsed. On the
  // parser's thread: the read whose events are being handed on now (a hub
  // list handled now was read in it); 0 elsewhere.
  uint64_t handedOnRead() const;
  // `then` runs on the parser's thread once it has handed on the events of
  // every read up to `read`, before those of the next. False, and `then`
  // never runs, when it has done so already.
  bool whenHandedOn(uint64_t read, std::function<void()> then);
  void deviceIdNotificationHandler(const platform::Notification& notification);

  // Received bytes (a read taken in now, without its notice): returns at
  // once; parsing runs on the parser queue.
  void dataEnqueue(const Bytes& data);
  // Waits (at most `timeout` seconds) until every chunk a reader handed on so
  // far has been parsed and its events handed on; false on the time-out.
  bool waitForReceivedData(double timeout);
  // The parsers, run on the parser queue.
  void yHiveDataEnqueue(const Bytes& data);
  void usbPeripheralControlDeviceDataEnqueue(const Bytes& data);
  void dataEnqueue(const Bytes& data, bool isNormalData, int64_t deviceId);
  // Whether a byte may stand at that place (0 to 3) of a 4-byte automatic
  // status block; any other position answers false.
  static bool is1stASB(uint8_t byte);
  static bool is2stASB(uint8_t byte);
  static bool is3stASB(uint8_t byte);
  static bool is4stASB(uint8_t byte);
  static bool compareASB(uint8_t byte, int64_t position);

  std::string notificationKey() const;
  void setNotificationKey(const std::string& key);
  std::shared_ptr<DevCommunicatorDelegate> devDelegate() const { return devDelegate_.lock(); }
  void setDevDelegate(const std::shared_ptr<DevCommunicatorDelegate>& delegate) { devDelegate_.set(delegate); }
  platform::SerialQueue& parserDispatchQueue() { return parserDispatchQueue_; }

  // Process-wide work queues.
  static void runWithConcurrentDispatchQueue(std::function<void()> block);
  static void runWithSerialDispatchQueue(std::function<void()> block);
  static void runWithSerialDispatchQueue(platform::SerialQueue& queue, std::function<void()> block);
  static std::string getHostModelName();
  // The build time of the communication layer, "yyyyMMddHHmm".
  static std::string getBuildDateInfo();

 protected:
  // For the ports: the state word, changed in single atomic steps.
  std::atomic<int64_t> devState_{DEV_STS_CLOSE};
  void setStateBits(int64_t bits) { devState_.fetch_or(bits); }
  void clearStateBits(int64_t bits) { devState_.fetch_and(~bits); }

  // What waits between a port's reader and the controllers is bounded: the
  // reader takes room for each chunk before handing it on, waiting while the
  // hand-off is full, so the link is left unread and the peer's own flow
  // control slows it. The room comes back once the parser has handed the
  // chunk's events on. Null: the hand-off is closed (the port is closing),
  // and the chunk is dropped.
  // The room also fixes the read's parser kind (see setDataParser).
  using ReceiveRoom = std::shared_ptr<comm::ReceiveRoom>;
  ReceiveRoom takeReceiveRoom(size_t size);
  // The same for a reader that never waits (no flow control to slow the
  // peer): never null, counted even while the hand-off is closed.
  ReceiveRoom countReceived(size_t size);
  // Queues a chunk for parsing; its room goes back once it is parsed.
  void handOffReceived(const Bytes& data, ReceiveRoom room);
  // A closed hand-off ends every wait for room and gives none until opened
  // again; what it holds is still parsed.
  void closeReceiveHandOff();
  void openReceiveHandOff();
  // A new connection begins: the parsers drop what the last one left
  // unfinished, so its half frame is not joined to the new bytes. Queued
  // behind the chunks handed on so far, through `via` first when the port's
  // chunks pass that queue on their way to the parser; called before the
  // new connection's first chunk.
  void restartReceivedDataParsers(platform::SerialQueue* via = nullptr);

  // The port's own write loop: the bytes it moved before its time-out.
  // `connection` comes as the one counted now; a port whose new connection
  // may come while the write waits sets the one it took its stream on.
  using SendBytes =
      std::function<int64_t(const Bytes& data, const WriteProgress& completion, bool sensitive, uint64_t& connection)>;
  // Every write goes through here. Behind the hub, a write cut inside a frame
  // leaves the hub reading the rest of that frame: the rest (the write's own
  // bytes, zeros where they end first) goes out before anything of a later
  // write, and a later write sends nothing of its own until it has. The cut
  // write answers what it moved. One write runs at a time: a write waits for
  // the running one until `turnDeadline` on the clock in force (none: until
  // it ends), and answers 0, sending nothing, when it is still running then.
  int64_t writeKeepingFrames(const Bytes& data, const WriteProgress& completion, bool sensitive, const SendBytes& send,
                             const std::optional<std::chrono::steady_clock::time_point>& turnDeadline = std::nullopt);
  // A new connection, counted here: its device reads it afresh, so nothing
  // of a cut frame is owed; `readsOn`: the same device opened again (a USB
  // device that was not removed meanwhile), which reads on from where the
  // last connection left it and is still owed the rest. The port counts
  // under the lock its writes take the number in.
  void newConnection(bool readsOn = false);
  // A write of a port that does not go through writeKeepingFrames sent its
  // first byte now.
  void noteWriteSent();

  // Presence reports reach the registry while the port is open.
  void startDeviceIdObservation();
  void stopDeviceIdObservation();

  // The port events common to every port: each posts its keyed notification
  // (while the port has a key) and calls the delegate.
  void postOpenCompleted();
  void notifyOpenCompleted(bool success);  // the delegate only
  // The notice of a read, on the reader's thread, before the read's room
  // goes back (handOffReceived after it, or with it held). An unparsed read
  // that follows parsed ones waits (bounded) until they are handed on, so
  // the controllers get the reads in order; a close ends that wait, and so
  // does a write made inside the event of the read it waits for (the
  // request there waits for its answer in this read).
  void postDataInput(const Bytes& data, const ReceiveRoom& room);
  void notifyDataInput(const Bytes& data);  // the delegate only
  void postDataOutput(int64_t written);
  // `ended`: the connection lost, taken where the loss is seen (before its
  // close): an open may count the next one before this runs.
  void postDisconnected(uint64_t ended);
  // Its notice alone, with `ended` told to its observers aside.
  void postLossNotice(uint64_t ended);

 private:
  friend class comm::PortEvents;
  // The port's reads so far, taken before a write's first byte.
  uint64_t readsBeforeWrite();
  void postKeyed(const char* name, std::any object, std::any value);
  void deliverNormalData(int64_t deviceId, Bytes data);
  void deliverStatus(int64_t deviceId, Bytes block);

  std::atomic<bool> enableUsbPeripheralControlWithoutYhive_{false};
  std::atomic<bool> internalCommunication_{false};
  mutable std::mutex waitMutex_;
  std::map<int64_t, int> waitingIds_;  // under waitMutex_: running waits per device id
  platform::WeakRef<DevCommunicatorDelegate> devDelegate_;
  mutable std::mutex mutex_;  // key, id list, registrations
  std::string notificationKey_;
  std::vector<std::string> availableDevIdArray_;
  DeviceIdListMark deviceIdListCount_;         // under mutex_; reads: the read of the latest list (0: not known)
  std::condition_variable deviceIdListMoved_;  // a report or a loss; under mutex_
  std::map<std::string, std::string> registeredDevIdDictionary_;
  std::atomic<int64_t> dataParserType_{DEV_PARSER_NONE};
  std::unique_ptr<comm::YhiveFrameParser> yhiveParser_;
  std::unique_ptr<comm::UsbPeripheralControlParser> usbControlParser_;
  std::unique_ptr<comm::CutFrames> cutFrames_;
  std::atomic<uint64_t> connections_{0};
  platform::ObserverRegistration deviceIdObserver_;
  std::mutex observerMutex_;
  std::shared_ptr<comm::ReceiveHandOff> receiveHandOff_;
  std::atomic<uint64_t> handedOnRead_{0};      // set by the parser's tasks
  platform::SerialQueue parserDispatchQueue_;  // last: its tasks may use the members above
};

}  // namespace tarn

#pragma GCC visibility pop
