/*
 * Hands each message to the installed sink, or to syslog as a warning when none is set.
 */
#include "tarn/platform/systemlog.h"

#include <syslog.h>

#include <atomic>

namespace tarn::platform {
namespace {

std::atomic<SystemLogSink> g_sink{nullptr};

}  // namespace

void systemLog(const std::string& message) noexcept {
  if (const SystemLogSink sink = g_sink.load()) {
    sink(message);
    return;
  }
  // The fixed format keeps percent signs in a message literal.
  syslog(LOG_USER | LOG_WARNING, "%s", message.c_str());
}

void setSystemLogSinkForTesting(SystemLogSink sink) { g_sink = sink; }

}  // namespace tarn::platform
