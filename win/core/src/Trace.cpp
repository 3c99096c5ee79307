/*
 * Writes trace messages as UTF-16LE lines to one log file per logger, and fatal errors to a file
 * of their own. A line counts only after traceOpen has found the switch file and registered a
 * logger. The trace calls then share one path: a lock-free flag test, the level filter,
 * formatting, and the manager's writeLine, which opens the file, appends and closes it again. The
 * logger's record keeps its file name between lines until the file grows too big or too old.
 * traceClose takes a logger away and ends the manager when none is left.
 */
#include "tarn/core/Trace.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarn/core/XStringA.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/process.h"
#include "tarn/platform/settingsfile.h"
#include "tarn/platform/systemlog.h"
#include "tarn/platform/unicode.h"

namespace platform = tarn::platform;

namespace {

// A message passes when the logger's level is at least the message's threshold. traceOpen
// registers at 1, so a detail call with threshold 2 is dropped for such a logger.
constexpr int32_t kLevelLines = 1;
constexpr int32_t kLevelDetail = 2;
constexpr int32_t kMaxAgeSeconds = CTraceManager::kMaxFileAgeHours * 3600;

// One lock per library guards the manager's life, its maps, the loggers'
// current file names and the writing of each line.
std::recursive_mutex g_lock;
// With no destructor to run at exit, a thread that still traces during shutdown finds a usable
// lock.
static_assert(std::is_trivially_destructible_v<std::recursive_mutex>);
// Not destroyed at exit (another thread may still trace then): traceClose
// ends it once the last logger goes.
CTraceManager* g_manager = nullptr;
// Whether any logger is registered: with none, a line costs no lock (the
// frame writer traces every unit).
std::atomic<bool> g_anyLogger{false};
// Lost lines are reported once per process, not once per line.
bool g_failureReported = false;

// The caller must hold g_lock, because the test and the creation are two separate steps.
CTraceManager& manager() {
  if (!g_manager) g_manager = new CTraceManager();
  return *g_manager;
}

std::string toPath(const XStringW& text) {
  return platform::utf16ToUtf8(std::u16string_view(text.GetText(), static_cast<size_t>(text.GetLength())));
}

// For the name "app" on 5 March at 14:07 this gives "app_0305_1407.log". The name has no seconds
// and no year, so two names made within one minute are equal.
XStringW makeFileName(const XStringW& name) {
  const platform::LocalTime t = platform::localNow();
  XStringW fileName;
  fileName.Format(u"%s_%02d%02d_%02d%02d.log", name.GetText(), t.month, t.day, t.hour, t.minute);
  return fileName;
}

// All the formatting calls except the fatal one end here. The format and its arguments are only
// expanded once the logger's level is known to let the line through.
void traceLine(const char* function, int32_t line, int32_t id, int32_t threshold, bool error, const char16_t* format,
               va_list args) {
  if (!g_anyLogger.load(std::memory_order_acquire)) return;
  try {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    CTraceManager& m = manager();
    int32_t level = 0;
    if (!m.levelOf(id, level) || level < threshold) return;
    XStringW message;
    message.FormatV(format, args);
    const XStringW prefix = makeTracePrefix(function, line);
    _TRACE_INFO_* record = m.recordOf(id);
    // The record's own level must pass too. Its fileName goes to writeLine by reference, so a name
    // chosen for this line is reused by the next one.
    if (record != nullptr && record->level >= threshold) {
      m.writeLine(record->name, record->fileName, prefix, error, message);
    }
  } catch (...) {
    // Tracing never disturbs the caller; the line is lost.
  }
}

// Under g_lock.
void reportLogFailure(const std::string& path, const std::string& reason) {
  if (g_failureReported) return;
  g_failureReported = true;
  platform::systemLog("tarn: cannot write the log file " + (path.empty() ? std::string("(no log folder)") : path) +
                      ": " + reason + "; later log failures are not reported");
}

// The folders of a path below its base, one name each.
std::vector<std::string> foldersOf(std::string_view path) {
  // Empty parts and "." are dropped, so "Log//./app" gives "Log" and "app".
  std::vector<std::string> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    // Removes the part and its slash; without a slash it removes all that is left, which ends the
    // loop.
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return parts;
}

}  // namespace

