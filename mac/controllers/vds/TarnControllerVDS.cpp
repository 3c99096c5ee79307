// The customer display controller: open and close, the display's send route,
// the model-name request and the code pages.

#include "TarnControllerVDS.h"

#include <algorithm>
#include <array>

#include "internal/Log.h"
#include "Clock.h"
#include "KvlCommandPOS.h"
#include "KvlCommandVDS.h"
#include "ControllerRoutes.h"

namespace tarn {

namespace {

// Code-page index -> text-layer number; -1 where the display has no page.
constexpr std::array<int8_t, 52> kCodepageValues = {
    0,  1,  2,  4,  5,  6,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7,  16, 3,  23, -1, 15, 20, -1, 12, 13,
    22, 33, 17, 10, 21, -1, 32, 18, -1, -1, 14, 9,  19, -1, 24, 25, -1, -1, -1, -1, -1, 11, -1, 35, 36, 37};

constexpr uint8_t kModelNameInfo = 'C';

}  // namespace

TarnControllerVDS::TarnControllerVDS() : TarnControllerPeripheral(TarnOutputFraming::PositiveIds) {}

TarnControllerVDS::~TarnControllerVDS() { stopObserving(); }

int64_t TarnControllerVDS::openService(int64_t deviceId, int64_t timeout) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::openService:timeout:", "deviceId = %ld, timeout = %ld",
           static_cast<long>(deviceId), static_cast<long>(timeout));
  const int64_t result = TarnControllerPeripheral::openService(deviceId, timeout);
  if (result == TARN_SUCCESS || (result == TARN_ALREADY_OPENED && deviceId == this->deviceId())) {
    // Sent without waiting; the name is learnt when it is needed.
    getModelName(nullptr, 0);
    clearResponseBuffer();
  }
  return result;
}

int64_t TarnControllerVDS::closeService(double portCloseTimeout) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::closeService:", "timeout = %f", portCloseTimeout);
  double baseTimeout = portCloseTimeout;
  if (!modelName().empty()) {
    getModelName(nullptr, static_cast<int64_t>(portCloseTimeout));
    baseTimeout = 0;
  }
  setModelName("");
  return TarnControllerPeripheral::closeService(baseTimeout);
}

int64_t TarnControllerVDS::directIO(const Bytes& data) {
  const OperationLock operation(*this);
  // The answer may be taken by what the display still owes (the open's
  // model request): its reader still finds it.
  if (deviceOpen() && !data.empty()) deviceConversation()->applicationWrites();
  return TarnControllerPeripheral::directIO(data);
}

int64_t TarnControllerVDS::sendDisplayCommand(KvlCommandVDS& builder) {
  const OperationLock operation(*this);
  const auto port = devCommPort();
  KvlBytes bytes;
  if (rawCommandMode(*this)) {
    bytes = builder.getBuffer();
  } else if (port && port->getEnableUsbControl()) {
    if (deviceId() > 0) {
      KvlCommandPOS pos;
      pos.addSendDataToUsbPeripheralDevice(builder.getBuffer(), static_cast<uint8_t>(deviceId()));
      bytes = pos.getBuffer();
    } else {
      bytes = builder.getBuffer();
    }
  } else {
    bytes = builder.getBufferWithDeviceID(static_cast<uint8_t>(deviceId()));
  }
  return TarnControllerDevices::directIO(bytes);
}

