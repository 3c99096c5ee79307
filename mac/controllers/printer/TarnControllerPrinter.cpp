// The receipt printer controller: state, hooks, the command route, the
// receiving side, open and close, raw writes and transactions.

#include "TarnControllerPrinter.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <thread>

#include "internal/Log.h"
#include "KvlCommandYHV.h"
#include "CatalogueModelNames.h"
#include "Clock.h"
#include "KvlCommandPOS.h"
#include "PrinterSupport.h"
#include "LateAnswers.h"
#include "ControllerRoutes.h"
#include "tarn/hubframe/HubFrame.h"

namespace tarn {

using printer::containsIgnoringCase;
using printer::kPollInterval;
using printer::kRequestWrite;
using printer::secondsSince;

namespace {

// Jobs whose answer may still come after their wait ran out (a printer
// that was out of paper); more are forgotten.
constexpr int kMaxLateAnswers = 64;

constexpr std::array<uint8_t, 9> kEndOfJobMarker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};

bool containsPnpReport(const std::vector<uint8_t>& data) {
  static const uint8_t kReport[] = {0x08, 0x7E, 0x50};
  return std::search(data.begin(), data.end(), std::begin(kReport), std::end(kReport)) != data.end();
}

}  // namespace

TarnControllerPrinter::TarnControllerPrinter() : late_(std::make_unique<LateAnswers>()) { setTimeout(5); }

TarnControllerPrinter::~TarnControllerPrinter() {
  stopObserving();
  {
    std::lock_guard lock(endOfJobMutex_);
    endOfJobStop_ = true;
    endOfJobCv_.notify_all();
  }
  if (endOfJobThread_.joinable()) endOfJobThread_.join();
  // Checks queued by data arrivals use this object.
  endQueuedTasks();
}

TarnControllerDotPrinter::TarnControllerDotPrinter() {
  setLastPrinterStatus(0);
  setTimeout(3);
}

TarnControllerDotPrinter::~TarnControllerDotPrinter() { stopObserving(); }

bool TarnControllerPrinter::isOpen() {
  return deviceOpen() && (lastPrinterStatus_ & 0xFF & TARN_STATUS_PRINTER_OFFLINE) == 0;
}

std::string TarnControllerPrinter::firmwareVersion() const {
  std::lock_guard lock(stringMutex_);
  return firmwareVersion_;
}

void TarnControllerPrinter::setInternal(bool on) { setInternalCommunication(on); }

bool TarnControllerPrinter::isPrefixedRequestModel() const {
  const std::string name = modelName();
  return std::any_of(std::begin(model_names::kPrefixedRequestModels), std::end(model_names::kPrefixedRequestModels),
                     [&](const char* m) { return name == m; });
}

bool TarnControllerPrinter::isUSBPeripheralPrinter() { return probeUsbPeripheralPrinter(); }

// ---- Command route and hooks ----

TarnControllerDevices::Bytes TarnControllerPrinter::routeCommand(KvlCommandObjectCommon& builder) {
  const auto port = devCommPort();
  const int64_t id = deviceId();
  if (rawCommandMode(*this)) return builder.getBuffer();
  if (port && port->getEnableUsbControl()) {
    if (id < 1) return builder.getBuffer();
    KvlCommandPOS forward;
    forward.addSendDataToUsbPeripheralDevice(builder.getBuffer(), static_cast<uint8_t>(id));
    return forward.getBuffer();
  }
  return builder.getBufferWithDeviceID(static_cast<uint8_t>(id & 0xFF), true);
}

int64_t TarnControllerPrinter::sendCommand(KvlCommandPOS& builder, double timeout) {
  const auto port = devCommPort();
  const Bytes bytes = routeCommand(builder);
  if (!port || bytes.empty()) return 0;
  return port->writeDataInSync(bytes, timeout);
}

bool TarnControllerPrinter::writePnPEnableCommand() { return sendPnPEnable(); }

bool TarnControllerPrinter::writeReadModeCommand(int64_t mode) {
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::writeReadModeCommand:", "mode = %ld", static_cast<long>(mode));
  return sendReadMode(mode, true);
}

bool TarnControllerPrinter::writeReadModeCommand() {
  const auto port = devCommPort();
  if (!port) return false;
  writeReadModeCommand(1);
  static const uint8_t kAsbOn[] = {0x1D, 0x61, 0xFF};
  const int64_t id = deviceId();
  Bytes command;
  if (rawCommandMode(*this) || (port->getEnableUsbControl() && id < 1)) {
    command.assign(std::begin(kAsbOn), std::end(kAsbOn));
  } else if (port->getEnableUsbControl()) {
    KvlCommandPOS pos;
    pos.appendDataWithDeviceID(static_cast<uint8_t>(id), kAsbOn);
    command = pos.getBuffer();
  } else {
    KvlCommandYHV hub;
    hub.appendDataWithDeviceID(static_cast<uint8_t>(id & 0xFF), kAsbOn);
    command = hub.getBuffer();
  }
  return port->writeDataInSync(command, kRequestWrite) > 0;
}

