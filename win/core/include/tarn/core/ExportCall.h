// What every C export does around its controller call: the fatal line when the
// key names no controller, the controller's lock around the work, a returned
// text kept with the controller, and no exception ever leaving the export.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "tarn/core/ExportLock.h"
#include "tarn/core/Trace.h"

// Writes "[<export>] tARN object not created." into the fatal log.
inline void traceNotCreated(const char* function, int32_t line) {
  const std::string name(function);
  traceFatalFormat(function, line, u"[%s] tARN object not created.", std::u16string(name.begin(), name.end()).c_str());
}

// Runs `call` on the controller that `find` gives, under its lock. Without
// one (also when another thread closed it meanwhile) it writes the fatal line
// and gives `missing`. It gives `missing` too when anything inside throws (out
// of memory) and when a callback gave up waiting for the lock.
template <typename Missing, typename Find, typename Call>
auto callExport(const char* function, int32_t line, Missing missing, Find find, Call call) noexcept
    -> decltype(call(*find())) {
  try {
    const auto controller = find();
    if (!controller) {
      traceNotCreated(function, line);
      return missing;
    }
    const ExportLock::Holder hold(controller->exportLock());
    if (!hold) return missing;
    // Closed and removed on another thread while this call waited.
    if (find() != controller) {
      traceNotCreated(function, line);
      return missing;
    }
    // A text stays with the controller, not with the asking thread.
    if constexpr (std::is_same_v<decltype(call(*controller)), const char16_t*>)
      return controller->keepReturnedText(function, call(*controller));
    else
      return call(*controller);
  } catch (...) {
    return missing;
  }
}
