// Receivers the port library calls on a port's read thread, and the
// application callbacks they lead to. The receivers carry no controller
// reference: they learn the port from the thread, dispatch to the oldest
// controller still registered that is open on that port, and drop the event
// when there is none, so a destroyed controller is never reached and one
// hub's events never reach a controller on another.
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <kvlport.h>
#include <kvlport_internal.h>

#include "CPortCommon.h"
#include "tarn/core/CTarnControllerDevices.h"
#include "CTarnPresenceTable.h"
#include "ControllerTrace.h"
#include "DeviceExchange.h"
#include "ReadThread.h"
#include "tarn/platform/ansi.h"

int32_t CTarnControllerDevices::setDataEvent(DataEventCallback callback) {
  TARN_TRACE("setDataEvent", u"setDataEvent()");
  const ExportLock::PortWait changesReceiver;
  dataCallback_ = callback;
  if (port_->openCount() != 0)
    SetDataReceiver(portHandle_, currentDeviceId_, callback ? &receiveDataCallback : nullptr);
  return 0;
}

int32_t CTarnControllerDevices::setStatusUpdateEvent(StatusUpdateEventCallback callback) {
  TARN_TRACE("setStatusUpdateEvent", u"setStatusUpdateEvent()");
  statusCallback_ = callback;
  return 0;
}

int32_t CTarnControllerDevices::setOutputCompletedEvent(OutputCompletedEventCallback callback) {
  TARN_TRACE("setOutputCompletedEvent", u"setOutputCompletedEvent()");
  outputCompletedCallback_ = callback;
  return 0;
}

int32_t CTarnControllerDevices::updatePowerStatus(int32_t powerState) {
  const int32_t status = powerState == 0 ? 16 : 0;
  if (const auto callback = statusCallback_.load()) callback(status);
  return status;
}

int32_t CTarnControllerDevices::enablePNP(bool force) {
  TARN_TRACE("enablePNP", u"enablePNP(%d, %d)", 1, force ? 1 : 0);
  const ExportLock::PortWait changesReceiver;
  lastResult_ = 0;
  if (commandMode_ == TARN_COMMAND_MODE_BYPASS) {
    TARN_TRACE_ERROR("enablePNP", u"CommandMode is BYPASS");
    lastResult_ = TARN_RESULT_NOT_SUPPORTED;
    return TARN_RESULT_NOT_SUPPORTED;
  }
  auto& presence = CTarnPresenceTable::of(portHandle_);
  if (port_->openCount() != 0 && GetPnPMode(portHandle_) == 1 && presence.receiverRegistered() && !force) {
    TARN_TRACE("enablePNP", u"pnp mode is already %d", 1);
    return 0;
  }
  if (port_->openCount() != 0 && SetPnPMode(1, portHandle_, &receivePnPCallback) != 0)
    presence.setReceiverRegistered(true);
  const uint8_t presenceOn = 0x01;
  tarnPackWriteData(&presenceOn, 1, 255);
  return 0;
}

void CTarnControllerDevices::receiveDataCallback(const uint8_t* data, int32_t length) {
  TARN_TRACE("receiveDataCallback", u"receiveDataCallback");
  // The port's read thread calls this: data whose text cannot be made for
  // lack of memory is dropped (the first of a run traced), and the thread
  // and the link go on.
  static thread_local bool dropping = false;
  try {
    const int32_t handle = readThreadPort();
    const auto controller = oldestOpenedOn(handle);
    if (!controller) return;
    const auto callback = controller->dataCallback_.load();
    if (!callback) return;
    const size_t count = (data != nullptr && length > 0) ? size_t(length) : 0;
    // An answer a request of this library took (or dropped as owed) is not
    // the application's data: the rest of the payload is.
    int32_t id = -1;
    int64_t offset = -1;
    if (GetDataOffset(&id, &offset) == 0) offset = -1;
    std::vector<uint8_t> heard;
    tarn::exchange::screen(handle, id, offset, data, count, heard);
    if (heard.empty()) return;
    size_t end = 0;
    while (end < heard.size() && heard[end] != 0) ++end;
    std::u16string text(end, u'\0');
    tarn::platform::ansiToUtf16(reinterpret_cast<const char*>(heard.data()), end, text.data(), end);
    dropping = false;
    callback(text.c_str());
  } catch (const std::bad_alloc&) {
    if (!std::exchange(dropping, true))
      TARN_TRACE_ERROR("receiveDataCallback", u"out of memory, %d bytes dropped", static_cast<int>(length));
  }
}

void CTarnControllerDevices::receivePowerStatusCallback(int32_t powerState) {
  TARN_TRACE("receivePowerStatusCallback", u"receivePowerStatusCallback");
  const int32_t handle = readThreadPort();
  if (powerState != 0) resendReadModes(handle);
  const auto controller = oldestOpenedOn(handle);
  if (!controller) return;
  // A link that went down owes nothing: a new one starts afresh.
  if (powerState == 0) tarn::exchange::forget(handle);
  controller->updatePowerStatus(powerState);
}

void CTarnControllerDevices::receivePnPCallback(const uint8_t* ids, int32_t count) {
  TARN_TRACE("receivePnPCallback", u"receivePnPCallback");
  const int32_t handle = readThreadPort();
  if (handle == 0) return;
  const auto changes = CTarnPresenceTable::of(handle).update(ids, count);
  const auto controller = oldestOpenedOn(handle);
  if (!controller) return;
  if (const auto callback = controller->statusCallback_.load())
    for (const int32_t status : changes) callback(status);
}

void CTarnControllerDevices::receiveYhiveAlarmCallback(int32_t, int32_t, int32_t code) {
  TARN_TRACE("receiveYhiveAlarmCallback", u"receiveYhiveAlarmCallback=%d", code);
}