// ---- Identification ----

int64_t TarnControllerPrinter::getGSIResultString(double timeout, const StringBlock& block) {
  return readIdentification(gsiAnswerWait(timeout), block);
}

int64_t TarnControllerPrinter::readIdentification(double limit, const StringBlock& block) {
  const OperationLock operation(*this);
  bool gaveUp = false;
  const int64_t result = readGSIAnswer(limit, block, gaveUp);
  // Its answer may still come: it is not the next request's.
  if (gaveUp) late_->oweAnswer(identificationForm());
  return result;
}

std::function<std::optional<size_t>(const TarnControllerDevices::Bytes&)> TarnControllerPrinter::identificationForm() {
  return [this](const Bytes& buffer) -> std::optional<size_t> {
    int due;
    {
      std::lock_guard lock(endOfJobMutex_);
      due = endOfJobDue_;
    }
    auto from = buffer.begin();
    for (;;) {
      const auto mark = std::find(from, buffer.end(), uint8_t{0x5F});
      if (buffer.end() - mark < 3) return std::nullopt;
      const auto end = std::find(mark + 2, buffer.end(), uint8_t{0x00});
      if (end == buffer.end()) return std::nullopt;
      from = end + 1;
      // A job's answer is the job's.
      if (due > 0 && std::equal(mark, end + 1, kEndOfJobMarker.begin(), kEndOfJobMarker.end())) {
        --due;
        continue;
      }
      return static_cast<size_t>(from - buffer.begin());
    }
  };
}

std::optional<size_t> TarnControllerPrinter::blockEnd(const Bytes& buffer) {
  const auto start = std::find(buffer.begin(), buffer.end(), uint8_t{0x37});
  const auto end = std::find(start, buffer.end(), uint8_t{0x00});
  if (end == buffer.end()) return std::nullopt;
  return static_cast<size_t>(end + 1 - buffer.begin());
}

void TarnControllerPrinter::forgetOwedAnswers() {
  late_->forget();
  std::lock_guard lock(endOfJobMutex_);
  endOfJobLate_ = 0;
}

TarnControllerPrinter::IdentificationWait::IdentificationWait(TarnControllerPrinter& printer) : printer_(printer) {
  std::lock_guard lock(printer_.endOfJobMutex_);
  ++printer_.identificationWaiting_;
}

TarnControllerPrinter::IdentificationWait::~IdentificationWait() {
  std::lock_guard lock(printer_.endOfJobMutex_);
  --printer_.identificationWaiting_;
}

double TarnControllerPrinter::gsiAnswerWait(double timeout) const {
  if (getInterfaceType() == TARN_INTERFACE_BLUETOOTH) return 0.5;
  if (timeout < 0) return 1;
  return std::min(timeout, 60.0);
}

int64_t TarnControllerPrinter::readGSIAnswer(double limit, const StringBlock& block, bool& gaveUp, bool keepInternal) {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerPrinter::getGSIResultString:responseStringBlock:";
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %f", limit);
  const auto start = platform::steadyNow();
  bool found = false;
  std::string answer;
  while (secondsSince(start) < limit) {
    platform::sleepSeconds(0.01);
    withResponseBuffer([&](Bytes& buffer) {
      // End-of-job answers that came for a job are the job's, not this request's.
      int due;
      {
        std::lock_guard lock(endOfJobMutex_);
        due = endOfJobDue_;
      }
      if (!late_->drop(buffer)) return;
      auto from = buffer.begin();
      for (;;) {
        const auto mark = std::find(from, buffer.end(), uint8_t{0x5F});
        if (mark == buffer.end()) return;
        const auto end = std::find(mark + 1, buffer.end(), uint8_t{0x00});
        if (end == buffer.end()) return;
        if (end == mark + 1) {
          // An empty answer: swap it so the search moves on to a later one.
          std::iter_swap(mark, end);
          continue;
        }
        if (due > 0 && std::equal(mark, end + 1, kEndOfJobMarker.begin(), kEndOfJobMarker.end())) {
          --due;
          from = end + 1;
          continue;
        }
        found = true;
        const std::string text(mark + 1, end);
        if (kvlIsUtf8(text)) answer = text;
        buffer.erase(buffer.begin(), end + 1);
        return;
      }
    });
    if (found) break;
  }
  if (!keepInternal) setInternal(false);
  gaveUp = !found;
  if (!found) return TARN_FAIL;
  TARN_LOG(LogLevel::trace, kFunc, "answer = %s", answer.c_str());
  if (answer.empty()) return TARN_FAIL;
  if (block) block(answer);
  return TARN_SUCCESS;
}

