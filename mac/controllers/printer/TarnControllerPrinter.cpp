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
#include "Conversation.h"
#include "ControllerRoutes.h"
#include "tarn/hubframe/HubFrame.h"
#include "AllocationFailure.h"

namespace tarn {

using printer::containsIgnoringCase;
using printer::kPollInterval;
using printer::identificationText;
using printer::kRequestWrite;
using printer::secondsSince;

namespace {

constexpr std::array<uint8_t, 9> kEndOfJobMarker = {0x5F, 'K', 'A', 'V', 'E', 'L', 'O', 'R', 0x00};

bool containsPnpReport(const std::vector<uint8_t>& data) {
  static const uint8_t kReport[] = {0x08, 0x7E, 0x50};
  return std::search(data.begin(), data.end(), std::begin(kReport), std::end(kReport)) != data.end();
}

}  // namespace

TarnControllerPrinter::TarnControllerPrinter()
    : conversation_(std::make_shared<Conversation>([this](bool held) { setInternalCommunication(held); },
                                                   [this] { scheduleRelease(); })) {
  setTimeout(5);
}

TarnControllerPrinter::~TarnControllerPrinter() {
  // Its callbacks use this object.
  conversation_->stop();
  stopObserving();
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

void TarnControllerPrinter::setInternal(bool on) { conversation_->hold(on); }

void TarnControllerPrinter::scheduleRelease() {
  postReleasedOnPortQueue(conversation_, devCommPort(), deviceId());
  // Jobs the release ended (their answers kept behind another's) are due.
  queueTask([this](const platform::TaskScope::Run&) { checkOutputCompletedEventCondition(); });
}

void TarnControllerPrinter::linkLost(std::optional<uint64_t> ended) {
  // Jobs whose answer came before the loss were answered: their events stay
  // due (the check queued with their answer may not have run yet).
  conversation_->forget(ended);
}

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
  // No hold: nothing would end one raised here on a reconnect or by setReadMode.
  return sendReadMode(mode);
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

// ---- Identification and the conversation ----

int64_t TarnControllerPrinter::getGSIResultString(double timeout, const StringBlock& given) {
  const OperationLock operation(*this);
  const StringBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerPrinter::getGSIResultString:responseStringBlock:";
  const double limit = gsiAnswerWait(timeout);
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %f", limit);
  // The answer to the application's own request.
  const auto answer = readOwnAnswer(AnswerForm::identification, limit);
  setInternal(false);
  const std::string text = answer ? identificationText(*answer) : std::string();
  if (text.empty()) return TARN_FAIL;
  if (block) block(text);
  return TARN_SUCCESS;
}

double TarnControllerPrinter::gsiAnswerWait(double timeout) const {
  if (getInterfaceType() == TARN_INTERFACE_BLUETOOTH) return 0.5;
  if (timeout < 0) return 1;
  return std::min(timeout, 60.0);
}

double TarnControllerPrinter::prepareRequest(double wait, double pause) {
  // One wait for the request: what the owed answers take of it, its answer
  // does not get again.
  const double limit = std::clamp(wait < 0 ? 1.0 : wait, 0.0, 60.0);
  const auto start = platform::steadyNow();
  conversation_->settle(limit);
  const double left = std::max(limit - secondsSince(start), kPollInterval);
  platform::sleepSeconds(pause);
  clearResponseBuffer();
  return left;
}

struct PrinterAnswerForms {
  static Conversation::Form of(TarnControllerPrinter::AnswerForm form) {
    using Form = TarnControllerPrinter::AnswerForm;
    switch (form) {
      case Form::identification: return Conversation::identification();
      case Form::openIdentification: return Conversation::identification(false);
      case Form::block: return Conversation::block();
      case Form::realtime: return Conversation::realtimeStatus();
      case Form::smartCardReply: return Conversation::lengthFramed({0x02, 0x80});
    }
    return nullptr;
  }
  // Once its request gave up an empty identification is the answer to it.
  static Conversation::Form late(TarnControllerPrinter::AnswerForm form) {
    using Form = TarnControllerPrinter::AnswerForm;
    if (form == Form::identification) return Conversation::identification(true, true);
    if (form == Form::openIdentification) return Conversation::identification(false, true);
    return nullptr;
  }
};

std::optional<TarnControllerDevices::Bytes> TarnControllerPrinter::readOwnAnswer(AnswerForm form, double seconds) {
  LinkAnswer ask(*this);
  std::optional<Bytes> answer = ask.awaitSince(
      PrinterAnswerForms::of(form), PrinterAnswerForms::late(form), [this] { return dataQueue(); }, seconds);
  if (answer) cutFromResponseBuffer(*answer);
  return answer;
}

std::optional<TarnControllerDevices::Bytes> TarnControllerPrinter::awaitAnswer(AnswerForm form, double seconds,
                                                                               const std::function<bool()>& write) {
  LinkAnswer ask(*this);
  const auto late = PrinterAnswerForms::late(form);
  const auto ticket =
      ask.expect([&](Conversation& c) { return c.expectAnswer(PrinterAnswerForms::of(form), std::nullopt, late); },
                 PrinterAnswerForms::of(form), late);
  if (!writeFor(ask, ticket, write)) return std::nullopt;
  std::optional<Bytes> answer = ask.await(ticket, seconds);
  if (answer) cutFromResponseBuffer(*answer);
  return answer;
}

void TarnControllerPrinter::cutFromResponseBuffer(const Bytes& answer) {
  withResponseBuffer([&](Bytes& buffer) {
    const auto at = std::search(buffer.begin(), buffer.end(), answer.begin(), answer.end());
    if (at != buffer.end()) buffer.erase(buffer.begin(), at + static_cast<std::ptrdiff_t>(answer.size()));
  });
}

int64_t TarnControllerPrinter::askIdentification(KvlCommandPOS& request, double timeout, const StringBlock& block) {
  const double left = prepareRequest(gsiAnswerWait(timeout), 0.2);
  setInternal(true);
  const auto answer =
      awaitAnswer(AnswerForm::identification, left, [&] { return sendIdentificationRequest(request, timeout) > 0; });
  setInternal(false);
  if (!answer) return TARN_FAIL;
  const std::string text = identificationText(*answer);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::getGSIResultString:responseStringBlock:", "answer = %s",
           text.c_str());
  if (text.empty()) return TARN_FAIL;
  if (block) block(text);
  return TARN_SUCCESS;
}

int64_t TarnControllerPrinter::getModelName(const StringBlock& given, int64_t timeout) {
  const OperationLock operation(*this);
  const StringBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerPrinter::getModelName:timeout:";
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %ld", static_cast<long>(timeout));
  const auto port = devCommPort();
  if (!deviceOpen() || !port) return TARN_FAIL_NO_OPEN;
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  KvlCommandPOS builder;
  if (isPrefixedRequestModel()) {
    static const uint8_t kPrefix[] = {0x10};
    builder.appendData(kPrefix);
  }
  builder.addCheckPrinterStatusWithTransmitsId('C');
  return askIdentification(builder, static_cast<double>(timeout), [&](const std::string& text) {
    if (text != "KAVELOR") setModelName(text);
    if (block) block(modelName());
  });
}

int64_t TarnControllerPrinter::sendIdentificationRequest(KvlCommandPOS& builder, double timeout) {
  const OperationLock operation(*this);
  const auto port = devCommPort();
  if (!port) return 0;
  if (rawCommandMode(*this)) return port->writeDataInSync(builder.getBuffer(), timeout);
  writeReadModeCommand(1);
  return sendCommand(builder, timeout);
}

int64_t TarnControllerPrinter::getModelName(const StringBlock& block) { return getModelName(block, timeoutInSecond()); }

// ---- Status and received data ----

bool TarnControllerPrinter::isNotificationKeyMatched(const platform::Notification& notification) {
  return notificationHasPortKey(notification);
}

bool TarnControllerPrinter::isRealtimeStatusByte(uint8_t b) { return Conversation::isRealtimeStatusByte(b); }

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
  if ((status & TARN_STATUS_PRINTER_OFFLINE) == 0) conversation_->statusReport();
  if (asbEnable_) postStatus();
}

