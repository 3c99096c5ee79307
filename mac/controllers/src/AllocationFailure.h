// What a result-code operation answers when memory for it cannot be had: its
// body is a function try block whose handler is
//   } catch (const std::bad_alloc&) {
//     return allocationFailure("Class::operation");
//   }
// so that no exception of the library's own leaves an operation, the failure
// is logged, and the controller stays usable for the next one. What an
// application's block throws is the application's: the operation lock passes
// it on to the caller, and the handler lets it through.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "TarnControllerDevices.h"
#include "internal/Log.h"

namespace tarn {

// The exception of an application's block that the operation lock passes on
// to the caller on this thread (null once an operation begins afresh).
inline thread_local std::exception_ptr applicationsException;

// Called in the handler only: rethrows the exception in hand when it is an
// application block's.
inline int64_t allocationFailure(const char* operation) {
  if (applicationsException && std::current_exception() == applicationsException) throw;
  try {
    TARN_LOG(LogLevel::trace, operation, "%s", "out of memory");
  } catch (...) {  // the log may be short of memory too
  }
  return TARN_FAIL;
}

}  // namespace tarn