int64_t TarnControllerPrinter::getModelName(const StringBlock& block, int64_t timeout) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::getModelName:timeout:", "timeout = %ld",
           static_cast<long>(timeout));
  const auto port = devCommPort();
  if (!deviceOpen() || !port) return TARN_FAIL_NO_OPEN;
  const double seconds = static_cast<double>(timeout);
  const double left = prepareRequest(gsiAnswerWait(seconds), 0.2);
  KvlCommandPOS builder;
  if (isPrefixedRequestModel()) {
    static const uint8_t kPrefix[] = {0x10};
    builder.appendData(kPrefix);
  }
  builder.addCheckPrinterStatusWithTransmitsId('C');
  setInternalCommunication(true);
  const IdentificationWait waiting(*this);
  sendIdentificationRequest(builder, seconds);
  const int64_t result = readIdentification(left, [&](const std::string& text) {
    if (text != "KAVELOR") setModelName(text);
    if (block) block(modelName());
  });
  setInternalCommunication(false);
  return result;
}

void TarnControllerPrinter::sendIdentificationRequest(KvlCommandPOS& builder, double timeout) {
  const OperationLock operation(*this);
  const auto port = devCommPort();
  if (!port) return;
  if (rawCommandMode(*this)) {
    port->writeDataInSync(builder.getBuffer(), timeout);
  } else {
    writeReadModeCommand(1);
    sendCommand(builder, timeout);
  }
}

int64_t TarnControllerPrinter::getModelName(const StringBlock& block) { return getModelName(block, timeoutInSecond()); }

void TarnControllerPrinter::dropLateAnswers(double wait) {
  if (!late_->owed()) return;
  // What still comes for the requests that gave up is no application data.
  setInternal(true);
  const bool all = late_->drain([this](const auto& use) { withResponseBuffer(use); }, wait);
  if (!all) TARN_LOG(LogLevel::trace, "TarnControllerPrinter::dropLateAnswers", "%s", "late answers did not come");
}

double TarnControllerPrinter::prepareRequest(double wait, double pause) {
  // One wait for the request: what the owed answers take of it, its answer
  // does not get again.
  const double limit = std::clamp(wait < 0 ? 1.0 : wait, 0.0, 60.0);
  const auto start = platform::steadyNow();
  dropLateAnswers(limit);
  const double left = std::max(limit - secondsSince(start), kPollInterval);
  platform::sleepSeconds(pause);
  clearForRequest();
  return left;
}

void TarnControllerPrinter::clearForRequest() {
  withResponseBuffer([this](Bytes& buffer) { late_->clear(buffer); });
}

// ---- Status and received data ----

bool TarnControllerPrinter::isNotificationKeyMatched(const platform::Notification& notification) {
  return notificationHasPortKey(notification);
}

bool TarnControllerPrinter::isRealtimeStatusByte(uint8_t b) { return (b & 0x93) == 0x12; }

bool TarnControllerPrinter::isAsbData(const uint8_t* d) {
  if ((d[0] | 0x04) == 0x14 && d[1] == 0x00 && d[2] == 0x00 && d[3] == 0x0F) return true;
  return (d[0] & 0x93) == 0x10 && !((d[1] & 0x93) && (d[1] & 0xB6)) && (d[2] & 0x70) == 0 && d[3] == 0x0F;
}

int64_t TarnControllerPrinter::decodeStatusBlock(const uint8_t* b, const std::string& modelName) {
  int64_t status = 0;
  if (b[0] & 0x20) {
    const bool coverAndPaper =
        std::any_of(std::begin(model_names::kCoverAndPaperModels), std::end(model_names::kCoverAndPaperModels),
                    [&](const char* m) { return containsIgnoringCase(modelName, m); });
    status |= coverAndPaper ? 0x03 : 0x01;
  }
  if (!containsIgnoringCase(modelName, model_names::kMobileFamilyMarker)) status |= (b[0] & 0x04) ? 0x100 : 0x200;
  if (b[1] & 0x20) status |= POS_STATUS_ERROR;
  if (b[1] & 0x01) status |= 0x40;
  if ((b[2] & 0x0C) && !(status & 0x01)) status |= TARN_STATUS_PRINTER_PAPEREMPTY;
  return status;
}

void TarnControllerPrinter::notifyfPrinterStatus(int64_t status, bool compare) {
  if (compare && status == lastPrinterStatus_) return;
  lastPrinterStatus_ = status;
  if (asbEnable_) postStatus();
}

void TarnControllerPrinter::postStatus() {
  const auto port = devCommPort();
  if (!port) return;
  platform::NotificationCenter::defaultCenter().post(
      kStatusUpdateEvent, deviceId(), platform::UserInfo{{port->notificationKey(), lastPrinterStatus_.load()}});
}

void TarnControllerPrinter::receiveCommPortNotification(const platform::Notification& notification) {
  if (!isNotificationKeyMatched(notification)) return;
  try {
    if (notification.name == openCompletedNotification) {
      reopenHandling();
    } else if (notification.name == disconnectedNotification) {
      notifyfPrinterStatus(lastPrinterStatus_ | TARN_STATUS_PRINTER_OFFLINE);
    } else if (notification.name == normalDataInputNotification) {
      printerNormalDataHandler(notification);
    } else if (notification.name == printerStatusDataInputNotification) {
      printerStatusDataHandler(notification);
    } else if (notification.name == dataInputNotification) {
      inputDataHandler(notification);
    }
  } catch (const std::exception& e) {
    TARN_LOG(LogLevel::trace, "TarnControllerPrinter::receiveCommPortNotification:", "exception = %s", e.what());
  }
}

