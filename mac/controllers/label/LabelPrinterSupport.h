#pragma once
// What the label printer controller's sources share.

#include <cstdint>

#include "../../comm/src/CommLog.h"

namespace tarn::label_printer {

inline constexpr int64_t kTrace = 8;

}  // namespace tarn::label_printer

// Logs an operation of the controller by its selector.
#define TARN_LABEL_LOG(func, ...) \
  TARN_COMM_LOG(::tarn::label_printer::kTrace, "TarnControllerLabelPrinter::" func, __VA_ARGS__)
