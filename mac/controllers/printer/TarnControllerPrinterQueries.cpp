// The receipt printer's queries: firmware, cached names, statistics, battery,
// stored status and the print buffer.

#include <unicode/regex.h>

#include <algorithm>
#include <memory>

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

using printer::identificationText;
using printer::kRequestWrite;

namespace {

// True when the name contains at least one marker as a substring; the comparison is
// case-sensitive.
bool containsAny(const std::string& name, const char* const* begin, const char* const* end) {
  return std::any_of(begin, end, [&](const char* m) { return name.find(m) != std::string::npos; });
}

}  // namespace

int64_t TarnControllerPrinter::getFirmwareVersion(const StringBlock& given, int64_t timeout) {
  const OperationLock operation(*this);
  const StringBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerPrinter::getFirmwareVersion:timeout:";
  TARN_LOG(LogLevel::trace, kFunc, "timeout = %ld", static_cast<long>(timeout));
  const auto port = devCommPort();
  if (!deviceOpen() || !port) return TARN_FAIL_NO_OPEN;
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  KvlCommandPOS builder;
  builder.addCheckPrinterStatusWithTransmitsId('A');
  // The lambda runs with the identification text. The cached version is updated first, then handed
  // on to the application.
  return askIdentification(builder, static_cast<double>(timeout), [&](const std::string& text) {
    {
      std::lock_guard lock(stringMutex_);
      // This one fixed text is not taken as a version, so the cached value survives it.
      if (text != "KAVELOR") firmwareVersion_ = text;
    }
    // The block gets the cached version rather than text, so after the ignored text it receives
    // the earlier one. The inner scope has released stringMutex_ by now, so the application's code
    // does not run under it.
    if (block) block(firmwareVersion());
  });
}

int64_t TarnControllerPrinter::getFirmwareVersion(const StringBlock& given) {
  const OperationLock operation(*this);
  const StringBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  return getFirmwareVersion(block, timeoutInSecond());
}

std::string TarnControllerPrinter::getModelName() {
  const OperationLock operation(*this);
  if (!deviceOpen()) return "";
  // A cached name is returned without any exchange with the printer; only an empty one leads to a
  // request.
  if (std::string name = modelName(); !name.empty()) return name;
  std::string answer;
  // The lambda writes to a local by reference, so it must not be run after this call has returned.
  // The result code is dropped: a failed request shows only as an empty string.
  getModelName([&](const std::string& text) { answer = text; }, timeoutInSecond());
  return answer;
}

std::string TarnControllerPrinter::getFirmwareVersion() {
  const OperationLock operation(*this);
  if (!deviceOpen()) return "";
  // Same pattern as getModelName: the cache first, then the overload with a timeout, whose lambda
  // fills the local answer.
  if (std::string version = firmwareVersion(); !version.empty()) return version;
  std::string answer;
  getFirmwareVersion([&](const std::string& text) { answer = text; }, timeoutInSecond());
  return answer;
}