bool TarnControllerPrinter::waitForStatusReport(double limit) {
  const auto start = platform::steadyNow();
  while (lastPrinterStatus_ & TARN_STATUS_PRINTER_OFFLINE) {
    if (secondsSince(start) >= limit) return false;
    platform::sleepSeconds(0.01);
  }
  return true;
}

void TarnControllerPrinter::reopenHandling() {
  const auto port = devCommPort();
  if (!port) return;
  writePnPEnableCommand();
  KvlCommandPOS builder;
  builder.addAsbWithEnable(true);
  setInternalCommunication(true);
  // Behind the hub before the open has chosen an id, a frame for the low byte
  // of -1 would reach every device on the hub; the open switches the
  // printer's status back on for its own id once the hub has listed it.
  const int64_t id = deviceId();
  if (rawCommandMode(*this)) {
    port->writeDataInSync(builder.getBuffer(), kRequestWrite);
  } else if (port->getEnableUsbControl() || (id >= 1 && id <= 254)) {
    writeReadModeCommand(1);
    sendCommand(builder, kRequestWrite);
  }
  if (!waitForStatusReport(2.0)) {
    TARN_LOG(LogLevel::trace, "TarnControllerPrinter::receiveCommPortNotification:",
             "Ignored ASB... The printer may be in error state.");
    notifyfPrinterStatus(lastPrinterStatus_ & ~TARN_STATUS_PRINTER_OFFLINE);
  }
  setInternalCommunication(false);
}

void TarnControllerPrinter::printerStatusDataHandler(const platform::Notification& notification) {
  const auto port = devCommPort();
  if (!port) return;
  const Bytes* block = notification.value<Bytes>(port->notificationKey());
  if (!block || block->size() < 4) return;
  if (!rawCommandMode(*this)) {
    const int64_t* object = notification.objectAs<int64_t>();
    if (!object || *object != deviceId()) return;
  }
  notifyfPrinterStatus(decodeStatusBlock(block->data(), modelName()));
}

void TarnControllerPrinter::printerNormalDataHandler(const platform::Notification& notification) {
  static const char* const kFunc = "TarnControllerPrinter::printerNormalDataHandler:";
  withResponseBuffer([](Bytes& buffer) {
    if (buffer.size() > 4096) buffer.clear();
  });
  const auto port = devCommPort();
  if (!port || !deviceOpen()) return;
  const std::string key = port->notificationKey();
  const Bytes* found = notification.value<Bytes>(key);
  if (!found || found->empty()) return;
  const Bytes& data = *found;
  const int64_t* objectId = notification.objectAs<int64_t>();
  const int64_t object = objectId ? *objectId : 0;
  const int64_t id = deviceId();

  if (isDeviceListObject(object) && !rawCommandMode(*this) && id >= 1) {
    const bool listed = std::find(data.begin(), data.end(), static_cast<uint8_t>(id & 0xFF)) != data.end();
    const int64_t current = lastPrinterStatus_;
    const int64_t status = listed ? (current & ~TARN_STATUS_PRINTER_OFFLINE) : (current | TARN_STATUS_PRINTER_OFFLINE);
    if (status != current) {
      notifyfPrinterStatus(status);
      return;
    }
  }
  // Behind the hub the printer's bytes come in frames of its own id: the
  // hub's replies and alarms (id 0) are not the printer's. Off the hub, and
  // before the open has chosen an id, data without an id is the printer's.
  const bool framedOnly = id >= 1 && inHubMode();
  if (object != id && (object >= 1 || framedOnly)) {
    TARN_LOG(LogLevel::trace, kFunc, "This normalData from other device, self = [%ld], from = [%ld], ignored",
             static_cast<long>(id), static_cast<long>(object));
    return;
  }
  // Decided here, before the queued check can end the job: a read that
  // comes while the flag is up is not the application's, whatever it ends.
  const bool forApplication =
      !modelName().empty() && !port->isInternalCommunication(object) && !containsPnpReport(data);
  const Bytes delivered = takeNormalData(data, forApplication);
  queueTask([this](const platform::TaskScope::Run&) {
    withResponseBuffer([this](Bytes& buffer) {
      checkMsrData(buffer);
      checkMsrMultiSentinelData(buffer);
    });
    checkOutputCompletedEventCondition();
  });
  if (delivered.empty()) return;
  // Lengths only: the bytes may be card data.
  TARN_LOG(LogLevel::trace, kFunc, "DataEvent, length = %zu", delivered.size());
  platform::NotificationCenter::defaultCenter().post(kDataEvent, id, platform::UserInfo{{key, delivered}});
}

