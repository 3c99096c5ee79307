// Diagnostic trace log of a C-export library. Switched on by "trace.txt" in
// the executable's folder or in $XDG_CONFIG_HOME/tarn when traceOpen runs;
// written to "Log" in the user's state folder ($XDG_STATE_HOME/tarn) as
// UTF-16LE lines with CR LF, folders owner-only, files 0600 and never through
// a symbolic link. The "fatal" log is written always. The first line that
// cannot be written is reported to syslog, once per library and process.
//
// Each library carries its own copy of this state. Lines are appended with
// one open-write-close each, so writers in several libraries or processes
// never mix inside a line. The folders are checked when a file is started
// and held open for the lines after (tarn/platform/logfolder.h).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tarn/core/XStringW.h"
#include "tarn/platform/files.h"

// Logger ids and names.
constexpr int32_t kTraceLoggerControllers = 100;  // "Yhive"
constexpr int32_t kTraceLoggerNoId = 1000;        // calls without an id

// Registration, by each controller's construction and destruction.
void traceOpen(int32_t id, const char16_t* name, const char16_t* folder);
void traceClose();
// Test seam: the next failure to write a line is reported again.
void traceForgetReportedFailureForTesting();

// True when a line of logger `id` at the normal level would be written, so
// that a costly message is formatted only then.
bool traceLineEnabled(int32_t id);

// The message formats use the XStringW formatter.
void traceDebugFormat(const char* function, int32_t line, const char16_t* format, ...);
void traceFormat(const char* function, int32_t line, const char16_t* format, ...);
void traceDetailFormat(const char* function, int32_t line, const char16_t* format, ...);
void traceErrorFormat(const char* function, int32_t line, const char16_t* format, ...);
void traceFormatById(const char* function, int32_t line, int32_t id, const char16_t* format, ...);
void traceDetailFormatById(const char* function, int32_t line, int32_t id, const char16_t* format, ...);
void traceErrorFormatById(const char* function, int32_t line, int32_t id, const char16_t* format, ...);
void traceFatalFormat(const char* function, int32_t line, const char16_t* format, ...);

// Full path of the executable (not of the library).
XStringW getModuleFilePath();
// That path without its last "/" and what follows it; a path without "/" is
// returned whole.
XStringW getModuleFolder();
// With inModuleFolder, looks for `name` in the executable's folder;
// otherwise `name` is the path. True when it opens for reading.
bool fileExistsInModuleFolder(const char16_t* name, bool inModuleFolder);
// "%s(%d) : " from the function name (ANSI) and the line.
XStringW makeTracePrefix(const char* function, int32_t line);

struct _TRACE_INFO_ {
  int32_t level;
  XStringW name;
  XStringW fileName;  // current log file; empty until the first line
};

// The per-library trace state. One instance at a time exists, created by the
// first trace call and deleted by traceClose when no logger is left; all
// access goes through the trace calls, which hold the library's trace lock.
class CTraceManager {
 public:
  static constexpr int32_t kMaxFileSizeMiB = 3;
  static constexpr int32_t kMaxFileAgeHours = 1;

  void addLogger(int32_t id, int32_t level, const XStringW& name, const XStringW& folder);
  void removeLogger(int32_t id);
  void setFolder(const XStringW& folder);
  void writeLine(const XStringW& name, XStringW& fileName, const XStringW& prefix, bool error, const XStringW& message);
  void writeFatal(const XStringW& prefix, const XStringW& message);
  // The file named `fileName`, or a new one when that is empty, too large or
  // too old; a new file walks and checks the folders again.
  tarn::platform::FileHandle getLogFile(const XStringW& name, XStringW& fileName);
  tarn::platform::FileHandle openLogFile(const XStringW& name, XStringW& fileName);
  bool isLogFileRecent(tarn::platform::FileHandle file);

  bool hasLoggers() const { return !records_.empty(); }
  // Level of `id`, or false when it is not registered.
  bool levelOf(int32_t id, int32_t& level) const;
  _TRACE_INFO_* recordOf(int32_t id);
  const XStringW& folder() const { return folder_; }

 private:
  std::map<int32_t, int32_t> levels_;
  // Opens the file in the folder, which must be the user's alone (`fresh`:
  // a file being started); reports a refusal.
  tarn::platform::FileHandle openInFolder(const XStringW& fileName, bool fresh);

  std::map<int32_t, std::unique_ptr<_TRACE_INFO_>> records_;
  XStringW folder_;
  // The folder as opened: from the state home or the given folder down.
  tarn::platform::LogFolder place_;
};
