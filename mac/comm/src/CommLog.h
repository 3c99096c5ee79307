#pragma once
// Trace of the communication layer through the framework logger; the text is
// only formatted when the logger would print it.

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>

#include "KVLLogger.h"

namespace tarn::comm {

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Two hex digits per byte, lower case unless `upper`.
std::string hexText(std::span<const uint8_t> bytes, bool upper = false);

#define TARN_COMM_LOG(flags, func, ...)                                                  \
  do {                                                                                   \
    auto& tarnCommLogger = ::tarn::KVLLogger::shared();                                  \
    if (tarnCommLogger.passesLevel(flags))                                               \
      tarnCommLogger.print((flags), (func), __LINE__, ::tarn::comm::format(__VA_ARGS__)); \
  } while (0)

}  // namespace tarn::comm