void TarnControllerPrinter::inputDataHandler(const platform::Notification& notification) {
  const auto port = devCommPort();
  if (!port || !deviceOpen()) return;
  {
    std::lock_guard lock(recvMutex_);
    if (!recvHandler_) return;
  }
  if (const int64_t* object = notification.objectAs<int64_t>(); object && (*object == 0 || *object == 255)) return;
  const Bytes* found = notification.value<Bytes>(port->notificationKey());
  if (!found || found->empty()) return;
  Bytes data = *found;
  const int64_t id = getDeviceId();
  if (id >= 1 && id <= 254) {
    const uint8_t head[] = {hubframe::kMagic[0], hubframe::kMagic[1], hubframe::kMagic[2],
                            static_cast<uint8_t>(id & 0xFF)};
    const auto at = std::search(data.begin(), data.end(), std::begin(head), std::end(head));
    if (at == data.end()) return;
    const size_t i = static_cast<size_t>(at - data.begin());
    const auto frame = hubframe::readHeader(std::span<const uint8_t>(data).subspan(i));
    if (!frame) return;
    const size_t begin = i + hubframe::kHeaderSize;
    if (begin + frame->length > data.size()) return;
    data = Bytes(data.begin() + static_cast<std::ptrdiff_t>(begin),
                 data.begin() + static_cast<std::ptrdiff_t>(begin + frame->length));
  }
  // A status block among the answer bytes is not part of it.
  if (data.size() == 4 && isAsbData(data.data())) return;
  if (data.size() > 4 && isAsbData(data.data())) data.erase(data.begin(), data.begin() + 4);
  std::function<void(const Bytes&)> handler;
  Bytes collected;
  {
    std::lock_guard lock(recvMutex_);
    handler = recvHandler_;
    // Kept only while a real-time status check waits, and only while it can
    // still become that check's two-byte answer: a flood piles up nothing.
    if (!handler || recvData_.size() > 2) return;
    recvData_.insert(recvData_.end(), data.begin(), data.end());
    collected = recvData_;
  }
  handler(collected);
}

// ---- Open and close ----

int64_t TarnControllerPrinter::checkRealtimePrinterStatus(int64_t timeout) {
  const OperationLock operation(*this);
  return realtimeCheck(timeout, true);
}

void TarnControllerPrinter::switchStatusBackOn() {
  KvlCommandPOS asb;
  asb.addAsbWithEnable(true);
  setInternal(true);
  if (!rawCommandMode(*this)) writeReadModeCommand(1);
  sendCommand(asb, kRequestWrite);
  // On the port's thread the report comes only after the caller returns.
  if (!onPortThread(*this)) waitForStatusReport(2.0);
}

int64_t TarnControllerPrinter::realtimeCheck(int64_t timeout, bool restoreAsb) {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerPrinter::checkRealtimePrinterStatus:";
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %ld", static_cast<long>(timeout));
  // A late answer's bytes would be read as the two status bytes.
  dropLateAnswers(static_cast<double>(timeout));
  {
    std::lock_guard lock(recvMutex_);
    recvData_.clear();
    realtimeAnswered_ = false;
    realtimeBits_ = 0;
    recvHandler_ = [this](const Bytes& collected) {
      // Called with recvMutex_ free; only a two-byte answer counts, and only
      // bytes of the status bytes' fixed bits.
      if (collected.size() != 2 || !isRealtimeStatusByte(collected[0]) || !isRealtimeStatusByte(collected[1])) return;
      int64_t bits = 0;
      if (collected[0] & 0x04) {
        bits |= TARN_STATUS_PRINTER_COVEROPEN;
        TARN_LOG(LogLevel::trace, "TarnControllerPrinter::checkRealtimePrinterStatus:", "COVER OPEN");
      }
      if ((collected[1] & 0x32) && (collected[1] & 0x64)) {
        bits |= TARN_STATUS_PRINTER_PAPEREMPTY;
        TARN_LOG(LogLevel::trace, "TarnControllerPrinter::checkRealtimePrinterStatus:", "PAPER EMPTY");
      }
      std::lock_guard lock(recvMutex_);
      // Bytes from before the requests went out were dropped meanwhile.
      if (recvData_ != collected) return;
      realtimeBits_ = bits;
      realtimeAnswered_ = true;
      recvCv_.notify_all();
    };
  }
  lastPrinterStatus_ = TARN_STATUS_PRINTER_OFFLINE;
  const auto port = devCommPort();
  if (port) {
    KvlCommandPOS off;
    off.addAsbWithEnable(false);
    setInternalCommunication(true);
    sendCommand(off, kRequestWrite);
    platform::sleepSeconds(0.2);
    KvlCommandPOS realtime;
    realtime.addCheckRealTimePrinterWithStatus(2);
    realtime.addCheckRealTimePrinterWithStatus(4);
    {
      // Only what comes after the requests can answer them.
      std::lock_guard lock(recvMutex_);
      recvData_.clear();
      realtimeAnswered_ = false;
      realtimeBits_ = 0;
    }
    sendCommand(realtime, kRequestWrite);
  }
  bool answered;
  int64_t bits;
  {
    std::unique_lock lock(recvMutex_);
    answered = platform::waitUntil(recvCv_, lock, platform::deadlineAfter(static_cast<double>(timeout)),
                                   [&] { return realtimeAnswered_; });
    bits = realtimeBits_;
    recvHandler_ = nullptr;
  }
  if (answered) {
    lastPrinterStatus_ |= bits;
    // The answer's bytes reach the data path after the raw one: they are
    // the check's, not the application's.
    if (port) port->waitForReceivedData(kAnswerHandOffWait);
  }
  if (restoreAsb && port && deviceOpen()) switchStatusBackOn();
  setInternal(false);
  return answered ? TARN_SUCCESS : TARN_FAIL_TIMEOUT;
}

