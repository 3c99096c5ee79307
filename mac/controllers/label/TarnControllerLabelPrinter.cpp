// The label printer controller: open and close, the routes, received data,
// queries and status, the job buffer, transactions and the settings.

#include "TarnControllerLabelPrinter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "internal/Log.h"
#include "CatalogueModelNames.h"
#include "Clock.h"
#include "KvlCommandKLAN.h"
#include "KvlCommandPOS.h"
#include "LabelPrinterSupport.h"
#include "TarnPeripheralControllers.h"
#include "Conversation.h"
#include "ControllerRoutes.h"
#include "tarn/platform/asciicase.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// The response buffer is dropped when it grows past this on new data.
constexpr size_t kResponseLimit = 4096;

template <size_t N>
bool containsAnyIgnoringCase(const std::string& text, const char* const (&markers)[N]) {
  return std::any_of(std::begin(markers), std::end(markers),
                     [&](const char* m) { return platform::asciiContainsIgnoringCase(text, m); });
}

// A reader looks at the response buffer this often.
constexpr double kPollInterval = 0.01;

double secondsSince(platform::SteadyTime start) {
  return std::chrono::duration<double>(platform::steadyNow() - start).count();
}

// The text of an answer line: up to its CR, an LF in front (the end of the
// line before) skipped, a zero byte ending it early; "" when it is no UTF-8.
std::string lineText(std::vector<uint8_t>::const_iterator begin, std::vector<uint8_t>::const_iterator cr) {
  begin = std::find_if(begin, cr, [](uint8_t b) { return b != 0x0A; });
  std::string text(begin, std::find(begin, cr, uint8_t{0}));
  return kvlIsUtf8(text) ? text : std::string();
}

// The line's text stands for all of it (no zero byte cut it short), so the
// next answer of the same text is exactly that line again.
bool wholeLine(const std::vector<uint8_t>& answer, const std::string& text) {
  const auto begin = std::find_if(answer.begin(), answer.end() - 1, [](uint8_t b) { return b != 0x0A; });
  return !text.empty() && std::equal(begin, answer.end() - 1, text.begin(), text.end());
}

// Exactly `text` as a line (`orEmpty`: or the printer's empty answer); none
// for no text.
Conversation::Form exactLineOf(const std::string& text, bool orEmpty = false) {
  return text.empty() ? nullptr : Conversation::exactLine(Conversation::Bytes(text.begin(), text.end()), orEmpty);
}

// A job's end line: its known text, else any line but the model's (a model
// query behind a job printing past its wait may be answered first).
Conversation::Form jobLineOf(const std::string& heard, const std::string& model) {
  if (auto exact = exactLineOf(heard)) return exact;
  return Conversation::lineOtherThan(Conversation::Bytes(model.begin(), model.end()));
}

// A model query's answer. A job's line owed at a close comes before the
// answer of an open that follows at once; the job's entry, past its settle by
// then, takes it only where no newer answer also fits. Its text heard
// (`closedJob`): the model is no line of it. Not heard: the model names a
// label family (no other line opens the printer).
Conversation::Form modelAnswerOf(const std::string& closedJob, bool unheardJobOwed) {
  if (!closedJob.empty()) return Conversation::lineOtherThan(Conversation::Bytes(closedJob.begin(), closedJob.end()));
  if (!unheardJobOwed) return Conversation::line();
  return Conversation::lineWhere([](const Conversation::Bytes& line) {
    return containsAnyIgnoringCase(std::string(line.begin(), line.end()), model_names::kLabelFamilyMarkers);
  });
}

constexpr uint8_t kLF = 0x0A;
// How long the end of a job waits for the printer's answer line.
constexpr double kEndOfJobWait = 10.0;
// How long, from its write, the link's other readers hold their data back
// for a job's line of a text not heard yet: a label may print long past the
// job's wait, and a receipt printer's job holds its own data as long. Their
// bytes wait at most this long when the printer never answers; a line
// later still is their data.
constexpr double kJobLineBound = 60.0;

}  // namespace

struct TarnControllerLabelPrinter::OwedJob {
  Conversation::Ticket entry;
  platform::SteadyTime until;  // kJobLineBound from the job's write
};

TarnControllerLabelPrinter::TarnControllerLabelPrinter()
    : conversation_(std::make_shared<Conversation>(
          [this](bool held) { setInternalCommunication(held); },
          [this] { postReleasedOnPortQueue(conversation_, devCommPort(), deviceId()); })) {
  // The class's queue exists from the start, as its label names the class.
  serialDispatchQueue();
}

TarnControllerLabelPrinter::~TarnControllerLabelPrinter() {
  // Its callbacks use this object.
  conversation_->stop();
  stopObserving();
}

bool TarnControllerLabelPrinter::isOpen() { return deviceOpen() && (lastPrinterStatus_ & kDisconnectedBit) == 0; }

bool TarnControllerLabelPrinter::isUSBPeripheralPrinter() { return probeUsbPeripheralPrinter(); }

void TarnControllerLabelPrinter::setInternal(bool on) { conversation_->hold(on); }

