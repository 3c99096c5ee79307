// The smart card reader of one mobile receipt printer: one request, one
// 02 80 L ... FF reply each. APDUs and the card's answers are logged by
// their length only.

#include <algorithm>

#include "internal/Log.h"
#include "CatalogueModelNames.h"
#include "Clock.h"
#include "Conversation.h"
#include "KvlCommandPOS.h"
#include "PrinterSupport.h"
#include "TarnControllerPrinter.h"
#include "ControllerRoutes.h"
#include "AllocationFailure.h"

namespace tarn {

namespace {

// One of these request bytes selects the builder call in requestScrOperation(), the parser in
// parseReply() and, in finishScr(), whether the block gets data. A new request needs a case in all
// three: without one it is refused before anything is sent, its reply counts as failed, or it
// succeeds without handing its data on.
constexpr uint8_t kPowerDown = 0x11;
constexpr uint8_t kPowerUp = 0x12;
constexpr uint8_t kSendCommand = 0x15;
constexpr uint8_t kOperatingMode = 0x16;
constexpr uint8_t kCardStatus = 0x17;
constexpr uint8_t kCardType = 0x20;
constexpr double kScrAnswerWait = 2.0;

// Success and the data handed on for one reply frame.
bool parseReply(uint8_t request, const TarnControllerDevices::Bytes& frame, TarnControllerDevices::Bytes& data) {
  // A parser's return value and the success flag it fills are two separate answers, and both must
  // hold. The status byte is taken only because the parsers deliver it; nothing here reads it.
  bool success = false;
  uint8_t status = 0;
  switch (request) {
    case kPowerDown: return KvlCommandPOS::parseSmartCardPowerDown(frame, nullptr, &success, &status) && success;
    case kOperatingMode:
      return KvlCommandPOS::parseSmartCardOperatingMode(frame, nullptr, &success, &status) && success;
    case kPowerUp: return KvlCommandPOS::parseSmartCardPowerUp(frame, nullptr, &success, &status, &data) && success;
    case kSendCommand:
      return KvlCommandPOS::parseSmartCardSendCommand(frame, nullptr, &success, &status, &data) && success;
    case kCardStatus: {
      // The status byte is written only when the reply carries exactly one.
      uint8_t value = 0;
      if (!KvlCommandPOS::parseSmartCardStatus(frame, nullptr, &success, &status, &value) || !success) return false;
      // A well-formed reply of another length leaves `value` at its initial 0, which would
      // otherwise be handed on as if the card had reported it.
      if (frame.size() != 6) return false;
      data = {value};
      return true;
    }
    case kCardType: {
      uint8_t type = 0;
      // This parser has no success flag, so its return value alone decides. The type goes back as
      // data because setSCRCardType() compares it with the one it asked for.
      if (!KvlCommandPOS::parseSmartCardType(frame, nullptr, &type)) return false;
      data = {type};
      return true;
    }
    default: return false;
  }
}

}  // namespace

bool TarnControllerPrinter::isSmartCardModel() const { return modelNameContains(model_names::kSmartCardModel); }

// The methods below call this with their own OperationLock held, so the lock has to nest on one
// thread. Their blocks write to local variables by reference and must therefore have run before
// this returns; applicationBlock() passes a block through unwrapped when callsApplicationLater()
// is false.
int64_t TarnControllerPrinter::requestScrOperation(uint8_t request, const Bytes& apdu, int64_t parameter,
                                                   const BytesBlock& given) try {
  const OperationLock operation(*this);
  const BytesBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(SCR)::requestScrOperation:apduData:parameter:responseBlock:",
           "request = 0x%02X, apdu length = %zu, parameter = %ld", request, apdu.size(), static_cast<long>(parameter));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isSmartCardModel()) return TARN_FAIL_NOT_SUPPORTED;
  KvlCommandPOS builder;
  // Only the low byte goes out, and only for the operating mode and the card type. The range must
  // be checked on the full value before this: 0x0131 would go out as 0x31.
  const auto byte = static_cast<uint8_t>(parameter & 0xFF);
  switch (request) {
    case kPowerDown: builder.addSetSmartCardPowerDown(); break;
    case kPowerUp: builder.addSetSmartCardPowerUp(); break;
    case kSendCommand: builder.addSetSmartCardSendCommand(apdu); break;
    case kOperatingMode: builder.addSetSmartCardOperatingMode(byte); break;
    case kCardStatus: builder.addGetSmartCardStatus(); break;
    case kCardType: builder.addSetSmartCardType(byte); break;
    default: return TARN_FAIL_INVALID_PARAMETER;
  }
  // A wait on the port's own thread could never see its answer. The refusal comes before
  // setInternal(true), so it leaves that flag as it was.
  if (refusedOnPortThread("TarnControllerPrinter(SCR)::requestScrOperation")) return TARN_FAIL;
  const double left = prepareRequest(kScrAnswerWait, 0.2);
  setInternal(true);
  // The reply is the conversation's: one that comes after the wait is still
  // this request's, never the next one's nor the application's.
  const auto frame = awaitAnswer(AnswerForm::smartCardReply, left,
                                 [&] { return sendAccessoryRequest(builder, request == kSendCommand) > 0; });
  // Lowered before finishScr(), so a block called from there no longer runs with the flag up.
  setInternal(false);
  return finishScr(request, frame, block);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::requestScrOperation");
}

