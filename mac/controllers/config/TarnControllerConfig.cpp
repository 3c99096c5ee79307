#include "TarnControllerConfig.h"

#include <charconv>
#include <memory>

#include "internal/Log.h"
#include "KvlCommandObject.h"
#include "KvlCommandPOS.h"
#include "ControllerRoutes.h"
#include "Conversation.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// The device search: the time the hub has to answer the plug-and-play
// switch with its list, then how long a list is waited for at all.
constexpr double kListAnswerSeconds = 0.2;
constexpr double kListWaitSeconds = 1.0;

}  // namespace

TarnControllerConfig::TarnControllerConfig() = default;

TarnControllerConfig::~TarnControllerConfig() { stopObserving(); }

bool TarnControllerConfig::usbControl() const {
  const auto port = devCommPort();
  return port && port->getEnableUsbControl();
}

// No controller lock here: a failed search closes, and the close's last
// step takes that lock on the controller's queue while this thread waits.
int64_t TarnControllerConfig::openService() {
  const OperationLock operation(*this);
  return openService(0, timeoutInSecond());
}

int64_t TarnControllerConfig::openService(int64_t deviceId) {
  const OperationLock operation(*this);
  return openService(deviceId, timeoutInSecond());
}

int64_t TarnControllerConfig::openService(int64_t deviceId, int64_t timeout) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerConfig::openService:timeout:", "deviceId = %ld, timeout = %ld",
           static_cast<long>(deviceId), static_cast<long>(timeout));
  // No hold over the whole open: the probe's wait is its entry in the
  // conversation and the device search holds nothing, so another controller
  // reading this link loses none of the device's bytes meanwhile.
  int64_t result = TarnControllerDevices::openService(deviceId, timeout);
  // A probe nobody answered (the hub does not know it) costs the next
  // request nothing; an answer that still comes is taken, never data.
  deviceConversation()->settle(0);
  clearResponseBuffer();
  if (result == TARN_SUCCESS || result == TARN_ALREADY_OPENED) {
    setDeviceOpen(true);
    result = searchDevices([this](const std::vector<int64_t>& ids) {
      if (!ids.empty()) clearResponseBuffer();
    });
    if (result != TARN_SUCCESS) {
      closeService(0);
      return result;
    }
  }
  return result;
}

int64_t TarnControllerConfig::closeService(double timeout) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerConfig::closeService:", "timeout = %g", timeout);
  const auto port = devCommPort();
  if (timeout != 0 && port && deviceOpen()) {
    const double limit = timeout < 0 ? 30.0 : timeout;
    if (usbControl()) {
      KvlCommandPOS pos;
      pos.addCheckPrinterStatusWithTransmitsId(67);
      const auto answer = askDevice([&] { return writeDirect(pos.getBuffer()).sent > 0; }, limit,
                                    AnswerShape{Conversation::identification(true, true)});
      TARN_LOG(LogLevel::trace, "TarnControllerConfig::closeService:", "model answered = %s", answer ? "Y" : "N");
    } else {
      getYhiveSerialNumber(
          [](const std::string& serial) {
            TARN_LOG(LogLevel::trace, "TarnControllerConfig::closeService:", "hub serial number = %s", serial.c_str());
          },
          static_cast<int64_t>(limit));
    }
  }
  setDeviceOpen(false);
  setTransactionMode(0);
  clearResponseBuffer();
  // What the controller's queue holds runs first (for a while: a task may
  // be an application's observer waiting for this operation); the last step
  // runs here, under the operation lock.
  runOnSerialQueue([this] { clearResponseBuffer(); }, 5.0);
  return TarnControllerDevices::closeService(0);
}

int64_t TarnControllerConfig::directIO(const Bytes& data) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerConfig::directIO:", "length = %zu", data.size());
  if (data.empty()) return TARN_FAIL_INVALID_PARAMETER;
  // The application's write ends what the port held back: this
  // controller's wait and the port-wide flag.
  deviceConversation()->hold(false);
  setInternalCommunication(false);
  if (const auto port = devCommPort()) port->setInternalCommunication(false);
  if (rawCommandMode(*this) || usbControl()) return TarnControllerDevices::directIO(data);
  // Longer data goes out as several whole frames: the length field is 16 bits.
  Bytes framed;
  kvlAppendHubFrames(framed, static_cast<uint8_t>(deviceId() & 0xFF), data);
  return TarnControllerDevices::directIO(framed);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerConfig::directIO");
}

bool TarnControllerConfig::isUSBPeripheralPrinter() { return probeUsbPeripheralPrinter(); }

bool TarnControllerConfig::writePnPEnableCommand() { return sendPnPEnable(); }

bool TarnControllerConfig::writeReadModeCommand() { return writeReadModeCommand(1); }

// The hub itself (id 0) has no read mode: nothing goes out.
bool TarnControllerConfig::writeReadModeCommand(int64_t mode) { return sendReadMode(mode); }

bool TarnControllerConfig::isNotificationKeyMatched(const platform::Notification& notification) {
  return notificationHasPortKey(notification);
}