void TarnControllerLabelPrinter::presenceListed(bool listed) {
  // The hub lost the printer: what it owed is lost with it. The read the
  // list came in tells what went out to the printer while it was gone.
  const auto port = devCommPort();
  const uint64_t read = port ? port->handedOnRead() : 0;
  if (listed) {
    conversation_->linkBack(read);
  } else {
    conversation_->deviceGone(read, port);
    // It may come back with other firmware.
    forgetJobLine();
  }
  setDisconnected(!listed);
}

void TarnControllerLabelPrinter::setDisconnected(bool disconnected) {
  if (disconnected)
    lastPrinterStatus_ |= kDisconnectedBit;
  else
    lastPrinterStatus_ &= ~kDisconnectedBit;
}

std::string TarnControllerLabelPrinter::firmwareVersion() const {
  std::lock_guard lock(fieldsMutex_);
  return firmwareVersion_;
}

void TarnControllerLabelPrinter::setFirmwareVersion(const std::string& version) {
  const OperationLock operation(*this);
  std::lock_guard lock(fieldsMutex_);
  firmwareVersion_ = version;
}

void TarnControllerLabelPrinter::forgetJobLine() {
  std::lock_guard lock(fieldsMutex_);
  jobLine_.clear();
  closedJobLine_.clear();
}

std::string TarnControllerLabelPrinter::notModelLine() const {
  std::lock_guard lock(fieldsMutex_);
  return closedJobLine_;
}

bool TarnControllerLabelPrinter::unheardJobLineOwed() const {
  std::shared_ptr<OwedJob> job;
  {
    std::lock_guard lock(fieldsMutex_);
    job = unheardJob_;
  }
  // Its line comes only to its entry: once that ended (answered, lost with
  // the link or the device, expired), or its bound passed, it comes no more.
  return job && platform::steadyNow() < job->until && conversation_->pending(job->entry);
}

void TarnControllerLabelPrinter::jobLineOwed(bool heard, std::shared_ptr<OwedJob> job) {
  std::lock_guard lock(fieldsMutex_);
  if (!heard) unheardJob_ = std::move(job);
}

std::string TarnControllerLabelPrinter::knownLine(LineKind kind) const {
  std::lock_guard lock(fieldsMutex_);
  switch (kind) {
    case LineKind::model: return modelLine_;
    case LineKind::firmware:
    case LineKind::job: return jobLine_;
    case LineKind::other: break;
  }
  return {};
}

TarnControllerLabelPrinter::Bytes TarnControllerLabelPrinter::printData() const {
  std::lock_guard lock(fieldsMutex_);
  return printData_;
}

int64_t TarnControllerLabelPrinter::addPrintData(const Bytes& data) try {
  const OperationLock operation(*this);
  if (data.empty()) return TARN_FAIL_INVALID_PARAMETER;
  std::lock_guard lock(fieldsMutex_);
  printData_.insert(printData_.end(), data.begin(), data.end());
  return TARN_SUCCESS;
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::addPrintData");
}

// ---------------------------------------------------------------- routes

TarnControllerLabelPrinter::Bytes TarnControllerLabelPrinter::frameForRoute(KvlCommandKLAN& builder) {
  if (rawCommandMode(*this)) return builder.getBuffer();
  const auto port = devCommPort();
  const int64_t id = deviceId();
  if (port && port->getEnableUsbControl()) {
    if (id <= 0) return builder.getBuffer();
    KvlCommandPOS pos;
    pos.addSendDataToUsbPeripheralDevice(builder.getBuffer(), static_cast<uint8_t>(id & 0xFF));
    return pos.getBuffer();
  }
  return builder.getBufferWithDeviceID(static_cast<uint8_t>(id & 0xFF));
}

bool TarnControllerLabelPrinter::writeQuery(KvlCommandKLAN& builder, double writeTimeout) {
  const OperationLock operation(*this);
  const auto port = devCommPort();
  if (!port) return false;
  if (!rawCommandMode(*this)) writeReadModeCommand(1);
  return port->writeDataInSync(frameForRoute(builder), writeTimeout) > 0;
}

double TarnControllerLabelPrinter::prepareQuery(double wait) {
  // One wait for the query: what the owed answers take of it, its answer
  // does not get again.
  const double limit = effectiveTimeout(wait);
  const platform::SteadyTime start = platform::steadyNow();
  conversation_->settle(limit);
  clearResponseBuffer();
  return std::max(limit - secondsSince(start), kPollInterval);
}

