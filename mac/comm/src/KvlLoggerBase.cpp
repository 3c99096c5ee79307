/*
 * Prints log lines and, when enabled, appends lines and raw data to files in one folder per day.
 * Callers only copy their input into a serial queue; its tasks make the day's folder, open the
 * file, append and close it again. A file over the size limit is removed and started anew. Old
 * folders are swept when a logger is created or its period changes, and each written line removes
 * the one that has just reached the limit. Queued tasks hold a bare this, so the shared loggers at
 * the end drain their queues before they go.
 */
#include "KvlLoggerBase.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "Clock.h"
#include "internal/Log.h"
#include "KVLLogger.h"
#include "KvlDataLogger.h"
#include "tarn/platform/logfolder.h"
#include "tarn/platform/settingsfile.h"
#include "tarn/platform/uniquefd.h"

namespace tarn {
namespace {

constexpr int64_t kOldestDayOffset = -365;
constexpr int64_t kBytesPerMegabyte = 1048576;

// Tries again only when a signal interrupted the call before anything was written. A short write
// is not continued but reported as false.
bool appendAll(int fd, const void* data, size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<size_t>(n) == size;
}

}  // namespace

// The folders both queues write into, checked once a day (tarn/platform/logfolder.h).
struct KvlLoggerBase::Files {
  platform::LogFolder folder;
};

KvlLoggerBase::KvlLoggerBase(const std::string& fileName, const std::string& queueLabel, bool separateDumpQueue)
    : logFileName_(fileName),
      textQueue_(std::make_unique<platform::SerialQueue>(queueLabel)),
      files_(std::make_unique<Files>()) {
  if (separateDumpQueue) ownDumpQueue_ = std::make_unique<platform::SerialQueue>(queueLabel + "-dump");
  // dumpQueue_ only points at a queue. Without one of its own, dumps share the text queue and keep
  // their order among the lines.
  dumpQueue_ = separateDumpQueue ? ownDumpQueue_.get() : textQueue_.get();
}

KvlLoggerBase::~KvlLoggerBase() = default;

// The lowest level bit wins, so flags of 6 are named LVL1. Flags with none of the five bits are
// named ALL.
const char* KvlLoggerBase::levelName(int64_t flags) {
  if (flags & 2) return "LVL1";
  if (flags & 4) return "LVL2";
  if (flags & 8) return "LVL3";
  if (flags & 16) return "LVL4";
  if (flags & 32) return "LVL5";
  return "ALL";
}

// Bit 64 in the mask lets everything through. Otherwise message and mask must share exactly one
// level bit: with mask 6, a message with flags 2 passes and one with 8 does not.
bool KvlLoggerBase::passesLevel(int64_t flags) const {
  const int64_t mask = logLevel_;
  if (mask & 64) return true;
  const int64_t both = flags & mask;
  return both == 2 || both == 4 || both == 8 || both == 16 || both == 32;
}

void KvlLoggerBase::print(int64_t flags, const std::string& func, int64_t /*line*/, const std::string& str) {
  if (!passesLevel(flags)) return;
  // The text is a value, never a format.
  printLog("(%s)%s: %s", levelName(flags), func.c_str(), str.c_str());
}

void KvlLoggerBase::printLog(const char* format, ...) {
  std::lock_guard lock(printMutex_);
  const platform::LocalTime t = platform::toLocalTime(platform::wallNow());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d-%02d %02d:%02d:%02d.%03d]", t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  va_list args;
  va_start(args, format);
  const std::string line = stamp + comm::vformat(format, args);
  va_end(args);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Still under printMutex_, so lines enter the file queue in the order in which they were
  // printed.
  if (enableLogFileWrite_) writeLog(line);
}

void KvlLoggerBase::writeLog(const std::string& text) {
  if (text.empty()) return;
  textQueue_->async([this, entry = text + "\r\n"] {
    // Removes one folder only, the one exactly that many days old. Older ones are left to sweep().
    deleteAllLogFiles(-daysOfKeepingLogFiles_.load());
    const platform::UniqueFd file(openDayFile(true));
    if (file) appendAll(file.get(), entry.data(), entry.size());
  });
}