// --- registration

void traceOpen(int32_t id, const char16_t* name, const char16_t* folder) {
  // The switch file beside the executable, or in the user's settings folder
  // (an installed program's folder is not the user's to write).
  const std::string userSwitch = platform::settingsFilePath("trace.txt");
  // Either switch file is enough. Only whether it can be opened matters here, not what it
  // contains.
  if (!fileExistsInModuleFolder(u"trace.txt", true) &&
      (userSwitch.empty() || !platform::canOpenForReading(userSwitch))) {
    return;
  }
  try {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    manager().addLogger(id, kLevelLines, XStringW(name), XStringW(folder));
    // Set only after the logger is registered; if addLogger throws, the flag keeps its former
    // value.
    g_anyLogger.store(true, std::memory_order_release);
  } catch (...) {
  }
}

void traceForgetReportedFailureForTesting() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  g_failureReported = false;
}

void traceClose() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (!g_manager) return;
  // Only this one logger is removed. Loggers under other ids keep the manager and the flag alive.
  g_manager->removeLogger(kTraceLoggerControllers);
  if (!g_manager->hasLoggers()) {
    // The pointer is cleared before the object is deleted, so a later manager() call builds a new
    // one.
    delete std::exchange(g_manager, nullptr);
    g_anyLogger.store(false, std::memory_order_release);
  }
}

// --- trace calls