int64_t TarnControllerLabelPrinter::awaitLine(double seconds, const std::function<bool()>& write,
                                              const TextBlock& block, LineKind kind) {
  static const char* const kFunc = "TarnControllerLabelPrinter::getPICmdResultString:responseStringBlock:";
  const bool job = kind == LineKind::job;
  // A job's line stays expected while the printer prints, past this wait:
  // the link's other readers take only this printer's own line for it.
  std::optional<LinkAnswer> ask;
  if (!job) ask.emplace(*this);
  // Not heard yet on this open: a line of any text could be the answer (and
  // a peripheral's line taken for it). Heard: every other line is the
  // application's or the next query's, also while an owed one waits.
  const std::string heard = knownLine(kind);
  const Conversation::Form exact = exactLineOf(heard);
  // The model is never the job's line.
  const Conversation::Form own =
      kind == LineKind::model ? modelAnswerOf(notModelLine(), unheardJobLineOwed()) : Conversation::line();
  // A query that gave up may still be answered with an empty line.
  const Conversation::Form late = job ? nullptr : exactLineOf(heard, true);
  // Where the text is not known, or the wait takes any line, the other
  // readers hold their bytes back while it waits and take exactly the line
  // it took (the settle bound covers the hand-on of the read it came in).
  const auto ticket = job ? LinkAnswer(*this).expectMarker(
                                [&](Conversation& c) {
                                  return c.expectJob(seconds, jobLineOf(heard, knownLine(LineKind::model)), kLF);
                                },
                                exact ? exact : Conversation::lineToLearn(), kLF, kJobLineBound)
                          : ask->expect([&](Conversation& c) { return c.expectAnswer(own, kLF, late); },
                                        Conversation::lineToLearn(), late);
  std::optional<Bytes> answer;
  const auto until = platform::deadlineAfter(kJobLineBound);
  // Nothing is coming for one not written: a later line is another query's.
  if (ask ? writeFor(*ask, ticket, write) : writeFor(*conversation_, ticket, write)) {
    answer = ask ? ask->await(ticket, seconds) : conversation_->await(ticket, seconds);
    if (job && !answer) jobLineOwed(exact != nullptr, std::make_shared<OwedJob>(OwedJob{ticket, until}));
  }
  setInternal(false);
  std::string text;
  if (answer) {
    text = lineText(answer->begin(), answer->end() - 1);
    cutFromResponseBuffer(*answer);
    std::lock_guard lock(fieldsMutex_);
    // An older job's line goes first: it has come.
    if (kind == LineKind::firmware || job) unheardJob_.reset();
    if (wholeLine(*answer, text)) {
      if (kind == LineKind::model) modelLine_ = text;
      if (kind == LineKind::firmware || job) jobLine_ = text;
    }
  }
  TARN_LOG(LogLevel::trace, kFunc, "answered = %s, length = %zu", answer ? "Y" : "N", text.size());
  if (text.empty()) return TARN_FAIL;
  if (block) block(text);
  return TARN_SUCCESS;
}

double TarnControllerLabelPrinter::effectiveTimeout(double timeout) const {
  if (getInterfaceType() == TARN_INTERFACE_BLUETOOTH) return 0.5;
  if (timeout < 0) return 1.0;
  return std::min(timeout, 60.0);
}

int64_t TarnControllerLabelPrinter::getPICmdResultString(double timeout, const TextBlock& block) {
  return readTextAnswer(effectiveTimeout(timeout), block);
}

int64_t TarnControllerLabelPrinter::readTextAnswer(double limit, const TextBlock& given) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerLabelPrinter::getPICmdResultString:responseStringBlock:";
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %f", limit);
  // The answer to the application's own request: the first line since the
  // buffer was last emptied. The other readers' copies take exactly that
  // line (none when it came before the reader asked): any other line of
  // theirs is their application's.
  LinkAnswer ask(*this);
  const auto ticket = ask.expect(
      [this](Conversation& c) {
        return c.expectAnswerSince(
            Conversation::line(), [this] { return dataQueue(); }, kLF);
      },
      Conversation::lineToLearn());
  const auto line = ask.await(ticket, limit);
  setInternal(false);
  std::string answer;
  if (line) {
    answer = lineText(line->begin(), line->end() - 1);
    cutFromResponseBuffer(*line);
  }
  TARN_LOG(LogLevel::trace, kFunc, "answer length = %zu", answer.size());
  if (answer.empty()) return TARN_FAIL;
  if (block) block(answer);
  return TARN_SUCCESS;
}

void TarnControllerLabelPrinter::cutFromResponseBuffer(const Bytes& answer) {
  withResponseBuffer([&](Bytes& buffer) {
    const auto at = std::search(buffer.begin(), buffer.end(), answer.begin(), answer.end());
    if (at != buffer.end()) buffer.erase(buffer.begin(), at + static_cast<std::ptrdiff_t>(answer.size()));
  });
}

// ---------------------------------------------------------------- open, close

int64_t TarnControllerLabelPrinter::openService() { return openService(-1, timeoutInSecond()); }

int64_t TarnControllerLabelPrinter::openService(int64_t deviceId) { return openService(deviceId, timeoutInSecond()); }

int64_t TarnControllerLabelPrinter::openService(int64_t deviceId, int64_t timeout) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::openService:timeout:", "deviceId = %ld, timeout = %ld",
           static_cast<long>(deviceId), static_cast<long>(timeout));
  if (opensOnPortThread()) {
    // Inside a notification of the port the open would use: the printer's
    // answer could not reach the open while it waits here.
    TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::openService:timeout:", "%s", "called on the port's thread");
    return TARN_FAIL;
  }
  const platform::SteadyTime start = platform::steadyNow();
  if (deviceOpen() && !isOpen()) closeService(1);
  // What was asked before the open may still come on a link that stayed up:
  // owed, and settled before the open's own question.
  conversation_->close();
  setInternal(true);
  const int64_t result = TarnControllerDevices::openService(deviceId, timeout);
  const auto port = devCommPort();
  if (result != TARN_SUCCESS && result != TARN_ALREADY_OPENED) {
    setInternal(false);
    return result;
  }
  setDeviceOpen(true);
  platform::sleepSeconds(0.2);
  clearResponseBuffer();
  setInternal(true);
  double left = static_cast<double>(timeout) - secondsSince(start);
  if (left < 0) left = 1.0;
  conversation_->settle(left);
  bool answered = false;
  const int64_t read = awaitLine(
      effectiveTimeout(left),
      [&] {
        if (!port) return false;
        KvlCommandKLAN builder;
        builder.addGetPrinterInformationWithInformation(0);
        return port->writeDataInSync(frameForRoute(builder), 2.0) > 0;
      },
      [&](const std::string& name) {
        answered = true;
        setModelName(name);
      },
      LineKind::model);
  clearResponseBuffer();
  setInternal(false);
  if (containsAnyIgnoringCase(modelName(), model_names::kLabelFamilyMarkers)) return read;
  // A printer that gave no answer gets no further question: the open ends
  // within its time-out.
  closeService(answered ? 1 : 0);
  return answered ? TARN_FAIL : TARN_FAIL_TIMEOUT;
}