int64_t TarnControllerPrinter::openService(int64_t deviceId, int64_t timeout) {
  const OperationLock operation(*this);
  return openServiceWithBlock(deviceId, timeout, nullptr);
}

void TarnControllerPrinter::openService(int64_t deviceId, int64_t timeout, const ResultBlock& block) {
  const OperationLock operation(*this);
  openServiceWithBlock(deviceId, timeout, block);
}

int64_t TarnControllerPrinter::openServiceWithBlock(int64_t id, int64_t timeout, const ResultBlock& block) {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerPrinter::openServiceWithBlock:timeout:resultBlock:";
  TARN_LOG(LogLevel::trace, kFunc, "deviceId = %ld, timeout = %ld", static_cast<long>(id), static_cast<long>(timeout));
  if (opensOnPortThread()) {
    // Inside a notification of the port the open would use: none of the
    // printer's answers could reach the open while it waits here.
    TARN_LOG(LogLevel::trace, kFunc, "%s", "called on the port's thread");
    if (block) block(TARN_FAIL, -1);
    return TARN_FAIL;
  }
  const auto start = platform::steadyNow();
  if (deviceOpen() && !isOpen()) closeService(1);
  // Nothing is owed on a connection that starts anew.
  forgetOwedAnswers();
  setInternal(true);
  const int64_t r = TarnControllerDevices::openService(id, timeout);
  if (r != TARN_SUCCESS && r != TARN_ALREADY_OPENED) {
    setInternal(false);
    if (block) block(r, -1);
    return r;
  }
  setDeviceOpen(true);
  if (block) {
    const int64_t c = realtimeCheck(timeout, false);
    if (c != TARN_SUCCESS) {
      // The printer did not answer: no further question for it.
      closeService(0);
      block(c, -1);
      return c;
    }
    if (lastPrinterStatus_ & (TARN_STATUS_PRINTER_COVEROPEN | TARN_STATUS_PRINTER_PAPEREMPTY)) {
      closeService(1);
      lastPrinterStatus_ &= ~TARN_STATUS_PRINTER_OFFLINE;
      block(TARN_FAIL, lastPrinterStatus_);
      return TARN_FAIL;
    }
  }
  platform::sleepSeconds(0.2);
  clearForRequest();

  const auto port = devCommPort();
  KvlCommandPOS identify;
  identify.addInitialize();
  identify.addCheckPrinterStatusWithTransmitsId('C');
  setInternal(true);
  int64_t g;
  {
    const IdentificationWait waiting(*this);
    sendCommand(identify, kRequestWrite);
    double left = static_cast<double>(timeout) - secondsSince(start);
    if (left < 0) left = 1.0;
    g = getGSIResultString(left, [&](const std::string& text) { setModelName(text); });
  }

  if (g == TARN_SUCCESS) switchStatusBackOn();
  clearResponseBuffer();
  setInternal(false);

  const std::string name = modelName();
  const bool accepted = std::any_of(std::begin(model_names::kAcceptedPrinterFamilyMarkers),
                                    std::end(model_names::kAcceptedPrinterFamilyMarkers),
                                    [&](const char* marker) { return containsIgnoringCase(name, marker); });
  int64_t result = g;
  if (!accepted) {
    TARN_LOG(LogLevel::trace, kFunc, "model not accepted: %s", name.c_str());
    // A printer that gave no answer gets no further question: the open ends
    // within its time-out.
    closeService(g == TARN_SUCCESS ? 1 : 0);
    result = name.empty() ? TARN_FAIL_TIMEOUT : TARN_FAIL;
  }
  if (block) block(result, lastPrinterStatus_);
  return result;
}

int64_t TarnControllerPrinter::closeService(double timeout) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::closeService:", "timeout = %f", timeout);
  setModelName("");
  // On the port's thread its answer could not come.
  if (timeout != 0 && !onPortThread(*this)) {
    const int64_t wait = timeout < 0 ? 60 : static_cast<int64_t>(timeout);
    getModelName(
        [](const std::string& name) {
          TARN_LOG(LogLevel::trace, "TarnControllerPrinter::closeService:", "drained, model = %s", name.c_str());
        },
        wait);
  }
  resetEndOfJob();
  setDeviceOpen(false);
  asbEnable_ = false;
  {
    std::lock_guard lock(stringMutex_);
    firmwareVersion_.clear();
  }
  setModelName("");
  setTransactionMode(0);
  pageMode_ = 0;
  resetMsrState();
  // The checks already queued run first (for a while: one of them may be an
  // application's observer waiting for this operation); the port is given
  // back on this thread.
  runOnSerialQueue([this] { clearResponseBuffer(); }, kQueueDrainWait);
  forgetOwedAnswers();
  return TarnControllerDevices::closeService(0);
}

