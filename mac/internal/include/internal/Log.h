#pragma once
// The class library's log lines, for every folder: one level type and one
// macro. The text is only formatted when the logger would print it. The
// formatting helpers live with the loggers (comm/src/Log.cpp).

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>

#include "KVLLogger.h"

namespace tarn {

// The level bit a line carries; the logger names them "LVL1", "LVL2", "LVL3".
enum class LogLevel : int64_t {
  comm = 2,     // the communication layer: ports, discovery, network and settings files
  builder = 4,  // the command builders' calls
  trace = 8,    // the controllers' calls and the bytes that pass the ports
};

constexpr int64_t logFlags(LogLevel level) { return static_cast<int64_t>(level); }

namespace comm {

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Two hex digits per byte, lower case unless `upper`.
std::string hexText(std::span<const uint8_t> bytes, bool upper = false);

}  // namespace comm

// Prints through the shared logger when it lets `level` (a LogLevel) through.
#define TARN_LOG(level, func, ...)                                                         \
  do {                                                                                     \
    const int64_t tarnLogFlags = ::tarn::logFlags(level);                                  \
    auto& tarnLogger = ::tarn::KVLLogger::shared();                                        \
    if (tarnLogger.passesLevel(tarnLogFlags))                                              \
      tarnLogger.print(tarnLogFlags, (func), __LINE__, ::tarn::comm::format(__VA_ARGS__)); \
  } while (0)

}  // namespace tarn