int64_t TarnControllerLabelPrinter::closeService(double timeout) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::closeService:", "timeout = %f", timeout);
  const double wait = timeout < 0 ? 60 : timeout;
  platform::sleepSeconds(0.1);
  clearResponseBuffer();
  // Lets the printer finish what it holds before the link goes; on the
  // port's thread its answer could not come.
  if (wait != 0 && !onPortThread(*this)) getModelName(nullptr, static_cast<int64_t>(wait));
  setDeviceOpen(false);
  setModelName("");
  setFirmwareVersion("");
  {
    std::lock_guard lock(fieldsMutex_);
    if (!jobLine_.empty()) closedJobLine_ = jobLine_;
    jobLine_.clear();
    modelLine_.clear();
  }
  setTransactionMode(0);
  setYhiveWritingAlarm(3);
  lastPrinterStatus_ = 0;
  // The link may stay (behind the hub): what was asked may still come.
  conversation_->close();
  const auto port = devCommPort();
  // Taken before the close: another controller may open the port anew at once.
  const uint64_t connection = port ? port->connection() : 0;
  const int64_t result = TarnControllerDevices::closeService(0);
  // Unless the close ended it and the next connection starts afresh: then
  // nothing asked on it comes any more. A device that keeps what it sends
  // while closed hands it to the next open.
  if (port && !port->keepsBytesAcrossClose() && (!port->isOpen() || port->connection() != connection))
    conversation_->forget(connection);
  return result;
}

// ---------------------------------------------------------------- hooks

bool TarnControllerLabelPrinter::writePnPEnableCommand() { return sendPnPEnable(); }

bool TarnControllerLabelPrinter::writeReadModeCommand() { return writeReadModeCommand(1); }

bool TarnControllerLabelPrinter::writeReadModeCommand(int64_t mode) {
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::writeReadModeCommand:", "mode = %ld", static_cast<long>(mode));
  // No hold: nothing would end one raised here on a reconnect or by setReadMode.
  return sendReadMode(mode);
}

bool TarnControllerLabelPrinter::isNotificationKeyMatched(const platform::Notification& notification) {
  return notificationHasPortKey(notification);
}

void TarnControllerLabelPrinter::receiveCommPortNotification(const platform::Notification& notification) {
  if (!isNotificationKeyMatched(notification)) return;
  const bool hubMode = !rawCommandMode(*this);
  if (notification.name == openCompletedNotification) {
    // The loss's notice forgot the old link before the port connected
    // anew; what was asked since is the new link's own.
    conversation_->linkBack();
    setDisconnected(false);
    writePnPEnableCommand();
    writeReadModeCommand();
  } else if (notification.name == disconnectedNotification) {
    conversation_->forget(endedConnection(notification));
    // The printer may come back with other firmware.
    forgetJobLine();
    setDisconnected(true);
  } else if (notification.name == dataInputNotification) {
    // A read taken in under a parser (another controller's open probing the
    // link) follows as parsed data: taken once, there.
    const auto port = devCommPort();
    if (!hubMode && port && port->noticedReadParser() == DEV_PARSER_NONE) printerNormalDataHandler(notification);
  } else if (notification.name == normalDataInputNotification) {
    printerNormalDataHandler(notification);
  } else if (hubMode) {
    const auto port = devCommPort();
    if (!port) return;
    const Bytes* data = notification.value<Bytes>(port->notificationKey());
    const int64_t* objectId = notification.objectAs<int64_t>();
    const int64_t object = objectId ? *objectId : 0;
    const int64_t id = deviceId();
    if (!data) return;
    if (isDeviceListObject(object) && id > 0) {
      presenceListed(std::find(data->begin(), data->end(), static_cast<uint8_t>(id & 0xFF)) != data->end());
    } else if (object == 0 && data->size() >= 3 && (*data)[0] == 0x7E && (*data)[1] == id) {
      setYhiveWritingAlarm((*data)[2]);
    }
  }
}