// ---- Writing ----

int64_t TarnControllerPrinter::directIO(const Bytes& data) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::directIO:", "length = %zu", data.size());
  if (data.empty()) return TARN_FAIL_INVALID_PARAMETER;
  const auto port = devCommPort();
  setInternal(false);
  if (!rawCommandMode(*this) && port && !port->getEnableUsbControl()) {
    Bytes framed;
    kvlAppendHubFrames(framed, static_cast<uint8_t>(deviceId() & 0xFF), data);
    return TarnControllerDevices::directIO(framed);
  }
  if (!rawCommandMode(*this) && port && port->getEnableUsbControl() && deviceId() >= 1) {
    KvlCommandPOS pos;
    pos.addSendDataToUsbPeripheralDevice(data, static_cast<uint8_t>(deviceId()));
    return TarnControllerDevices::directIO(pos.getBuffer());
  }
  return TarnControllerDevices::directIO(data);
}

int64_t TarnControllerPrinter::setTransaction(int64_t mode) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setTransaction:", "mode = %ld", static_cast<long>(mode));
  // A refused mode starts no job whose answer would let the data go again.
  if (mode != 0 && mode != 1) return TarnControllerDevices::setTransaction(mode);
  setInternal(true);
  if (mode == 1) {
    clearResponseBuffer();
    return TarnControllerDevices::setTransaction(1);
  }
  const auto port = devCommPort();
  // A forwarding printer without a peripheral id gets no end-of-job request:
  // no answer will come, so none is awaited and the data stay the application's.
  const bool asks = !(port && port->getEnableUsbControl() && deviceId() < 1);
  // The wait starts before the request goes out: the answer may be back at once.
  const bool waiting = asks && deviceOpen();
  if (waiting && !startEndOfJobWait()) {
    setInternal(false);
    return TarnControllerDevices::setTransaction(0);
  }
  writeReadModeCommand(1);
  if (asks) {
    KvlCommandPOS builder(modelName());
    if (isPrefixedRequestModel()) {
      static const uint8_t kPrefix[] = {0x10};
      builder.appendData(kPrefix);
    }
    builder.addCheckPrinterStatusWithTransmitsId('B');
    // Without an open transaction the base write sends it at once.
    const Bytes request = routeCommand(builder);
    if (!request.empty()) TarnControllerDevices::directIO(request);
  }
  const int64_t result = TarnControllerDevices::setTransaction(0);
  if (result != TARN_SUCCESS || !waiting) {
    if (waiting) cancelEndOfJobWait();
    setInternal(false);  // no answer is coming: data goes to the application again
  }
  return result;
}

TarnControllerDevices::Bytes TarnControllerPrinter::takeNormalData(const Bytes& data, bool forApplication) {
  Bytes out;
  bool release = false;
  withResponseBuffer([&](Bytes& buffer) {
    buffer.insert(buffer.end(), data.begin(), data.end());
    std::lock_guard lock(endOfJobMutex_);
    // The markers are looked for in what this read brings after the held
    // tail, not in the response buffer, which a reader may empty between two
    // reads that cut one marker.
    const size_t held = endOfJobTail_.size();
    Bytes scan = endOfJobTail_;
    scan.insert(scan.end(), data.begin(), data.end());
    const auto owed = [&](size_t i) { return i < held ? endOfJobTailOwed_[i] : forApplication; };
    int taken = 0;
    size_t from = 0;  // what is before it is decided
    const auto keep = [&](size_t to) {
      for (size_t i = from; i < to; ++i)
        if (owed(i)) out.push_back(scan[i]);
    };
    for (;;) {
      const auto at = std::search(scan.begin() + static_cast<std::ptrdiff_t>(from), scan.end(), kEndOfJobMarker.begin(),
                                  kEndOfJobMarker.end());
      if (at == scan.end()) break;
      const size_t begin = static_cast<size_t>(at - scan.begin());
      const size_t next = begin + kEndOfJobMarker.size();
      if (endOfJobAwaited_ > 0) {
        --endOfJobAwaited_;
        ++taken;
      } else if (endOfJobLate_ > 0 && identificationWaiting_ == 0) {
        // An answer after the wait gave up still ends its job, and is no data.
        --endOfJobLate_;
      } else {
        keep(next);  // no job asked for it: data like any other
        from = next;
        continue;
      }
      ++endOfJobDue_;
      keep(begin);
      from = next;
    }
    // While an answer may still come, a tail that may begin one waits for
    // the next read ('_' stands only at the marker's start).
    size_t tail = scan.size();
    if (endOfJobAwaited_ > 0 || endOfJobLate_ > 0) {
      const size_t last = std::max(from, scan.size() - std::min(scan.size(), kEndOfJobMarker.size() - 1));
      const auto mark = std::find(scan.rbegin(), scan.rend() - static_cast<std::ptrdiff_t>(last), kEndOfJobMarker[0]);
      if (mark != scan.rend() - static_cast<std::ptrdiff_t>(last)) {
        const size_t begin = scan.size() - 1 - static_cast<size_t>(mark - scan.rbegin());
        if (std::equal(scan.begin() + static_cast<std::ptrdiff_t>(begin), scan.end(), kEndOfJobMarker.begin()))
          tail = begin;
      }
    }
    keep(tail);
    std::vector<bool> tailOwed;
    for (size_t i = tail; i < scan.size(); ++i) tailOwed.push_back(owed(i));
    endOfJobTail_.assign(scan.begin() + static_cast<std::ptrdiff_t>(tail), scan.end());
    endOfJobTailOwed_ = std::move(tailOwed);
    release = taken > 0 && endOfJobAwaited_ == 0;
    if (release) endOfJobCv_.notify_all();
  });
  // Data after the last answer go to the application again.
  if (release) setInternal(false);
  return out;
}

