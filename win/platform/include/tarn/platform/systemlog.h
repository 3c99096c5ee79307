// The system log (syslog), for what cannot go anywhere else: a library that
// cannot write its own log says so there.
#pragma once

#include <string>

namespace tarn::platform {

// One warning line; the application's openlog settings are left alone.
void systemLog(const std::string& message) noexcept;

// Test seam: `sink` receives each line instead of syslog; null restores it.
using SystemLogSink = void (*)(const std::string& message);
void setSystemLogSinkForTesting(SystemLogSink sink);

}  // namespace tarn::platform