bool traceLineEnabled(int32_t id) {
  // Makes the same tests as traceLine for an ordinary line, so a caller can skip preparing one
  // nobody records.
  if (!g_anyLogger.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  int32_t level = 0;
  // g_manager is read directly so that asking does not create a manager. It can be null here
  // although the flag was set, since traceClose may have run before the lock was taken.
  if (!g_manager || !g_manager->levelOf(id, level) || level < kLevelLines) return false;
  const _TRACE_INFO_* record = g_manager->recordOf(id);
  return record != nullptr && record->level >= kLevelLines;
}

void traceDebugFormat(const char*, int32_t, const char16_t*, ...) {}

// A macro because va_start must stand in the variadic function itself. It relies on the parameters
// being named function, line and format.
#define TARN_TRACE_FORWARD(id, threshold, error)                 \
  va_list args;                                                  \
  va_start(args, format);                                        \
  traceLine(function, line, id, threshold, error, format, args); \
  va_end(args)

void traceFormat(const char* function, int32_t line, const char16_t* format, ...) {
  TARN_TRACE_FORWARD(kTraceLoggerNoId, kLevelLines, false);
}

void traceDetailFormat(const char* function, int32_t line, const char16_t* format, ...) {
  TARN_TRACE_FORWARD(kTraceLoggerNoId, kLevelDetail, false);
}

void traceErrorFormat(const char* function, int32_t line, const char16_t* format, ...) {
  TARN_TRACE_FORWARD(kTraceLoggerNoId, kLevelLines, true);
}

void traceFormatById(const char* function, int32_t line, int32_t id, const char16_t* format, ...) {
  TARN_TRACE_FORWARD(id, kLevelLines, false);
}

void traceDetailFormatById(const char* function, int32_t line, int32_t id, const char16_t* format, ...) {
  TARN_TRACE_FORWARD(id, kLevelDetail, false);
}

void traceErrorFormatById(const char* function, int32_t line, int32_t id, const char16_t* format, ...) {
  TARN_TRACE_FORWARD(id, kLevelLines, true);
}

#undef TARN_TRACE_FORWARD

// Asks for neither a logger nor a level, so a fatal error is written even when tracing is switched
// off.
void traceFatalFormat(const char* function, int32_t line, const char16_t* format, ...) {
  try {
    XStringW message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    const XStringW prefix = makeTracePrefix(function, line);
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // This may create the manager, but g_anyLogger stays as it is, so ordinary trace calls are not
    // switched on by it.
    manager().writeFatal(prefix, message);
  } catch (...) {
  }
}

// --- folder and switch

XStringW getModuleFilePath() { return XStringW(platform::utf8ToUtf16(platform::executablePath())); }

// Cuts at the last slash: "/opt/tarn/app" gives "/opt/tarn". A path without a slash comes back
// whole.
XStringW getModuleFolder() {
  const XStringW path = getModuleFilePath();
  int32_t last = -1;
  for (int32_t i = 0; i < path.GetLength(); ++i) {
    if (path.GetText()[i] == u'/') last = i;
  }
  return last < 0 ? path : path.Left(last);
}

bool fileExistsInModuleFolder(const char16_t* name, bool inModuleFolder) {
  XStringW path;
  if (inModuleFolder) {
    path = getModuleFolder();
    path += u"/";
  }
  path += name;
  return platform::canOpenForReading(toPath(path));
}

XStringW makeTracePrefix(const char* function, int32_t line) {
  XStringA name(function);
  XStringW prefix;
  prefix.Format(u"%s(%d) : ", name.ToWideChar(), line);
  return prefix;
}

// --- manager

bool CTraceManager::levelOf(int32_t id, int32_t& level) const {
  // For an unknown id the caller's level is left untouched.
  const auto it = levels_.find(id);
  if (it == levels_.end()) return false;
  level = it->second;
  return true;
}

// The map owns the record, so the pointer holds only until removeLogger and is to be used under
// g_lock.
_TRACE_INFO_* CTraceManager::recordOf(int32_t id) {
  const auto it = records_.find(id);
  return it == records_.end() ? nullptr : it->second.get();
}

// The first registration of an id wins: a second call changes neither its record nor its level.
void CTraceManager::addLogger(int32_t id, int32_t level, const XStringW& name, const XStringW& folder) {
  setFolder(folder);
  if (records_.find(id) == records_.end()) {
    auto record = std::make_unique<_TRACE_INFO_>();
    record->level = level;
    record->name = name;
    const int32_t chars = name.GetLength();
    if (chars >= 4 && name.Right(4).Find(u".exe", 0) == 0) {
      record->name = name.Left(chars - 4);  // "app.exe" -> "app"; "APP.EXE" stays
    }
    records_.emplace(id, std::move(record));
  }
  levels_.emplace(id, level);  // keeps an existing level
}

void CTraceManager::removeLogger(int32_t id) {
  records_.erase(id);
  levels_.erase(id);
}

void CTraceManager::setFolder(const XStringW& folder) {
  // The first folder set stays for the manager's life; later loggers and writeFatal share it.
  if (!folder_.IsEmpty()) return;
  XStringW given = folder.IsEmpty() ? XStringW(u"Log") : folder;
  if (given.GetText()[0] == u'/') {
    // A folder the caller names: its own path is followed, the folder itself
    // must still be the user's alone.
    folder_ = given;
    place_.setPlace(toPath(given), {});
    return;
  }
  // Drops one trailing slash, so "Logs/" becomes "Logs" and the joined path gets no double slash.
  if (given.GetLength() > 1 && given.GetText()[given.GetLength() - 1] == u'/')
    given = given.Left(given.GetLength() - 1);
  // Relative folders lie in the user's state folder, not beside the
  // executable: that may be a system or read-only folder.
  const std::string base = platform::stateHomePath();
  if (base.empty()) return;  // stays unset: lines are lost and reported
  const XStringW stateFolder(platform::utf8ToUtf16(platform::stateFolderPath()));
  // folder_ serves as the sign that a folder is set and as text for failure reports; the files are
  // opened through place_.
  folder_.Format(u"%@/%@", &stateFolder, &given);
  // Each folder from the state home down is checked and never reached
  // through a link.
  std::vector<std::string> below = foldersOf(toPath(given));
  // For "Log" the list becomes "tarn", "Log", counted from the state home.
  below.insert(below.begin(), "tarn");
  place_.setPlace(base, below);
}

platform::FileHandle CTraceManager::openInFolder(const XStringW& fileName, bool fresh) {
  platform::OpenFailure failure;
  const platform::FileHandle file = place_.openFile(toPath(fileName), fresh, failure);
  if (file == platform::kNoFile) reportLogFailure(failure.path, failure.reason);
  return file;
}

platform::FileHandle CTraceManager::getLogFile(const XStringW& name, XStringW& fileName) {
  // An empty name means this logger has not written yet, so a name is made and the file is opened
  // as fresh.
  const bool fresh = fileName.IsEmpty();
  if (fresh) fileName = makeFileName(name);
  if (folder_.IsEmpty()) {
    reportLogFailure({}, std::strerror(ENOENT));
    return platform::kNoFile;
  }
  const platform::FileHandle file = openInFolder(fileName, fresh);
  if (file == platform::kNoFile) return platform::kNoFile;
  uint64_t size = 0;
  // The shift counts whole MiB, so a file of exactly the limit is already replaced. The size is
  // tested before writing, so one line may still carry a file past the limit. If the size or
  // creation time cannot be read, a new file is started as well.
  if (platform::fileSize(file, size) && (size >> 20) < static_cast<uint64_t>(kMaxFileSizeMiB) &&
      isLogFileRecent(file)) {
    return file;
  }
  platform::closeFile(file);
  return openLogFile(name, fileName);
}

platform::FileHandle CTraceManager::openLogFile(const XStringW& name, XStringW& fileName) {
  fileName = makeFileName(name);
  return openInFolder(fileName, true);
}

bool CTraceManager::isLogFileRecent(platform::FileHandle file) {
  int64_t createdMs = 0;
  if (!platform::fileCreationMs(file, createdMs)) return false;
  // Rounds down for negative times too: -1500 ms gives -(2499 / 1000) = -2, where plain division
  // would give -1.
  auto floorSeconds = [](int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); };
  return floorSeconds(createdMs) >= floorSeconds(platform::wallMs()) - kMaxAgeSeconds;
}

