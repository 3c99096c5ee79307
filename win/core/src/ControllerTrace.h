// Trace helpers of the controller classes: every line goes to the controllers'
// logger under "CTarnControllerDevices::" and the operation's name.
#pragma once

#include "tarn/core/Trace.h"

#define TARN_TRACE(op, ...) \
  traceFormatById("CTarnControllerDevices::" op, __LINE__, kTraceLoggerControllers, __VA_ARGS__)
#define TARN_TRACE_DETAIL(op, ...) \
  traceDetailFormatById("CTarnControllerDevices::" op, __LINE__, kTraceLoggerControllers, __VA_ARGS__)
#define TARN_TRACE_ERROR(op, ...) \
  traceErrorFormatById("CTarnControllerDevices::" op, __LINE__, kTraceLoggerControllers, __VA_ARGS__)