void TarnControllerConfig::receiveCommPortNotification(const platform::Notification& notification) {
  if (!isNotificationKeyMatched(notification)) return;
  if (notification.name == normalDataInputNotification) {
    yHiveNormalDataHandler(notification);
  } else if (notification.name == openCompletedNotification || notification.name == disconnectedNotification) {
    TARN_LOG(LogLevel::trace, "TarnControllerConfig::receiveCommPortNotification:", "%s", notification.name.c_str());
    // A lost link: nothing asked on it comes any more. The new link's notice
    // forgets nothing: the loss was told before it, and a request may
    // already wait on the new link.
    if (notification.name == disconnectedNotification) deviceConversation()->forget(endedConnection(notification));
  }
}

void TarnControllerConfig::yHiveNormalDataHandler(const platform::Notification& notification) {
  if (!deviceOpen()) return;
  const auto port = devCommPort();
  if (!port) return;
  const Bytes* found = notification.value<Bytes>(port->notificationKey());
  if (found == nullptr || found->empty() || (found->size() == 1 && (*found)[0] == 0)) return;
  const Bytes& payload = *found;
  const int64_t* objectId = notification.objectAs<int64_t>();
  const int64_t object = objectId ? *objectId : -1;
  // The list of present ids is the port's (the device search waits for it
  // there), never a request's reply: one that comes while a request waits
  // would be taken as the start of its reply.
  if (isDeviceListObject(object) && !rawCommandMode(*this)) return;
  // The hub's replies are no application's data: what no request takes is dropped.
  if (rawCommandMode(*this)) {
    appendToResponseBuffer(payload);
    deviceConversation()->receive(payload, false);
    return;
  }
  if (port->getEnableUsbControl()) {
    // Only the forwarding printer's own: its stream (no peripheral's id)
    // and its tagged replies, passed on whole (08 7E, under the id or
    // letter they carry). A peripheral's data would fail the reply's test.
    const bool reply = payload.size() >= 2 && payload[0] == 0x08 && payload[1] == 0x7E;
    if (object > 0 && !reply) return;
    appendToResponseBuffer(payload);
    deviceConversation()->receive(payload, false);
    return;
  }
  const int64_t id = deviceId();
  if (object == 0 && payload[0] == 0x7E) {
    // Hub writing alarm: 7E, the device id it concerns, the level.
    if (payload.size() >= 3 && payload[1] == id) setYhiveWritingAlarm(payload[2]);
    return;
  }
  if (object != id) return;
  // Acknowledgements of our own writes, and the hub's system alarms
  // (7F type level), are no answers.
  if (payload[0] == 0x06 || payload[0] == 0x0F || payload[0] == 0x7F) return;
  appendToResponseBuffer(payload);
  deviceConversation()->receive(payload, false);
}

bool TarnControllerConfig::checkDeviceIdExist(int64_t deviceId) {
  const auto port = devCommPort();
  if (!port) return false;
  const auto list = port->getAvailableDeviceIdList();
  if (!list) return false;
  const std::string text = std::to_string(deviceId);
  for (const auto& entry : *list)
    if (entry == text) return true;
  return false;
}

int64_t TarnControllerConfig::searchDevices(const NumberListBlock& given) {
  const OperationLock operation(*this);
  const NumberListBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerConfig::searchDevices:", "%s", "");
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const auto port = devCommPort();
  if (!port) return TARN_FAIL;
  // The list is the port's, not in the device's data: nothing is held back
  // meanwhile (a hold would cost whoever reads this link's own bytes).
  const auto asked = port->markDeviceIdList();
  writePnPEnableCommand();
  // The hub answers the switch with its list, taken as it comes; one that
  // has not come within the answer's time leaves the list reported before.
  auto list = port->waitForDeviceIdList(asked, kListAnswerSeconds, false);
  if (!list && !port->lostSince(asked)) list = port->waitForDeviceIdList(asked, kListWaitSeconds, true);
  if (!list) return TARN_FAIL;
  std::vector<int64_t> ids;
  for (const auto& entry : *list) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), value);
    if (error == std::errc() && end == entry.data() + entry.size()) ids.push_back(value);
  }
  const int64_t result = ids.empty() ? TARN_FAIL : TARN_SUCCESS;
  if (!ids.empty() && block) block(ids);
  return result;
}

std::vector<int64_t> TarnControllerConfig::searchDevices() {
  std::vector<int64_t> ids;
  searchDevices([&](const std::vector<int64_t>& found) { ids = found; });
  return ids;
}

int64_t TarnControllerConfig::exchange(const Bytes& request, double limit, std::function<bool(const Bytes&)> accepts,
                                       Bytes* reply) {
  const OperationLock operation(*this);
  if (!devCommPort()) return TARN_FAIL;
  clearResponseBuffer();
  AnswerShape shape = wholeReplyShape(std::move(accepts));
  // A forwarding printer answers its forwarding commands in tagged replies,
  // apart from its own bytes; a hub query it answers among them.
  shape.deviceStream = !(usbControl() && request.size() >= 2 && request[0] == 0x08 && request[1] == 0x7E);
  const auto answer = askDevice(
      // Nothing out (a refused build, a transaction keeping it, a failed
      // write): nothing is coming. Part of it out: the rest of its frame
      // follows on the next write, and the hub may answer.
      [&] { return writeDirect(request).sent > 0; }, limit, shape);
  if (answer && reply) *reply = *answer;
  const int64_t result = answer ? TARN_SUCCESS : TARN_FAIL;
  TARN_LOG(LogLevel::trace, "TarnControllerConfig::exchange", "result = %ld", static_cast<long>(result));
  return result;
}

}  // namespace tarn
