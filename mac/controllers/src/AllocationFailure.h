// What a result-code operation answers when memory for it cannot be had: its
// body is a function try block whose handler is
//   } catch (const std::bad_alloc&) {
//     return allocationFailure("Class::operation");
//   }
// so that no exception leaves an operation, the failure is logged, and the
// controller stays usable for the next one.
#pragma once

#include <cstdint>
#include <new>

#include "TarnControllerDevices.h"
#include "internal/Log.h"

namespace tarn {

inline int64_t allocationFailure(const char* operation) noexcept {
  try {
    TARN_LOG(LogLevel::trace, operation, "%s", "out of memory");
  } catch (...) {  // the log may be short of memory too
  }
  return TARN_FAIL;
}

}  // namespace tarn
