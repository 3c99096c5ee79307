#include "TarnPeripheralControllers.h"

#include <algorithm>

#include "Conversation.h"

#include "internal/Log.h"
#include "KvlCommandObject.h"
#include "KvlCommandPOS.h"
#include "KvlCommandYHV.h"
#include "ControllerRoutes.h"
#include "AllocationFailure.h"

namespace tarn {

bool containsPnpReport(const std::vector<uint8_t>& data) {
  static const uint8_t kReport[] = {0x08, 0x7E, 0x50};
  return std::search(data.begin(), data.end(), std::begin(kReport), std::end(kReport)) != data.end();
}

int64_t TarnControllerPeripheral::openService() { return openService(-1, timeoutInSecond()); }

int64_t TarnControllerPeripheral::openService(int64_t deviceId) { return openService(deviceId, timeoutInSecond()); }

int64_t TarnControllerPeripheral::openService(int64_t deviceId, int64_t timeout) {
  const OperationLock operation(*this);
  const int64_t result = TarnControllerDevices::openService(deviceId, timeout);
  if (result == TARN_SUCCESS || (result == TARN_ALREADY_OPENED && deviceId == this->deviceId())) {
    setDeviceOpen(true);
    clearResponseBuffer();
  }
  return result;
}

int64_t TarnControllerPeripheral::closeService(double portCloseTimeout) {
  const OperationLock operation(*this);
  setDeviceOpen(false);
  setTransactionMode(0);
  clearResponseBuffer();
  return TarnControllerDevices::closeService(portCloseTimeout);
}

int64_t TarnControllerPeripheral::directIO(const Bytes& data) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, (className() + "::directIO:").c_str(), "length = %zu", data.size());
  if (data.empty()) return TARN_FAIL_INVALID_PARAMETER;
  const auto port = devCommPort();
  if (framing_ == TarnOutputFraming::PositiveIdsResettingInternal) {
    setInternalCommunication(false);
    if (port) port->setInternalCommunication(false);
  }
  if (rawCommandMode(*this)) return TarnControllerDevices::directIO(data);
  const auto id = static_cast<uint8_t>(deviceId() & 0xFF);
  if (!port || !port->getEnableUsbControl()) {
    // Frames of at most 65535 bytes each, so no length field is ever cut.
    Bytes framed;
    kvlAppendHubFrames(framed, id, data);
    return TarnControllerDevices::directIO(framed);
  }
  if (framing_ != TarnOutputFraming::AllIds && deviceId() <= 0) return TarnControllerDevices::directIO(data);
  KvlCommandPOS pos;
  pos.addSendDataToUsbPeripheralDevice(data, id);
  // An id the wrapper cannot carry leaves it empty, and the write fails.
  return TarnControllerDevices::directIO(pos.getBuffer());
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPeripheral::directIO");
}

bool TarnControllerPeripheral::isUSBPeripheralPrinter() { return probeUsbPeripheralPrinter(); }

bool TarnControllerPeripheral::writePnPEnableCommand() { return sendPnPEnable(); }

bool TarnControllerPeripheral::writeReadModeCommand() { return writeReadModeCommand(1); }

bool TarnControllerPeripheral::writeReadModeCommand(int64_t mode) {
  TARN_LOG(LogLevel::trace, (className() + "::writeReadModeCommand:").c_str(), "mode = %ld", static_cast<long>(mode));
  return sendReadMode(mode);
}

bool TarnControllerPeripheral::isNotificationKeyMatched(const platform::Notification& notification) {
  return notificationHasPortKey(notification);
}

