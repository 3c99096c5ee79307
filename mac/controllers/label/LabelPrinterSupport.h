#pragma once
// What the label printer controller's sources share.

#include "internal/Log.h"

// Logs an operation of the controller by its selector.
#define TARN_LABEL_LOG(func, ...) TARN_LOG(::tarn::LogLevel::trace, "TarnControllerLabelPrinter::" func, __VA_ARGS__)