void TarnControllerLabelPrinter::printerNormalDataHandler(const platform::Notification& notification) {
  static const char* const kFunc = "TarnControllerLabelPrinter::printerNormalDataHandler:";
  withResponseBuffer([](Bytes& buffer) {
    if (buffer.size() > kResponseLimit) buffer.clear();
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
  if (!rawCommandMode(*this)) {
    if (isDeviceListObject(object) && id > 0) {
      presenceListed(std::find(data.begin(), data.end(), static_cast<uint8_t>(id & 0xFF)) != data.end());
      return;
    }
    if (object == 0) {
      if (data.size() < 3) return;
      const bool ownAlarm = data[0] == 0x7E && data[1] == id;
      if (ownAlarm) setYhiveWritingAlarm(data[2]);
      // Behind the hub the printer's bytes come in frames of its own id: the
      // hub's replies and other devices' alarms are not its data. Its own
      // alarm still reaches the application.
      if (!ownAlarm && id >= 1 && inHubMode()) {
        TARN_LOG(LogLevel::trace, kFunc, "%s", "hub data dropped");
        return;
      }
    }
  }
  if (object != id && object > 0) {
    TARN_LOG(LogLevel::trace, kFunc, "data for device id %ld dropped", static_cast<long>(object));
    return;
  }
  // What answers the printer's own queries, late or not, is never the application's.
  const bool forApplication =
      !modelName().empty() && !port->isPortWideInternalCommunication() && !containsPnpReport(data);
  // The response buffer grows in step with the conversation: the public
  // readers search it as the answers that came before they asked.
  const Bytes delivered =
      conversation_->receive(data, forApplication, [&] { appendToResponseBuffer(data); }).application;
  if (delivered.empty()) return;
  TARN_LOG(LogLevel::trace, kFunc, "DataEvent, length = %zu", delivered.size());
  platform::NotificationCenter::defaultCenter().post(kDataEvent, id, platform::UserInfo{{key, delivered}});
}

// ---------------------------------------------------------------- queries

int64_t TarnControllerLabelPrinter::runTextQuery(const std::string& command, double writeTimeout, double answerTimeout,
                                                 const TextBlock& onAnswer, LineKind kind) {
  const OperationLock operation(*this);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (refusedOnPortThread("TarnControllerLabelPrinter::query")) return TARN_FAIL;
  platform::sleepSeconds(0.2);
  const double left = prepareQuery(answerTimeout);
  KvlCommandKLAN builder;
  const std::string line = command + "\r\n";
  builder.appendData(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  setInternal(true);
  return awaitLine(
      left, [&] { return writeQuery(builder, writeTimeout); }, onAnswer, kind);
}

int64_t TarnControllerLabelPrinter::getModelName(const TextBlock& given, int64_t timeout) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::getModelName:timeout:", "timeout = %ld",
           static_cast<long>(timeout));
  const double t = static_cast<double>(timeout);
  return runTextQuery(
      "^PI0", t, t,
      [&](const std::string& answer) {
        setModelName(answer);
        if (block) block(answer);
      },
      LineKind::model);
}

int64_t TarnControllerLabelPrinter::getModelName(const TextBlock& block) {
  return getModelName(block, timeoutInSecond());
}

std::string TarnControllerLabelPrinter::getModelName() {
  const OperationLock operation(*this);
  std::string kept;
  getModelName([&](const std::string& name) { kept = name; }, timeoutInSecond());
  return kept;
}

int64_t TarnControllerLabelPrinter::getFirmwareVersion(const TextBlock& given, int64_t timeout) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::getFirmwareVersion:timeout:", "timeout = %ld",
           static_cast<long>(timeout));
  return runTextQuery(
      "^PI2", 2.0, static_cast<double>(timeout),
      [&](const std::string& answer) {
        setFirmwareVersion(answer);
        if (block) block(answer);
      },
      LineKind::firmware);
}

int64_t TarnControllerLabelPrinter::getFirmwareVersion(const TextBlock& given) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  return getFirmwareVersion(block, timeoutInSecond());
}

std::string TarnControllerLabelPrinter::getFirmwareVersion() {
  const OperationLock operation(*this);
  std::string kept;
  getFirmwareVersion([&](const std::string& version) { kept = version; }, timeoutInSecond());
  return kept;
}

int64_t TarnControllerLabelPrinter::getPrinterInforation(int64_t information, const TextBlock& given, int64_t timeout) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::getPrinterInforation:printerInformationBlock:timeout:",
           "information = %ld, timeout = %ld", static_cast<long>(information), static_cast<long>(timeout));
  if (!block) return TARN_FAIL_INVALID_PARAMETER;
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!containsAnyIgnoringCase(modelName(), model_names::kLabelPrinterInformationMarkers))
    return TARN_FAIL_NOT_SUPPORTED;
  if (information < 0 || information > 5) return TARN_FAIL_INVALID_PARAMETER;
  return runTextQuery("^PI4," + std::to_string(information), 2.0, static_cast<double>(timeout), block);
}

int64_t TarnControllerLabelPrinter::getPrinterInformation(int64_t information, const TextBlock& given) {
  const OperationLock operation(*this);
  const TextBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  return getPrinterInforation(information, block, timeoutInSecond());
}

std::string TarnControllerLabelPrinter::getStatisticsData(int64_t type) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::getStatisticsData:", "type = %ld", static_cast<long>(type));
  if (!deviceOpen() || type < 0 || type > 5) return "";
  const std::string command = "^PI3," + std::to_string(type / 2) + "," + std::to_string(type % 2);
  std::string answer;
  runTextQuery(command, 2.0, 2.0, [&](const std::string& text) { answer = text; });
  return answer;
}