// Runs under g_lock. The file is opened and closed for each line, so no handle is kept between
// calls.
void CTraceManager::writeLine(const XStringW& name, XStringW& fileName, const XStringW& prefix, bool error,
                              const XStringW& message) {
  const platform::FileHandle file = getLogFile(name, fileName);
  if (file == platform::kNoFile) return;
  const platform::LocalTime t = platform::localNow();
  XStringW text;
  text.Format(u"(%02d:%02d:%02d.%03d) %@ ", t.hour, t.minute, t.second, t.millisecond, &prefix);
  if (error) text += u"<ERROR> ";
  text += message;
  text += u"\r\n";
  // UTF-16LE, no byte-order mark, the whole line in one write.
  std::vector<uint8_t> bytes(static_cast<size_t>(text.GetByteLength()));
  for (int32_t i = 0; i < text.GetLength(); ++i) {
    const char16_t unit = text.GetText()[i];
    // Low byte first: the unit 0x0041 is stored as 41 00, whatever the byte order of the machine.
    bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(unit & 0xFF);
    bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(unit >> 8);
  }
  if (!platform::writeAll(file, bytes.data(), bytes.size())) {
    // Saved at once, because the string work below may change errno.
    const int error = errno;
    XStringW path;
    path.Format(u"%@/%@", &folder_, &fileName);
    reportLogFailure(toPath(path), std::strerror(error));
  }
  platform::closeFile(file);
}

void CTraceManager::writeFatal(const XStringW& prefix, const XStringW& message) {
  setFolder(XStringW());
  // The name starts empty and is not kept, so each fatal error names its file by the current
  // minute.
  XStringW fileName;
  writeLine(XStringW(u"fatal"), fileName, prefix, true, message);
}