void KvlLoggerBase::writeData(const uint8_t* data, size_t size) {
  if (!enableHexaDumpFileWrite_ || data == nullptr || size == 0) return;
  // The bytes are copied, because the caller's buffer may be gone by the time the task runs.
  dumpQueue_->async([this, bytes = std::vector<uint8_t>(data, data + size)] {
    const platform::UniqueFd file(openDayFile(false));
    if (file) appendAll(file.get(), bytes.data(), bytes.size());
  });
}

void KvlLoggerBase::setPeriodForKeepingLogFiles(int64_t days) {
  // The period is held between 2 and 365 days: 1 becomes 2, 3 stays 3 and 400 becomes 365.
  const int64_t period = days < 3 ? 2 : (days >= 365 ? 365 : days);
  daysOfKeepingLogFiles_ = period;
  textQueue_->async([this, period] { sweep(period); });
}

void KvlLoggerBase::deleteAllFiles() {
  textQueue_->async([this] {
    for (int64_t offset = 0; offset >= kOldestDayOffset; --offset) deleteAllLogFiles(offset);
  });
}

// Goes from the oldest day up to the period. With 2, the days -365 to -2 are removed, which leaves
// yesterday and today; folders older than 365 days are not looked for.
void KvlLoggerBase::sweep(int64_t period) {
  for (int64_t offset = kOldestDayOffset; offset <= -period; ++offset) deleteAllLogFiles(offset);
}

// Runs directly on the creating thread, as nothing has been queued at that point.
void KvlLoggerBase::sweepAtCreation() { sweep(daysOfKeepingLogFiles_); }

// Each queue runs its tasks in order, so once the empty task is through, all that was queued
// before it is done. It must not be called from a task on these queues, which would wait for
// itself.
void KvlLoggerBase::drainQueues() {
  textQueue_->sync([] {});
  dumpQueue_->sync([] {});
}

void KvlLoggerBase::deleteAllLogFiles(int64_t dayOffset) {
  std::string base;
  std::vector<std::string> below;
  if (dayPlace(dayOffset, base, below)) files_->folder.removeFolder(base, below);
}

std::string KvlLoggerBase::geTimeStampString(int64_t dayOffset) {
  platform::WallTime when = platform::wallNow();
  if (dayOffset < 0) when += std::chrono::hours(24) * dayOffset;
  const platform::LocalTime t = platform::toLocalTime(when);
  // The calendar year: the week-based year would name the last days of
  // December after the next year.
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d", t.year, t.month, t.day);
  return name;
}

std::string KvlLoggerBase::getLogDirectoryName(int64_t dayOffset) {
  const std::string base = baseFolder();
  // Without a base folder there is no log folder (never one at the root).
  if (base.empty()) return {};
  return base + "/Logger/" + geTimeStampString(dayOffset);
}

std::string KvlLoggerBase::baseFolder() const { return platform::stateFolderPath(); }

// Splits the day's folder into a base and the names below it. The state folder gives the state
// home with tarn, Logger and the day; any other base gives itself with Logger and the day. It
// returns false when there is no base folder, and then nothing is written or removed.
bool KvlLoggerBase::dayPlace(int64_t dayOffset, std::string& base, std::vector<std::string>& below) {
  const std::string folder = baseFolder();
  if (folder.empty()) return false;
  // The state folder is checked from the state home down, as the trace's;
  // another base folder from itself down.
  const std::string stateHome = platform::stateHomePath();
  const bool stateFolder = !stateHome.empty() && folder == platform::stateFolderPath();
  base = stateFolder ? stateHome : folder;
  below.clear();
  if (stateFolder) below.push_back("tarn");
  below.push_back("Logger");
  below.push_back(geTimeStampString(dayOffset));
  return true;
}

bool KvlLoggerBase::createLogDirectory() {
  std::string base;
  std::vector<std::string> below;
  if (!dayPlace(0, base, below)) return false;
  // A new day or base folder walks the folders again; the day's later
  // entries use the folder held since.
  files_->folder.setPlace(base, below);
  platform::OpenFailure failure;
  if (!files_->folder.holdFolder(failure)) return false;
  setLogDirectoryPath(getLogDirectoryName(0));
  return true;
}

