// The label printer's queries on the link: the request out, then its answer
// read whole, however the link cuts it (network segments, hub frames, a slow
// serial line), within the query's one wait.
#include <algorithm>

#include <kvlport.h>

#include "tarn/core/ExportLock.h"
#include "tarn/core/Trace.h"
#include "tarn/labelprinter/CTarnControllerLabelPrinter.h"
#include "tarn/platform/clock.h"

namespace {

using tarn::labelprinter::AnswerForm;
using tarn::labelprinter::kQueryTimeoutMs;

// Reads wait in slices this long, so a lost link or a close ends them soon.
constexpr int32_t kSliceMs = 20;
constexpr size_t kChunk = 256;
// An answer's text is kept up to this many bytes; a longer line is still read
// to its end, so that its rest is no later answer.
constexpr size_t kMaxAnswer = 4096;

int32_t sliceUntil(int64_t deadlineMs) {
  return int32_t(std::clamp<int64_t>(deadlineMs - tarn::platform::steadyMs(), 0, kSliceMs));
}

// The port library's exchange lock of one id, held from the clear before a
// request to the end of its answer, so that no other reader of the process
// clears or takes that answer.
class ExchangeHold {
 public:
  template <typename Live>
  ExchangeHold(int32_t handle, int32_t deviceId, int64_t deadlineMs, Live live) : handle_(handle), id_(deviceId) {
    if (!live() || deviceId < 0 || deviceId > 255) return;
    for (;;) {
      if (SetExchangeLock(1, handle, deviceId, kSliceMs) != 0) {
        held_ = true;
        return;
      }
      if (!live() || tarn::platform::steadyMs() >= deadlineMs) break;
      // The holder may wait for an answer that only this thread reads (a
      // query made inside a callback): the port library reads it here.
      ::ReadAvailable(handle, deviceId);
    }
    ok_ = false;
  }
  ~ExchangeHold() {
    if (held_) SetExchangeLock(0, handle_, id_, 0);
  }
  ExchangeHold(const ExchangeHold&) = delete;
  ExchangeHold& operator=(const ExchangeHold&) = delete;

  bool ok() const { return ok_; }

 private:
  int32_t handle_;
  int32_t id_;
  bool held_ = false;
  bool ok_ = true;
};

}  // namespace

bool CTarnControllerLabelPrinter::answerCanCome() const {
  return opened() && IsPowerState(portHandle()) != 0 && !ExportLock::closeWaiting();
}

void CTarnControllerLabelPrinter::dropOwedAnswers(int64_t deadlineMs) {
  const int32_t handle = portHandle();
  const int32_t id = getDeviceId();
  int64_t heard = tarn::platform::steadyMs();
  uint8_t chunk[kChunk];
  while (owed_.owed() && answerCanCome()) {
    const int64_t now = tarn::platform::steadyMs();
    // A printer silent this long has lost what it owed.
    if (now >= deadlineMs || now - heard >= kQueryTimeoutMs / 2) break;
    const int32_t n = ::Read(chunk, int32_t(sizeof chunk), sliceUntil(deadlineMs), handle, id);
    if (n <= 0) continue;
    heard = tarn::platform::steadyMs();
    // Bytes behind the owed answers came before this request: no answer of it.
    owed_.drop(chunk, size_t(n));
  }
  if (owed_.owed())
    traceFormatById("CTarnControllerLabelPrinter::dropOwedAnswers", __LINE__, kTraceLoggerControllers,
                    u"late answers did not come");
  owed_.forget();
}

int32_t CTarnControllerLabelPrinter::readAnswer(const std::vector<uint8_t>& request, AnswerForm form,
                                                std::vector<uint8_t>& reply) {
  traceFormatById("CTarnControllerDevices::tarnDeviceInfoRead", __LINE__, kTraceLoggerControllers,
                  u"tarnDeviceInfoRead");
  reply.clear();
  const ExportLock::PortWait waiting;
  // One wait for the query: what the owed answers take of it, its own
  // answer does not get again.
  const int64_t deadline = tarn::platform::steadyMs() + kQueryTimeoutMs;
  const int32_t handle = portHandle();
  const int32_t id = getDeviceId();
  const ExchangeHold exchange(handle, id, deadline, [this] { return answerCanCome(); });
  if (!exchange.ok()) return TARN_RESULT_TIMEOUT;
  if (answerCanCome()) {
    dropOwedAnswers(deadline);
    ::Clear(handle, id);
  } else {
    // A new link owes nothing.
    owed_.forget();
  }
  tarnPackWriteData(request.data(), uint32_t(request.size()), id);

  uint8_t chunk[kChunk];
  while (!form.whole() && answerCanCome() && tarn::platform::steadyMs() < deadline) {
    const int32_t n = ::Read(chunk, int32_t(sizeof chunk), sliceUntil(deadline), handle, id);
    if (n <= 0) continue;
    // What follows the answer is none of it.
    const size_t taken = form.take(chunk, size_t(n));
    reply.insert(reply.end(), chunk, chunk + std::min(taken, kMaxAnswer - reply.size()));
  }
  if (form.whole()) return 0;
  // The rest may still come; it is not the next query's.
  if (answerCanCome()) owed_.owe(form);
  return reply.empty() ? TARN_RESULT_TIMEOUT : TARN_RESULT_FAILURE;
}