// Tells whether the pattern occurs anywhere in the text, ignoring case. The pattern "12" accepts
// "a12b", so a caller who wants the whole text matched must anchor it.
bool TarnControllerPrinter::validateString(const std::string& text, const std::string& pattern) {
  // ICU's matcher keeps its backtrack stack on the heap and can be stopped,
  // so neither a long text nor a pattern that backtracks hard can hang or
  // overflow the caller's stack.
  constexpr int32_t kStepLimit = 1000;  // units of 10,000 match steps
  constexpr int32_t kStackLimit = 8 * 1024 * 1024;
  // ICU counts lengths in int32_t, so longer input is turned away before the conversion.
  if (text.size() > static_cast<size_t>(INT32_MAX) || pattern.size() > static_cast<size_t>(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  const std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
  // A pattern that does not compile gives false, which the caller cannot tell from a text that
  // does not match.
  if (U_FAILURE(status) || !compiled) return false;
  // The matcher refers to this string without copying it, so it must be a named local that
  // outlives the matcher. Declared earlier, it is destroyed later, and the same holds for the
  // compiled pattern.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  const std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return false;
  // 1000 units come to about ten million match steps.
  matcher->setTimeLimit(kStepLimit, status);
  matcher->setStackLimit(kStackLimit, status);
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  // A search stopped by the time or stack limit leaves a failure in status and therefore counts as
  // no match.
  return U_SUCCESS(status) && found;
}

namespace {

// Decimal groups separated by single points: a linear scan, for an answer
// may be as long as one hub frame.
bool isStatisticsAnswer(std::string_view text) {
  // True only directly after a digit, which is what a point needs before it and the text needs at
  // its end. "12.5" passes, while "12..5", ".5", "12." and an empty text fail.
  bool digitBefore = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if (c == '.' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

}  // namespace

// Asks for one of six counters and returns its text. An empty string stands for every failure:
// closed port, index out of range, refused thread, no answer, or an answer that is no counter.
std::string TarnControllerPrinter::getStatisticsData(int64_t index) {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerPrinter::getStatisticsData:";
  TARN_LOG(LogLevel::trace, kFunc, "index = %ld", static_cast<long>(index));
  const auto port = devCommPort();
  // The index goes straight into the two six-entry tables below, so this range check has to come
  // before them.
  if (!deviceOpen() || !port || index < 0 || index > 5) return "";
  if (refusedOnPortThread(kFunc)) return "";
  const double left = prepareRequest(gsiAnswerWait(kRequestWrite), 0.15);
  static const uint8_t kCounter[] = {0x01, 0x02, 0x01, 0x02, 0x01, 0x02};
  static const uint8_t kKind[] = {0x66, 0x66, 0x68, 0x68, 0x63, 0x63};
  // The index selects the last two bytes together: index 3 sends 08 0E 53 23 1E 02 68.
  const uint8_t request[] = {0x08, 0x0E, 0x53, 0x23, 0x1E, kCounter[index], kKind[index]};
  KvlCommandPOS builder;
  builder.appendData(request);
  setInternal(true);
  // A second answer is read when the first is no counter: both are
  // expected before the request goes out, so neither can pass unseen.
  const auto form = Conversation::identification();
  const auto late = Conversation::identification(true, true);
  // Both expectations share this entry, so the two answers are recognised by the same forms.
  const auto entry = [&](Conversation& c) { return c.expectAnswer(form, std::nullopt, late); };
  LinkAnswer firstAsk(*this);
  LinkAnswer secondAsk(*this);
  const auto first = firstAsk.expect(entry, form, late);
  const auto second = secondAsk.expect(entry, form, late);
  if (!rawCommandMode(*this)) writeReadModeCommand(1);
  // Both entries are the one request's: out with it, or cancelled.
  const bool out = writeFor(firstAsk, first, [&] {
    // The single send sits inside both writeFor calls, which ties one write to two expectations.
    // It counts as out only when sendCommand returns more than 0.
    return writeFor(secondAsk, second, [&] { return sendCommand(builder, kRequestWrite) > 0; });
  });
  const double again = gsiAnswerWait(kRequestWrite);
  std::optional<Bytes> answer;
  if (out) {
    // Silence and a wrong answer are treated differently. With no answer, the same expectation is
    // awaited once more; with a text that is no counter, that answer is cut from the buffer and
    // the second expectation takes over.
    answer = firstAsk.await(first, left);
    if (!answer) {
      answer = firstAsk.await(first, again);
    } else if (!isStatisticsAnswer(identificationText(*answer))) {
      cutFromResponseBuffer(*answer);
      answer = secondAsk.await(second, again);
    }
  }
  // A second answer that did not come was never owed: the printer answers once.
  secondAsk.cancel(second);
  setInternal(false);
  if (answer) cutFromResponseBuffer(*answer);
  const std::string text = answer ? identificationText(*answer) : std::string();
  // Checked again because the second answer, unlike the first, has not been tested yet.
  return isStatisticsAnswer(text) ? text : "";
}

// The function-level try also covers the copying of blocks and answers, so running out of memory
// becomes a result code instead of an exception in the caller.
int64_t TarnControllerPrinter::getBatteryOrPrintBufferStatus(double timeout, const BytesBlock& given) try {
  const OperationLock operation(*this);
  const BytesBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::getBatteryOrPrintBufferStatus:statusBlock:", "timeout = %f",
           timeout);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  // The wait is brought into 0 to 60 seconds: -5 becomes 1, 90 becomes 60, and 0 stays 0.
  if (timeout < 0) timeout = 1;
  if (timeout > 60) timeout = 60;
  // The answer to the application's own request.
  const auto answer = readOwnAnswer(AnswerForm::block, timeout);
  // Done before the answer is tested, so success and failure both leave internal mode off and the
  // buffer empty.
  setInternal(false);
  clearResponseBuffer();
  if (!answer) return TARN_FAIL;
  if (block) block(*answer);
  return TARN_SUCCESS;
} catch (const std::bad_alloc&) {
  return allocationFailure("TarnControllerPrinter::getBatteryOrPrintBufferStatus");
}

int64_t TarnControllerPrinter::checkBattStatus(const ValueBlock& given) {
  const OperationLock operation(*this);
  const ValueBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  static const char* const kFunc = "TarnControllerPrinter::checkBattStatus:";
  TARN_LOG(LogLevel::trace, kFunc, "%s", "");
  const auto port = devCommPort();
  if (!deviceOpen() || !port) return TARN_FAIL_NO_OPEN;
  const std::string name = modelName();
  if (!containsAny(name, std::begin(model_names::kBatteryModelMarkers), std::end(model_names::kBatteryModelMarkers)))
    return TARN_FAIL_NOT_SUPPORTED;
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  const double left = prepareRequest(static_cast<double>(timeoutInSecond()), 0.2);
  KvlCommandPOS builder(name);
  static const uint8_t kBattery[] = {0x1D, 0x49, 0x62};
  builder.appendData(kBattery);
  setInternal(true);
  // The request is written inside the lambda passed to awaitAnswer. Only the first write decides
  // whether there is anything to wait for; the result of the second is not tested.
  const auto answer = awaitAnswer(AnswerForm::block, left, [&] {
    if (sendCommand(builder, kRequestWrite) <= 0) return false;
    platform::sleepSeconds(0.03);
    builder.addCheckPrinterStatusWithTransmitsId('E');
    sendCommand(builder, kRequestWrite);
    return true;
  });
  setInternal(false);
  clearResponseBuffer();
  if (!answer) return TARN_FAIL;
  // The level is the third byte, and at least four bytes are required. A shorter answer still
  // returns TARN_SUCCESS, but neither the status notification nor the block is called.
  if (answer->size() > 3) {
    int64_t level = 0;
    // The byte is a character, not a number: '2' is reported as 32. Any character other than '1'
    // to '3' is reported as 0.
    switch ((*answer)[2]) {
      case '1': level = 16; break;
      case '2': level = 32; break;
      case '3': level = 64; break;
      default: break;
    }
    notifyfPrinterStatus(level);
    if (block) block(level);
  }
  return TARN_SUCCESS;
}

// Sends nothing to the printer: the block receives the status stored last.
int64_t TarnControllerPrinter::checkPrinterStatus(const ValueBlock& given) {
  const OperationLock operation(*this);
  const ValueBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (block) block(lastPrinterStatus_);
  return TARN_SUCCESS;
}

// Takes no operation lock, so it does not wait for a running request; -1 means that the port is
// closed.
int64_t TarnControllerPrinter::checkPrinterStatus() { return deviceOpen() ? lastPrinterStatus_.load() : -1; }

int64_t TarnControllerPrinter::getPrintBufferSize(const ValueBlock& given) {
  const OperationLock operation(*this);
  const ValueBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::getPrintBufferSize:", "%s", "");
  // The lambda runs only once an exchange was attempted. A closed port, an unsupported model or a
  // refused thread returns from printBufferExchange directly, without calling the block.
  return printBufferExchange(0x02, [&](int64_t result, const Bytes& answer) {
    if (result != TARN_SUCCESS) {
      if (block) block(-1);
      return result;
    }
    // The digits occupy offsets 2 to 7 and a further byte must follow them, hence at least nine
    // bytes. A shorter answer leaves the block uncalled.
    if (answer.size() <= 8) return result;
    int64_t size = 0;
    for (size_t i = 2; i < 8; ++i) {
      // A size is six digits; anything else is no answer.
      if (answer[i] < '0' || answer[i] > '9') {
        if (block) block(-1);
        return TARN_FAIL;
      }
      // "004096" builds up as 0, 0, 4, 40, 409, 4096. Six digits reach 999999 at most, so the sum
      // cannot overflow.
      size = size * 10 + (answer[i] - '0');
    }
    if (block) block(size);
    return result;
  });
}

int64_t TarnControllerPrinter::clearPrintBuffer(const ValueBlock& given) {
  const OperationLock operation(*this);
  const ValueBlock block = applicationBlock(given, callsApplicationLater(), applicationCalls());
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::clearPrintBuffer:", "%s", "");
  return printBufferExchange(0x01, [&](int64_t result, const Bytes& answer) {
    if (result != TARN_SUCCESS) {
      // 48 is the character code of '0', so a failed exchange reports the same value as an answer
      // carrying '0'.
      if (block) block(48);
      return result;
    }
    // The byte is passed on as its character code, not as a digit: '1' arrives as 49.
    if (answer.size() > 3 && block) block(answer[2]);
    return result;
  });
}

// The shared path of the two print buffer calls: function becomes the last byte of the request,
// 0x02 for the size and 0x01 for clearing. What finish returns is the result of the whole call.
int64_t TarnControllerPrinter::printBufferExchange(uint8_t function,
                                                   const std::function<int64_t(int64_t, const Bytes&)>& finish) {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerPrinter::printBufferExchange";
  const auto port = devCommPort();
  if (!deviceOpen() || !port) return TARN_FAIL_NO_OPEN;
  const std::string name = modelName();
  if (!containsAny(name, std::begin(model_names::kPrintBufferModels), std::end(model_names::kPrintBufferModels)))
    return TARN_FAIL_NOT_SUPPORTED;
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  // On the caller's thread, under its operation lock: the queue's tasks may
  // be an application's observer waiting for that lock.
  const double left = prepareRequest(kRequestWrite, 0.2);
  setInternal(true);
  KvlCommandPOS builder(name);
  const uint8_t request[] = {0x10, 0x1D, 0x7F, function};
  builder.appendData(request);
  const auto answer = awaitAnswer(AnswerForm::block, left, [&] {
    // If the request does not go out, the fetch is not sent either, and finish receives TARN_FAIL.
    if (sendCommand(builder, kRequestWrite) <= 0) return false;
    platform::sleepSeconds(0.04);
    KvlCommandPOS fetch(name);
    fetch.addCheckPrinterStatusWithTransmitsId('B');
    // The fetch is answered with the maker's name as well: expected of its
    // write, and not when nothing of it went out.
    LinkAnswer marker(*this);
    const auto owed = marker.expectMarker([](Conversation& c) { return c.expectOwed(Conversation::endOfJobMarker()); });
    // The block answers the fetch.
    return writeFor(marker, owed, [&] { return sendCommand(fetch, kRequestWrite) > 0; });
  });
  setInternal(false);
  clearResponseBuffer();
  // Without an answer, finish gets an empty Bytes, so it must look at the result or the size
  // before indexing. It runs after internal mode is off and the buffer is cleared, so the
  // application's block sees a finished exchange.
  return finish(answer ? TARN_SUCCESS : TARN_FAIL, answer.value_or(Bytes()));
}

}  // namespace tarn