void TarnControllerPrinter::postStatus() {
  const auto port = devCommPort();
  if (!port) return;
  const int64_t id = deviceId();
  platform::UserInfo info{{port->notificationKey(), lastPrinterStatus_.load()}};
  // Inside an operation, once it has let the controller go.
  toApplication([id, info = std::move(info)] {
    platform::NotificationCenter::defaultCenter().post(kStatusUpdateEvent, id, info);
  });
}

void TarnControllerPrinter::receiveCommPortNotification(const platform::Notification& notification) {
  if (!isNotificationKeyMatched(notification)) return;
  try {
    if (notification.name == openCompletedNotification) {
      // The loss's notice forgot the old link before the port connected
      // anew; what was asked since is the new link's own.
      conversation_->linkBack();
      reopenHandling();
    } else if (notification.name == disconnectedNotification) {
      linkLost(endedConnection(notification));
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

TarnControllerPrinter::Report TarnControllerPrinter::statusReportAfter(const std::function<void()>& ask, double limit) {
  const auto report = conversation_->expectStatusReport();
  ask();
  // A report that came before the wait began is in the word already.
  if ((lastPrinterStatus_ & TARN_STATUS_PRINTER_OFFLINE) == 0) {
    conversation_->cancel(report);
    return Report::came;
  }
  if (conversation_->await(report, limit) || (lastPrinterStatus_ & TARN_STATUS_PRINTER_OFFLINE) == 0)
    return Report::came;
  return conversation_->forgotten(report) ? Report::linkLost : Report::missing;
}

void TarnControllerPrinter::reopenHandling() {
  const auto port = devCommPort();
  if (!port) return;
  // On the port's thread, beside the application's operations: its hold is
  // its own wait in the conversation, which no operation's hold can end and
  // which ends no operation's.
  const Report report = statusReportAfter(
      [&] {
        writePnPEnableCommand();
        KvlCommandPOS builder;
        builder.addAsbWithEnable(true);
        // Behind the hub before the open has chosen an id, a frame for the low
        // byte of -1 would reach every device on the hub; the open switches the
        // printer's status back on for its own id once the hub has listed it.
        const int64_t id = deviceId();
        if (rawCommandMode(*this)) {
          port->writeDataInSync(builder.getBuffer(), kRequestWrite);
        } else if (port->getEnableUsbControl() || (id >= 1 && id <= 254)) {
          sendReadMode(1);
          sendCommand(builder, kRequestWrite);
        }
      },
      2.0);
  if (report == Report::missing) {
    TARN_LOG(LogLevel::trace, "TarnControllerPrinter::receiveCommPortNotification:",
             "Ignored ASB... The printer may be in error state.");
    notifyfPrinterStatus(lastPrinterStatus_ & ~TARN_STATUS_PRINTER_OFFLINE);
  }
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
    // The hub lost the printer: what it owed is lost with it. The read the
    // list came in tells what went out to the printer while it was gone.
    if (listed) {
      conversation_->linkBack(port->handedOnRead());
    } else {
      conversation_->deviceGone(port->handedOnRead(), port);
    }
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
  // comes while the printer holds its data back is not the application's,
  // whatever it ends; an answer the printer owes never is.
  const bool forApplication =
      !modelName().empty() && !port->isPortWideInternalCommunication() && !containsPnpReport(data);
  // The response buffer grows in step with the conversation: the public
  // readers search it as the answers that came before they asked.
  const Conversation::Delivery delivery =
      conversation_->receive(data, forApplication, [&] { appendToResponseBuffer(data); });
  const Bytes& delivered = delivery.application;
  // The jobs this read ended are due only once the card data it brought are
  // read: a check queued earlier must not post their events first.
  queueTask([this, ended = delivery.jobsEnded](const platform::TaskScope::Run&) {
    withResponseBuffer([this](Bytes& buffer) {
      checkMsrData(buffer);
      checkMsrMultiSentinelData(buffer);
    });
    jobsDue_ += ended;
    checkOutputCompletedEventCondition();
  });
  if (delivered.empty()) return;
  // Lengths only: the bytes may be card data.
  TARN_LOG(LogLevel::trace, kFunc, "DataEvent, length = %zu", delivered.size());
  platform::NotificationCenter::defaultCenter().post(kDataEvent, id, platform::UserInfo{{key, delivered}});
}

void TarnControllerPrinter::inputDataHandler(const platform::Notification&) {
  // The raw bytes come again, parsed, as normal data: the realtime check
  // takes its answer there, in the printer's conversation.
}

// ---- Open and close ----

int64_t TarnControllerPrinter::checkRealtimePrinterStatus(int64_t timeout) {
  const OperationLock operation(*this);
  return realtimeCheck(timeout, true);
}

void TarnControllerPrinter::switchStatusBackOn(bool waitForReport) {
  KvlCommandPOS asb;
  asb.addAsbWithEnable(true);
  setInternal(true);
  const auto ask = [&] {
    if (!rawCommandMode(*this)) writeReadModeCommand(1);
    sendCommand(asb, kRequestWrite);
  };
  if (waitForReport) {
    statusReportAfter(ask, 2.0);
  } else {
    ask();
  }
}

int64_t TarnControllerPrinter::realtimeCheck(int64_t timeout, bool restoreAsb) {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerPrinter::checkRealtimePrinterStatus:";
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %ld", static_cast<long>(timeout));
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  const bool wasOnline = (lastPrinterStatus_ & TARN_STATUS_PRINTER_OFFLINE) == 0;
  const double wait = static_cast<double>(timeout);
  // A late answer's bytes would be read as the two status bytes.
  conversation_->settle(std::max(wait, 0.0));
  lastPrinterStatus_ = TARN_STATUS_PRINTER_OFFLINE;
  const auto port = devCommPort();
  std::optional<Bytes> answer;
  if (port) {
    KvlCommandPOS off;
    off.addAsbWithEnable(false);
    setInternal(true);
    sendCommand(off, kRequestWrite);
    platform::sleepSeconds(0.2);
    KvlCommandPOS realtime;
    realtime.addCheckRealTimePrinterWithStatus(2);
    realtime.addCheckRealTimePrinterWithStatus(4);
    answer = awaitAnswer(AnswerForm::realtime, wait, [&] { return sendCommand(realtime, kRequestWrite) > 0; });
  }
  if (answer) {
    int64_t bits = 0;
    if ((*answer)[0] & 0x04) {
      bits |= TARN_STATUS_PRINTER_COVEROPEN;
      TARN_LOG(LogLevel::trace, kFunc, "COVER OPEN");
    }
    if (((*answer)[1] & 0x32) && ((*answer)[1] & 0x64)) {
      bits |= TARN_STATUS_PRINTER_PAPEREMPTY;
      TARN_LOG(LogLevel::trace, kFunc, "PAPER EMPTY");
    }
    lastPrinterStatus_ |= bits;
  }
  if (restoreAsb && port && deviceOpen()) {
    // Asked by the application: status reports on again; a printer that
    // answered is as open as it was, one that did not keeps 128 until its
    // next report.
    switchStatusBackOn(false);
    if (wasOnline && answer) lastPrinterStatus_ &= ~TARN_STATUS_PRINTER_OFFLINE;
  }
  setInternal(false);
  return answer ? TARN_SUCCESS : TARN_FAIL_TIMEOUT;
}

int64_t TarnControllerPrinter::openService(int64_t deviceId, int64_t timeout) {
  const OperationLock operation(*this);
  return openServiceWithBlock(deviceId, timeout, nullptr);
}

void TarnControllerPrinter::openService(int64_t deviceId, int64_t timeout, const ResultBlock& block) {
  const OperationLock operation(*this);
  openServiceWithBlock(deviceId, timeout, applicationBlock(block, callsApplicationLater(), applicationCalls()));
}

int64_t TarnControllerPrinter::openServiceWithBlock(int64_t id, int64_t timeout, const ResultBlock& given) {
  const OperationLock operation(*this);
  const ResultBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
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
  // What was asked before the open may still come on a link that stayed up:
  // owed, and settled before the open's own question.
  conversation_->close();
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
  clearResponseBuffer();

  KvlCommandPOS identify;
  identify.addInitialize();
  identify.addCheckPrinterStatusWithTransmitsId('C');
  setInternal(true);
  double left = static_cast<double>(timeout) - secondsSince(start);
  if (left < 0) left = 1.0;
  conversation_->settle(left);
  const auto answer = awaitAnswer(AnswerForm::openIdentification, gsiAnswerWait(left),
                                  [&] { return sendCommand(identify, kRequestWrite) > 0; });
  const std::string text = answer ? identificationText(*answer) : std::string();
  if (!text.empty()) setModelName(text);
  const int64_t g = text.empty() ? TARN_FAIL : TARN_SUCCESS;

  if (g == TARN_SUCCESS) switchStatusBackOn(true);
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
  // The link may stay (behind the hub): what was asked may still come.
  conversation_->close();
  conversation_->takeJobsEnded();
  jobsDue_ = 0;
  return TarnControllerDevices::closeService(0);
}

// ---- Writing ----

int64_t TarnControllerPrinter::directIO(const Bytes& data) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::directIO:", "length = %zu", data.size());
  if (data.empty()) return TARN_FAIL_INVALID_PARAMETER;
  const auto port = devCommPort();
  setInternal(false);
  // It may ask the printer something: what earlier requests still owe comes
  // first, within the settle bound, so that the answer is not taken for theirs.
  if (transactionMode() == 0 && !onPortThread(*this)) conversation_->settle(Conversation::kSettleBound);
  // Its reader may then ask for its answer.
  if (transactionMode() == 0) conversation_->applicationWrites();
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
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::directIO");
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
  writeReadModeCommand(1);
  if (!asks) {
    const int64_t result = TarnControllerDevices::setTransaction(0);
    setInternal(false);
    return result;
  }
  return writeWithEndOfJob([&] {
    KvlCommandPOS builder(modelName());
    if (isPrefixedRequestModel()) {
      static const uint8_t kPrefix[] = {0x10};
      builder.appendData(kPrefix);
    }
    builder.addCheckPrinterStatusWithTransmitsId('B');
    // Without an open transaction the base write sends it at once.
    const Bytes request = routeCommand(builder);
    if (!request.empty()) TarnControllerDevices::directIO(request);
    return TarnControllerDevices::setTransaction(0);
  });
}

int64_t TarnControllerPrinter::writeWithEndOfJob(const std::function<int64_t()>& write) {
  // What earlier requests owe, within the settle bound; then the answer is
  // expected before the request goes out: it may be back at once.
  conversation_->settle(Conversation::kSettleBound);
  // The link's other readers take its marker silently.
  const auto job = deviceOpen()
                       ? LinkAnswer(*this).expectMarker([](Conversation& c) { return c.expectJob(kEndOfJobWait); })
                       : nullptr;
  if (job) conversation_->hold(true, kEndOfJobWait);
  int64_t result = TARN_FAIL;
  // Its end-of-job query is its last bytes: a job not written whole expects
  // no answer.
  const bool out = writeFor(*conversation_, job, [&] { return (result = write()) == TARN_SUCCESS; });
  // No answer is coming: data go to the application again.
  if (!job || !out) setInternal(false);
  return result;
}

void TarnControllerPrinter::checkOutputCompletedEventCondition() {
  jobsDue_ += conversation_->takeJobsEnded();
  if (!deviceOpen() || (transactionMode() != 0 && pageMode_ != 0)) return;
  const int due = jobsDue_.exchange(0);
  if (due == 0) return;
  withResponseBuffer([&](Bytes& buffer) {
    // The answers leave the response buffer (a reader may have emptied it
    // since; the answer came all the same).
    for (int i = 0; i < due; ++i) {
      const auto at = std::search(buffer.begin(), buffer.end(), kEndOfJobMarker.begin(), kEndOfJobMarker.end());
      if (at == buffer.end()) break;
      buffer.erase(buffer.begin(), at + static_cast<std::ptrdiff_t>(kEndOfJobMarker.size()));
    }
  });
  const auto port = devCommPort();
  if (!port) return;
  // An observer may destroy the printer on the first event: nothing of it is
  // read after the posting has begun.
  const int64_t id = deviceId();
  const std::string key = port->notificationKey();
  for (int i = 0; i < due; ++i) {
    platform::NotificationCenter::defaultCenter().post(kOutputCompletedEvent, id,
                                                       platform::UserInfo{{key, int64_t{1}}});
  }
}

}  // namespace tarn