// The common end of requestScrOperation() and getScrResult(). No frame at all and a frame that
// parseReply() rejects both end as TARN_FAIL, and the block is not called for either.
int64_t TarnControllerPrinter::finishScr(uint8_t request, const std::optional<Bytes>& frame, const BytesBlock& block) {
  bool success = false;
  Bytes data;
  if (frame) success = parseReply(request, *frame, data);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(SCR)::getScrResult:request:responseBlock:",
           "reply = %s, success = %s, data length = %zu", frame ? "Y" : "N", success ? "Y" : "N", data.size());
  if (!success) return TARN_FAIL;
  switch (request) {
    case kPowerUp:
    case kSendCommand:
    case kCardStatus:
    case kCardType:
      // Runs even when the successful reply carried no data, which is why callers test for an
      // empty result. Power down and operating mode succeed without reaching this.
      if (block) block(data);
      break;
    default: break;
  }
  return TARN_SUCCESS;
}

// Sends nothing: it collects the reply to a request the application wrote itself. `request` must
// be the byte that was sent, since it chooses the parser.
int64_t TarnControllerPrinter::getScrResult(double timeout, uint8_t request, const BytesBlock& given) try {
  const OperationLock operation(*this);
  const BytesBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerPrinter(SCR)::getScrResult:request:responseBlock:";
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %f, request = 0x%02X", timeout, request);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isSmartCardModel()) return TARN_FAIL_NOT_SUPPORTED;
  // A negative timeout becomes 1 and one above 60 becomes 60, so -5 waits 1 second and 90 waits
  // 60; 0 stays 0.
  if (timeout < 0) timeout = 1;
  if (timeout > 60) timeout = 60;
  // The reply to the application's own request.
  const std::optional<Bytes> frame = readOwnAnswer(AnswerForm::smartCardReply, timeout);
  setInternal(false);
  return finishScr(request, frame, block);
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::getScrResult");
}

int64_t TarnControllerPrinter::powerUpSCR(Bytes* atr) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(SCR)::powerUpSCR:", "call");
  // The model first: the request checks the open state.
  if (!isSmartCardModel()) return TARN_FAIL_NOT_SUPPORTED;
  Bytes received;
  const int64_t result = requestScrOperation(kPowerUp, {}, 0, [&](const Bytes& d) { received = d; });
  // On success with an empty answer *atr keeps its old content, so a caller that must tell the two
  // apart has to clear it first.
  if (result == TARN_SUCCESS && atr && !received.empty()) *atr = received;
  return result;
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::powerUpSCR");
}

int64_t TarnControllerPrinter::powerDownSCR() {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(SCR)::powerDownSCR", "call");
  // Open state before model, the reverse of powerUpSCR(): a closed printer without a smart card
  // reader answers TARN_FAIL_NO_OPEN here and TARN_FAIL_NOT_SUPPORTED there.
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isSmartCardModel()) return TARN_FAIL_NOT_SUPPORTED;
  // No handler for std::bad_alloc is needed around this call, as requestScrOperation() turns it
  // into a result code itself.
  return requestScrOperation(kPowerDown, {}, 0, nullptr);
}

int64_t TarnControllerPrinter::setSCROperationMode(int64_t mode) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(SCR)::setSCROperationMode:", "mode = %ld", static_cast<long>(mode));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isSmartCardModel()) return TARN_FAIL_NOT_SUPPORTED;
  // Tested before the value is cut to a byte; 256 would otherwise be sent as mode 0.
  if (mode != 0 && mode != 1) return TARN_FAIL_INVALID_PARAMETER;
  return requestScrOperation(kOperatingMode, {}, mode, nullptr);
}

int64_t TarnControllerPrinter::setSCRCardType(int64_t type) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(SCR)::setSCRCardType:", "type = %ld", static_cast<long>(type));
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isSmartCardModel()) return TARN_FAIL_NOT_SUPPORTED;
  // The type is a character code, '0' to '2' (48 to 50), not the numbers 0 to 2.
  if (type < '0' || type > '2') return TARN_FAIL_INVALID_PARAMETER;
  // The card type counts as set only when the reader reports the same one back: asked for '1' (49)
  // and answered 50, the request succeeds but this method returns TARN_FAIL.
  bool matches = false;
  const int64_t result = requestScrOperation(
      kCardType, {}, type, [&](const Bytes& reported) { matches = reported.size() == 1 && reported[0] == type; });
  if (result != TARN_SUCCESS) return result;
  return matches ? TARN_SUCCESS : TARN_FAIL;
}

int64_t TarnControllerPrinter::exchangeSCRData(const Bytes& apdu, Bytes* response) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(SCR)::exchangeSCRData:response:", "apdu length = %zu", apdu.size());
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isSmartCardModel()) return TARN_FAIL_NOT_SUPPORTED;
  // An empty command is refused here, before a request is built for it.
  if (apdu.empty()) return TARN_FAIL_INVALID_PARAMETER;
  Bytes received;
  const int64_t result = requestScrOperation(kSendCommand, apdu, 0, [&](const Bytes& d) { received = d; });
  if (result == TARN_SUCCESS && response && !received.empty()) *response = received;
  return result;
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::exchangeSCRData");
}

int64_t TarnControllerPrinter::getSCRCardStatus(Bytes* status) try {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(SCR)::getSCRCardStatus:", "call");
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isSmartCardModel()) return TARN_FAIL_NOT_SUPPORTED;
  Bytes received;
  const int64_t result = requestScrOperation(kCardStatus, {}, 0, [&](const Bytes& d) { received = d; });
  // A successful status is exactly one byte, because parseReply() rejects frames of any other
  // length.
  if (result == TARN_SUCCESS && status && !received.empty()) *status = received;
  return result;
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::getSCRCardStatus");
}

}  // namespace tarn