int64_t TarnControllerLabelPrinter::checkPrinterStatus(const StatusBlock& given) {
  const OperationLock operation(*this);
  const StatusBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerLabelPrinter::checkPrinterStatus:";
  TARN_LOG(LogLevel::trace, kFunc, "%s", "block");
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  const double left = prepareQuery(2.0);
  KvlCommandKLAN builder(modelName());
  builder.addCheckPrinterStatus2Bytes();
  setInternal(true);
  // The status is the last two bytes present: a read of more carries the
  // answer at its end.
  LinkAnswer ask(*this);
  const auto ticket = ask.expect([](Conversation& c) { return c.expectAnswer(Conversation::labelStatus()); },
                                 Conversation::labelStatus());
  std::optional<Bytes> answer;
  if (writeFor(ask, ticket, [&] { return writeQuery(builder, 2.0); })) answer = ask.await(ticket, left);
  setInternal(false);
  if (answer) {
    if (block) block(statusNumber((*answer)[answer->size() - 2], (*answer)[answer->size() - 1]));
    clearResponseBuffer();
    return TARN_SUCCESS;
  }
  if (!deviceOpen()) return TARN_FAIL;
  if (block) block(lastPrinterStatus_);
  return TARN_SUCCESS;
}

int64_t TarnControllerLabelPrinter::checkPrinterStatus() {
  const OperationLock operation(*this);
  int64_t status = -1;
  checkPrinterStatus([&](int64_t value) { status = value; });
  return status;
}

int64_t TarnControllerLabelPrinter::getPrinterStatus(double timeout, const StatusBlock& block) {
  return readStatusAnswer(effectiveTimeout(timeout), block);
}

int64_t TarnControllerLabelPrinter::readStatusAnswer(double limit, const StatusBlock& given) {
  const OperationLock operation(*this);
  const StatusBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::getPrinterStatus:statusBlock:", "timeout = %f", limit);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The answer to the application's own request: the last two bytes of
  // what came since the buffer was last emptied.
  LinkAnswer ask(*this);
  const auto ticket = ask.expect(
      [this](Conversation& c) {
        return c.expectAnswerSince(Conversation::labelStatus(), [this] { return dataQueue(); });
      },
      Conversation::labelStatus());
  const auto answer = ask.await(ticket, limit);
  setInternal(false);
  if (!answer) return TARN_FAIL;
  if (block) block(statusNumber((*answer)[answer->size() - 2], answer->back()));
  clearResponseBuffer();
  return TARN_SUCCESS;
}

int64_t TarnControllerLabelPrinter::statusNumber(uint8_t w, uint8_t b) const {
  const std::string model = modelName();
  const bool second =
      std::any_of(std::begin(model_names::kLabelSecondStatusMarkers), std::end(model_names::kLabelSecondStatusMarkers),
                  [&](const char* m) { return model.find(m) != std::string::npos; });
  int64_t status = 0;
  const auto bit = [](uint8_t byte, int n) { return (byte >> n) & 1; };
  if (bit(w, 7)) status |= 1;
  if (bit(w, 6)) status |= 2;
  if (bit(w, 5)) status |= second ? 512 : 4;
  if (bit(w, 4)) status |= 8;
  if (bit(w, 3)) status |= 16;
  if (bit(w, 2)) status |= second ? 1024 : 32;
  if (bit(w, 1)) status |= 2048;
  if (bit(b, 7)) status |= 64;
  if (bit(b, 6)) status |= 128;
  if (bit(b, 5)) status |= 256;
  if (bit(b, 3)) status |= 4096;
  return status;
}

int64_t TarnControllerLabelPrinter::getPrinterDPI() {
  const OperationLock operation(*this);
  if (!deviceOpen()) return -1;
  return static_cast<int64_t>(KvlCommandKLAN(modelName()).getDevice().dpi());
}

int64_t TarnControllerLabelPrinter::getMaxWidth() {
  const OperationLock operation(*this);
  if (!deviceOpen()) return -1;
  return static_cast<int64_t>(KvlCommandKLAN(modelName()).getDevice().maxWidth());
}

std::vector<int64_t> TarnControllerLabelPrinter::getSupportedSpeeds() {
  if (!deviceOpen()) return {};
  return KvlCommandKLAN(modelName()).getDevice().getSupportSpeedRawList().value_or(std::vector<int64_t>{});
}

int64_t TarnControllerLabelPrinter::getCodepageValue(int64_t index) {
  if (index == 0) return 0;
  if (index >= 1 && index <= 22) return index + 1;
  return -1;
}

int64_t TarnControllerLabelPrinter::setTextEncoding(int64_t index) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::setTextEncoding:", "index = %ld", static_cast<long>(index));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  textEncoding_ = index;
  return TARN_SUCCESS;
}

int64_t TarnControllerLabelPrinter::setCharacterset(int64_t index, int64_t internationalCharset) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace,
           "TarnControllerLabelPrinter::setCharacterset:internationalCharset:", "index = %ld, ics = %ld",
           static_cast<long>(index), static_cast<long>(internationalCharset));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const int64_t codePage = getCodepageValue(index);
  if (codePage < 0) return TARN_FAIL_INVALID_CODEPAGE;
  if (internationalCharset < 0 || internationalCharset > 15) return TARN_FAIL_INVALID_INTERNATIONAL_CHARSET;
  textEncoding_ = index;
  internationalCodepage_ = internationalCharset;
  KvlCommandKLAN builder(modelName());
  builder.addSetICS(internationalCharset, codePage);
  return addPrintData(frameForRoute(builder));
}