void TarnControllerPeripheral::receiveCommPortNotification(const platform::Notification& notification) {
  if (!isNotificationKeyMatched(notification)) return;
  const std::string func = className() + "::receiveCommPortNotification:";
  if (notification.name == openCompletedNotification) {
    // The port opened or came back: the hub forgets both settings on a new
    // link. The loss's notice forgot the old link's answers already.
    writePnPEnableCommand();
    writeReadModeCommand();
  } else if (notification.name == disconnectedNotification) {
    TARN_LOG(LogLevel::trace, func.c_str(), "disconnected");
    deviceConversation()->forget(endedConnection(notification));
  } else if (notification.name == dataInputNotification) {
    // A read the port took in under a parser (the probe's window on a direct
    // link) follows as parsed data; taking both would hand it on twice, and
    // the later copy would outlive the probe's exchange.
    const auto port = devCommPort();
    if (rawCommandMode(*this) && port && port->noticedReadParser() == DEV_PARSER_NONE)
      peripheralNormalDataHandler(notification);
  } else if (notification.name == normalDataInputNotification) {
    peripheralNormalDataHandler(notification);
  }
}

void TarnControllerPeripheral::peripheralNormalDataHandler(const platform::Notification& notification) {
  const std::string func = className() + "::peripheralNormalDataHandler:";
  if (!deviceOpen()) return;
  const auto port = devCommPort();
  if (!port) return;
  const std::string key = port->notificationKey();
  const Bytes* found = notification.value<Bytes>(key);
  if (found == nullptr || found->empty()) return;
  const Bytes payload = *found;
  const int64_t* objectId = notification.objectAs<int64_t>();
  const int64_t object = objectId ? *objectId : 0;
  const int64_t id = deviceId();
  const bool hubMode = !rawCommandMode(*this);

  if (isDeviceListObject(object) && hubMode && id > 0) {
    // The read the list came in tells what went out to the device while it was gone.
    if (std::find(payload.begin(), payload.end(), static_cast<uint8_t>(id & 0xFF)) == payload.end()) {
      TARN_LOG(LogLevel::trace, func.c_str(), "device id %ld is not in the list", static_cast<long>(id));
      // The hub lost the device: what it owed is lost with it.
      deviceConversation()->deviceGone(port->handedOnRead(), port);
      return;
    }
    deviceConversation()->linkBack(port->handedOnRead());
  } else if (object == 0 && hubMode && payload[0] == 0x7E) {
    // A hub alarm: 7E, the device id it concerns, the writing-alarm level.
    if (payload.size() < 3) {
      TARN_LOG(LogLevel::trace, func.c_str(), "short hub alarm ignored, length = %zu", payload.size());
      return;
    }
    if (payload[1] == id) setYhiveWritingAlarm(payload[2]);
    return;
  }
  // Behind the hub a device's data comes in frames of its own id: the hub's
  // replies (id 0) and bytes read while the link was not parsed into frames
  // are no device's data. Off the hub, data without an id is the device's.
  const bool own = object == id || (object <= 0 && !inHubMode());
  if (!own) {
    TARN_LOG(LogLevel::trace, func.c_str(), "data for device id %ld dropped", static_cast<long>(object));
    return;
  }
  const auto conversation = deviceConversation();
  // The port's flag raised by the application or by the conversation's own
  // hold: only the latter keeps the bytes for later. On the link's own
  // stream every controller reading it has the same flag, but another one's
  // answers are expected in this conversation too: only its own hold counts.
  const bool held = conversation->held();
  const bool ownStream = object <= 0 && !inHubMode();
  const bool flagged =
      held || port->isPortWideInternalCommunication() || (!ownStream && port->isInternalCommunication(object));
  const bool forApplication =
      !opening() && (held || !flagged) && !port->isPortWideInternalCommunication() && !containsPnpReport(payload);
  // Appended under the conversation's lock, so that a reader asking
  // meanwhile finds the buffer and the conversation at the same byte.
  const auto record = [&] {
    if (flagged) appendToResponseBuffer(payload);
  };
  const Bytes delivered = conversation->receive(payload, forApplication, record).application;
  if (delivered.empty()) return;
  // Lengths only: the payload may be card data.
  TARN_LOG(LogLevel::trace, func.c_str(), "DataEvent, length = %zu", delivered.size());
  platform::NotificationCenter::defaultCenter().post(kDataEvent, id, platform::UserInfo{{key, delivered}});
}

}  // namespace tarn