int KvlLoggerBase::openDayFile(bool textFile) {
  if (!createLogDirectory()) return -1;
  const std::string name = logFileName() + (textFile ? ".log" : ".bin");
  platform::OpenFailure failure;
  platform::UniqueFd file(files_->folder.openFile(name, false, failure));
  if (!file) return -1;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return -1;
  const int64_t megabytes = maxFileSizeInMegabyte_;
  // A file of exactly the limit is still appended to; with 1 megabyte, the change comes at 1048577
  // bytes. A negative limit starts a new file for every entry. A limit too large to multiply
  // without overflow counts as no limit.
  const bool over =
      megabytes < 0 || (megabytes <= std::numeric_limits<int64_t>::max() / kBytesPerMegabyte &&
                        static_cast<uint64_t>(st.st_size) > static_cast<uint64_t>(megabytes * kBytesPerMegabyte));
  if (over) {
    file.reset();
    // The entry being written starts the new file.
    if (!files_->folder.removeFile(name)) return -1;
    file.reset(files_->folder.openFile(name, true, failure));
  }
  return file.release();
}

// Returns a path, not an open handle. The file is opened on the way, which may create it or start
// it anew, and is closed again on return.
std::optional<std::string> KvlLoggerBase::getFileHandle(bool textFile) {
  const platform::UniqueFd file(openDayFile(textFile));
  if (!file) return std::nullopt;
  return *logDirectoryPath() + "/" + logFileName() + (textFile ? ".log" : ".bin");
}

std::string KvlLoggerBase::logFileName() const {
  std::lock_guard lock(textMutex_);
  return logFileName_;
}

void KvlLoggerBase::setLogFileName(const std::string& name) {
  std::lock_guard lock(textMutex_);
  logFileName_ = name;
}

std::optional<std::string> KvlLoggerBase::logDirectoryPath() const {
  std::lock_guard lock(textMutex_);
  return logDirectoryPath_;
}

void KvlLoggerBase::setLogDirectoryPath(const std::optional<std::string>& path) {
  std::lock_guard lock(textMutex_);
  logDirectoryPath_ = path;
}

// The shared loggers live until the process ends, and their queued lines
// with them: a normal end (exit or return from main) first writes them out.
KVLLogger& KVLLogger::shared() {
  // Allocated and never deleted, so other static objects can still log while the process shuts
  // down. The exit handler is registered once, together with the creation.
  static KVLLogger* logger = [] {
    auto* made = new KVLLogger();
    std::atexit([] { KVLLogger::shared().drainQueues(); });
    return made;
  }();
  return *logger;
}

KVLLogger::KVLLogger() : KvlLoggerBase("KVLLogger", "tarn-kvllog", false) { sweepAtCreation(); }

// Draining has to happen here, while the object is still whole, because the queued tasks use its
// members.
KVLLogger::~KVLLogger() { drainQueues(); }

std::optional<std::string> KVLLogger::customLogDirectory() const {
  std::lock_guard lock(textMutex_);
  return customLogDirectory_;
}

void KVLLogger::setCustomLogDirectory(const std::optional<std::string>& folder) {
  std::lock_guard lock(textMutex_);
  customLogDirectory_ = folder;
}

// A custom folder that is set but empty is returned as it is, which turns the files off; only an
// unset one falls back to the state folder.
std::string KVLLogger::baseFolder() const {
  if (auto custom = customLogDirectory()) return *custom;
  return KvlLoggerBase::baseFolder();
}

KvlDataLogger& KvlDataLogger::shared() {
  static KvlDataLogger* logger = [] {
    auto* made = new KvlDataLogger();
    std::atexit([] { KvlDataLogger::shared().drainQueues(); });
    return made;
  }();
  return *logger;
}

// Unlike KVLLogger, this one asks for a dump queue of its own, so large dumps do not hold up the
// text lines.
KvlDataLogger::KvlDataLogger() : KvlLoggerBase("KVLLogger", "tarn-datalog", true) { sweepAtCreation(); }

KvlDataLogger::~KvlDataLogger() { drainQueues(); }

}  // namespace tarn