int64_t TarnControllerVDS::getModelName(const ModelNameBlock& given, int64_t timeout) {
  const OperationLock operation(*this);
  const ModelNameBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerVDS::getModelName:timeout:";
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %ld", static_cast<long>(timeout));
  const auto port = devCommPort();
  if (!deviceOpen() || !port) return TARN_FAIL_NO_OPEN;
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  platform::sleepSeconds(0.2);
  clearResponseBuffer();

  KvlCommandVDS builder;
  builder.addGetVDSInformation(kModelNameInfo);
  builder.addClearCursorLine();
  builder.addClearDisplay();
  builder.addGetVDSInformationFirmwareV2(kModelNameInfo);
  builder.addClearCursorLine();
  builder.addClearDisplay();

  const double writeTimeout = static_cast<double>(timeout);
  const int64_t id = deviceId();
  KvlBytes request;
  if (rawCommandMode(*this)) {
    request = builder.getBufferWithClear(true);
  } else if (port->getEnableUsbControl()) {
    if (id > 0) {
      KvlCommandPOS pos;
      pos.addSendDataToUsbPeripheralDevice(builder.getBuffer(), static_cast<uint8_t>(id));
      request = pos.getBuffer();
    } else {
      request = builder.getBuffer();
    }
  } else {
    writeReadModeCommand(1);
    request = builder.getBufferWithDeviceID(static_cast<uint8_t>(id), true);
  }
  // The answer wait tells whether it arrived; the write's count adds nothing.
  // Not waited for (time-out 0), the answer is still the conversation's.
  const double wait = answerWait(writeTimeout);
  const auto answer = askDevice(request, writeTimeout, wait, AnswerShape{Conversation::identification(true, true)});
  if (answer) cutAnswerFromResponseBuffer(*answer);
  // Time-out 0 does not look, even at an answer that came at once.
  const std::string name = answer && wait > 0 ? identificationText(*answer) : std::string();
  TARN_LOG(LogLevel::trace, kFunc, "answer = %s", name.c_str());
  if (name.empty()) return TARN_FAIL;
  setModelName(name);
  if (block) block(name);
  return TARN_SUCCESS;
}

double TarnControllerVDS::answerWait(double timeout) {
  if (timeout < 0) return 1;
  return std::min(timeout, 60.0);
}

int64_t TarnControllerVDS::getGSIResultString(double timeout, const ModelNameBlock& given) {
  const OperationLock operation(*this);
  const ModelNameBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerVDS::getGSIResultString:responseStringBlock:";
  timeout = answerWait(timeout);
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %f", timeout);
  // Time-out 0 does not look, even at an answer already there; no number
  // is no wait either.
  if (!(timeout > 0)) return TARN_FAIL;
  // The answer to the application's own request: it may be in the response
  // buffer already, else it is the conversation's to hand over; the link's
  // other readers take it silently. The entry stays in the display's own
  // conversation, in step with the buffer it searches.
  LinkAnswer ask(*this, false);
  const auto found = ask.awaitSince(
      Conversation::identification(true, true), nullptr, [this] { return dataQueue(); }, timeout);
  // Only what follows the answer stays.
  if (found) cutAnswerFromResponseBuffer(*found);
  const std::string answer = found ? identificationText(*found) : std::string();
  TARN_LOG(LogLevel::trace, kFunc, "answer = %s", answer.c_str());
  if (answer.empty()) return TARN_FAIL;
  if (block) block(answer);
  return TARN_SUCCESS;
}

int64_t TarnControllerVDS::getCodepageValue(int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(kCodepageValues.size())) return -1;
  return kCodepageValues[static_cast<size_t>(index)];
}

int64_t TarnControllerVDS::setTextEncoding(int64_t index) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::setTextEncoding:", "index = %ld", static_cast<long>(index));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (getCodepageValue(index) < 0) return TARN_FAIL_INVALID_PARAMETER;
  textEncoding_ = index;
  return TARN_SUCCESS;
}

int64_t TarnControllerVDS::setCharacterset(int64_t index) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::setCharacterset:", "index = %ld", static_cast<long>(index));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  const int64_t codePage = getCodepageValue(index);
  if (codePage < 0) return TARN_FAIL_INVALID_CODEPAGE;
  setTextEncoding(index);
  KvlCommandVDS builder(modelName());
  builder.addSetCodePage(codePage);
  return sendDisplayCommand(builder);
}

int64_t TarnControllerVDS::setInternationalCharacterset(int64_t characterSet) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerVDS::setInternationalCharacterset:", "characterSet = %ld",
           static_cast<long>(characterSet));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The display knows sets 0 to 15; a negative one is refused as well.
  if (characterSet < 0 || characterSet > 15) return TARN_FAIL_INVALID_INTERNATIONAL_CHARSET;
  KvlCommandVDS builder(modelName());
  builder.addSetInternationalCharacterset(characterSet);
  return sendDisplayCommand(builder);
}

}  // namespace tarn