// ---------------------------------------------------------------- output and the job

int64_t TarnControllerLabelPrinter::directIO(const Bytes& data) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::directIO:", "length = %zu", data.size());
  if (data.empty()) return TARN_FAIL_INVALID_PARAMETER;
  const auto port = devCommPort();
  // What the printer answers goes to the application.
  setInternal(false);
  // It may ask the printer something: what earlier requests still owe comes
  // first, within the settle bound, so that the answer is not taken for theirs.
  if (transactionMode() == 0 && !onPortThread(*this)) conversation_->settle(Conversation::kSettleBound);
  // Its reader may then ask for its answer. The bytes may change the
  // printer's firmware line (a firmware file): heard anew.
  if (transactionMode() == 0) {
    conversation_->applicationWrites();
    forgetJobLine();
    // A file queued in a transaction goes out with these bytes.
    fileInTransaction_ = false;
  }
  if (rawCommandMode(*this)) return TarnControllerDevices::directIO(data);
  const int64_t id = deviceId();
  if (port && port->getEnableUsbControl()) {
    if (id <= 0) return TarnControllerDevices::directIO(data);
    KvlCommandPOS pos;
    pos.addSendDataToUsbPeripheralDevice(data, static_cast<uint8_t>(id & 0xFF));
    return TarnControllerDevices::directIO(pos.getBuffer());
  }
  // Frames of at most 65535 bytes each, so no length field is ever cut.
  Bytes framed;
  kvlAppendHubFrames(framed, static_cast<uint8_t>(id & 0xFF), data);
  return TarnControllerDevices::directIO(framed);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::directIO");
}

int64_t TarnControllerLabelPrinter::sendFile(const std::optional<std::string>& url) {
  const OperationLock operation(*this);
  const int64_t result = TarnControllerDevices::sendFile(url);
  // A label's commands come through directIO: a file in the job may be
  // firmware, and the job's end then cannot expect the line heard before.
  if (result == TARN_SUCCESS && transactionMode() == 1) fileInTransaction_ = true;
  return result;
}

int64_t TarnControllerLabelPrinter::setTransaction(int64_t mode) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerLabelPrinter::setTransaction:", "mode = %ld", static_cast<long>(mode));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (mode == 1) {
    clearResponseBuffer();
    return TarnControllerDevices::setTransaction(1);
  }
  if (mode != 0) return TARN_FAIL_INVALID_PARAMETER;
  // The file goes out with this job, before its end query.
  if (std::exchange(fileInTransaction_, false)) forgetJobLine();
  KvlCommandKLAN builder(modelName());
  const std::string query = "^PI2\r\n";
  builder.appendData(std::span(reinterpret_cast<const uint8_t*>(query.data()), query.size()));
  const bool hubRoute = !rawCommandMode(*this) && !(devCommPort() && devCommPort()->getEnableUsbControl());
  if (hubRoute) writeReadModeCommand(1);
  addPrintData(frameForRoute(builder));
  // Only a line that answers this query may end the job.
  const double wait = prepareQuery(kEndOfJobWait);
  setInternal(true);
  Bytes job;
  {
    std::lock_guard lock(fieldsMutex_);
    job.swap(printData_);
  }
  int64_t result = TARN_FAIL;
  // The query is the job's last bytes: a job not written whole did not ask.
  const auto write = [&] {
    TarnControllerDevices::directIO(job);
    result = TarnControllerDevices::setTransaction(0);
    return result == TARN_SUCCESS;
  };
  if (onPortThread(*this)) {
    // No answer can reach a wait here: the job's wait has run out at once.
    // Its line is taken when it comes (its LF too), without an event, and
    // the link's other readers take it as they take a waited job's.
    const std::string heard = knownLine(LineKind::job);
    const Conversation::Form exact = exactLineOf(heard);
    const auto ticket = LinkAnswer(*this).expectMarker(
        [&](Conversation& c) { return c.expectJob(0, jobLineOf(heard, knownLine(LineKind::model)), kLF); },
        exact ? exact : Conversation::lineToLearn(), kLF, kJobLineBound);
    const auto until = platform::deadlineAfter(kJobLineBound);
    if (writeFor(*conversation_, ticket, write))
      jobLineOwed(exact != nullptr, std::make_shared<OwedJob>(OwedJob{ticket, until}));
    setInternal(false);
    return result;
  }
  const int64_t id = deviceId();
  const auto port = devCommPort();
  const std::string key = port ? port->notificationKey() : std::string();
  bool answered = false;
  awaitLine(
      wait, write, [&](const std::string&) { answered = true; }, LineKind::job);
  clearResponseBuffer();
  if (result == TARN_SUCCESS && answered) {
    // Once the operation has let the controller go.
    toApplication([id, key] {
      platform::NotificationCenter::defaultCenter().post(kOutputCompletedEvent, id,
                                                         platform::UserInfo{{key, int64_t{1}}});
    });
  }
  return result;
}