void TarnControllerPrinter::checkOutputCompletedEventCondition() {
  if (!deviceOpen() || (transactionMode() != 0 && pageMode_ != 0)) return;
  int due = 0;
  withResponseBuffer([&](Bytes& buffer) {
    {
      std::lock_guard lock(endOfJobMutex_);
      due = endOfJobDue_;
      endOfJobDue_ = 0;
    }
    // Every answer that came is reported now, also two in one read. A reader
    // may have emptied the buffer since; the answer came all the same.
    for (int i = 0; i < due; ++i) {
      const auto at = std::search(buffer.begin(), buffer.end(), kEndOfJobMarker.begin(), kEndOfJobMarker.end());
      if (at == buffer.end()) break;
      buffer.erase(buffer.begin(), at + static_cast<std::ptrdiff_t>(kEndOfJobMarker.size()));
    }
  });
  const auto port = devCommPort();
  if (!port || due == 0) return;
  // An observer may destroy the printer on the first event: nothing of it is
  // read after the posting has begun.
  const int64_t id = deviceId();
  const std::string key = port->notificationKey();
  for (int i = 0; i < due; ++i) {
    platform::NotificationCenter::defaultCenter().post(kOutputCompletedEvent, id,
                                                       platform::UserInfo{{key, int64_t{1}}});
  }
}

bool TarnControllerPrinter::startEndOfJobWait() {
  std::lock_guard lock(endOfJobMutex_);
  if (!endOfJobWaiting_ && !endOfJobStop_) {
    // The last waiter ended with nothing awaited and takes the lock no more.
    if (endOfJobThread_.joinable()) endOfJobThread_.join();
    auto waiter = [this] { endOfJobWaiter(); };
    try {
      endOfJobThread_ = std::thread(std::move(waiter));
    } catch (const std::system_error&) {
      return false;  // at the thread limit: nothing would end a wait whose answer never comes
    }
    endOfJobWaiting_ = true;
  }
  ++endOfJobAwaited_;
  endOfJobDeadline_ = platform::deadlineAfter(kEndOfJobWait);
  endOfJobCv_.notify_all();
  return true;
}

void TarnControllerPrinter::cancelEndOfJobWait() {
  std::lock_guard lock(endOfJobMutex_);
  if (endOfJobAwaited_ > 0) --endOfJobAwaited_;
  endOfJobCv_.notify_all();
}

void TarnControllerPrinter::resetEndOfJob() {
  std::lock_guard lock(endOfJobMutex_);
  endOfJobAwaited_ = 0;
  endOfJobDue_ = 0;
  endOfJobLate_ = 0;
  endOfJobTail_.clear();
  endOfJobTailOwed_.clear();
  endOfJobCv_.notify_all();
}

void TarnControllerPrinter::endOfJobWaiter() {
  platform::nameThisThread("tarn-endofjob");
  std::unique_lock lock(endOfJobMutex_);
  while (!endOfJobStop_) {
    if (endOfJobAwaited_ == 0) {
      // Nothing awaited: the thread goes; the next job starts another.
      endOfJobWaiting_ = false;
      return;
    }
    const auto deadline = endOfJobDeadline_;
    const bool changed = platform::waitUntil(endOfJobCv_, lock, deadline, [&] {
      return endOfJobStop_ || endOfJobAwaited_ == 0 || endOfJobDeadline_ != deadline;
    });
    if (changed) continue;
    endOfJobLate_ = std::min(endOfJobLate_ + endOfJobAwaited_, kMaxLateAnswers);
    endOfJobAwaited_ = 0;
    lock.unlock();
    // No answer came: let the other controllers on the port have their data again.
    TARN_LOG(LogLevel::trace, "TarnControllerPrinter::setTransaction:", "no end-of-job answer");
    setInternal(false);
    lock.lock();
  }
}

}  // namespace tarn