void TarnControllerLabelPrinter::checkOutputCompletedEventCondition(int64_t seconds) {
  if (!deviceOpen()) return;
  const int64_t id = deviceId();
  getPICmdResultString(static_cast<double>(seconds), [&](const std::string&) {
    const auto port = devCommPort();
    const std::string key = port ? port->notificationKey() : std::string();
    toApplication([id, key] {
      platform::NotificationCenter::defaultCenter().post(kOutputCompletedEvent, id,
                                                         platform::UserInfo{{key, int64_t{1}}});
    });
  });
  clearResponseBuffer();
  setInternal(false);
}

// ---------------------------------------------------------------- settings and printing

int64_t TarnControllerLabelPrinter::appendJob(const std::function<bool(KvlCommandKLAN&)>& build) {
  const OperationLock operation(*this);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  KvlCommandKLAN builder(modelName());
  if (!build(builder)) return TARN_FAIL_INVALID_PARAMETER;
  return addPrintData(frameForRoute(builder));
}

int64_t TarnControllerLabelPrinter::setPrintingType(char type) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setPrintingType:", "type = %c", type);
  return appendJob([&](KvlCommandKLAN& b) {
    if (type != 'd' && type != 't') return false;
    b.addSetPrintingType(type == 'd' ? 1 : 2);
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setMargin(int64_t horizontalMargin, int64_t verticalMargin) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setMargin:verticalMargin:", "%ld, %ld", static_cast<long>(horizontalMargin),
                 static_cast<long>(verticalMargin));
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetMarginWithHorizontalMargin(horizontalMargin, verticalMargin);
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setBackFeedOption(bool enable, int64_t stepQuantity) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setBackFeedOption:stepQuantity:", "%d, %ld", enable, static_cast<long>(stepQuantity));
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetBackFeed(enable, stepQuantity);
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setLength(int64_t length, int64_t gapLength, char mediaType, int64_t offsetLength) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setLength:gapLength:mediaType:offsetLength:", "%ld, %ld, %c, %ld", static_cast<long>(length),
                 static_cast<long>(gapLength), mediaType, static_cast<long>(offsetLength));
  return appendJob([&](KvlCommandKLAN& b) {
    int64_t sensor = 0;
    switch (mediaType) {
      case 'G': sensor = 0; break;
      case 'C': sensor = 1; break;
      case 'B': sensor = 2; break;
      default: return false;
    }
    b.addSetLength(length, gapLength, sensor, offsetLength);
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setWidth(int64_t width) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setWidth:", "%ld", static_cast<long>(width));
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetWidth(width);
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setBufferMode(bool doubleBuffer) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setBufferMode:", "%d", doubleBuffer);
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetUseDoubleBufferMode(doubleBuffer);
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setSpeed(int64_t speed) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setSpeed:", "%ld", static_cast<long>(speed));
  return appendJob([&](KvlCommandKLAN& b) {
    // The printer's own speed code, not the model's speed list.
    char text[32];
    const int n = std::snprintf(text, sizeof text, "SS%ld\r\n", static_cast<long>(speed));
    b.appendData(std::span(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(n)));
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setDensity(int64_t density) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setDensity:", "%ld", static_cast<long>(density));
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetDensity(std::clamp<int64_t>(density, 0, 20));
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setOrientation(char orientation) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setOrientation:", "%c", orientation);
  return appendJob([&](KvlCommandKLAN& b) {
    if (orientation != 'T' && orientation != 'B') return false;
    b.addSetOrientation(orientation == 'B');
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setOffset(int64_t offset) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setOffset:", "%ld", static_cast<long>(offset));
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetOffset(std::clamp<int64_t>(offset, -100, 100));
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setCuttingPosition(int64_t position) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setCuttingPosition:", "%ld", static_cast<long>(position));
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetCuttingPosition(std::clamp<int64_t>(position, -100, 100));
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setAutoCutter(bool enable, int64_t cuttingPeriod) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setAutoCutter:cuttingPeriod:", "%d, %ld", enable, static_cast<long>(cuttingPeriod));
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetAutoCutter(enable, cuttingPeriod < 2 ? 1 : cuttingPeriod);
    return true;
  });
}

int64_t TarnControllerLabelPrinter::setRewinder(bool enable) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("setRewinder:", "%d", enable);
  return appendJob([&](KvlCommandKLAN& b) {
    b.addSetRewinder(enable);
    return true;
  });
}

int64_t TarnControllerLabelPrinter::printRawData(const Bytes* data) try {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("printRawData:", "length = %zu", data ? data->size() : size_t{0});
  return appendJob([&](KvlCommandKLAN& b) {
    if (!data) return false;
    b.appendData(*data);
    return true;
  });
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerLabelPrinter::printRawData");
}

int64_t TarnControllerLabelPrinter::printBuffer(int64_t sets) {
  const OperationLock operation(*this);
  TARN_LABEL_LOG("printBuffer:", "%ld", static_cast<long>(sets));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  KvlCommandKLAN builder(modelName());
  builder.addPrintWithSets(sets);
  addPrintData(frameForRoute(builder));
  if (transactionMode() != 0) return TARN_SUCCESS;
  Bytes job;
  {
    std::lock_guard lock(fieldsMutex_);
    job.swap(printData_);
  }
  const auto port = devCommPort();
  const int64_t written = port ? port->writeDataInSync(job, 2.0) : 0;
  // A short write loses the job on the printer: say so.
  return written == static_cast<int64_t>(job.size()) ? TARN_SUCCESS : TARN_FAIL;
}

}  // namespace tarn
