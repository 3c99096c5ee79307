#include "KvlLoggerBase.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Clock.h"
#include "internal/Log.h"
#include "Files.h"
#include "KVLLogger.h"
#include "KvlDataLogger.h"
#include "tarn/platform/settingsfile.h"

namespace tarn {
namespace {

constexpr int64_t kOldestDayOffset = -365;
constexpr int64_t kBytesPerMegabyte = 1048576;

}  // namespace

KvlLoggerBase::KvlLoggerBase(const std::string& fileName, const std::string& queueLabel, bool separateDumpQueue)
    : logFileName_(fileName), textQueue_(std::make_unique<platform::SerialQueue>(queueLabel)) {
  if (separateDumpQueue) ownDumpQueue_ = std::make_unique<platform::SerialQueue>(queueLabel + "-dump");
  dumpQueue_ = separateDumpQueue ? ownDumpQueue_.get() : textQueue_.get();
}

KvlLoggerBase::~KvlLoggerBase() = default;

const char* KvlLoggerBase::levelName(int64_t flags) {
  if (flags & 2) return "LVL1";
  if (flags & 4) return "LVL2";
  if (flags & 8) return "LVL3";
  if (flags & 16) return "LVL4";
  if (flags & 32) return "LVL5";
  return "ALL";
}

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
  if (enableLogFileWrite_) writeLog(line);
}

void KvlLoggerBase::writeLog(const std::string& text) {
  if (text.empty()) return;
  textQueue_->async([this, entry = text + "\r\n"] {
    deleteAllLogFiles(-daysOfKeepingLogFiles_.load());
    const auto path = getFileHandle(true);
    if (path) platform::appendToFile(*path, entry.data(), entry.size());
  });
}

void KvlLoggerBase::writeData(const uint8_t* data, size_t size) {
  if (!enableHexaDumpFileWrite_ || data == nullptr || size == 0) return;
  dumpQueue_->async([this, bytes = std::vector<uint8_t>(data, data + size)] {
    const auto path = getFileHandle(false);
    if (path) platform::appendToFile(*path, bytes.data(), bytes.size());
  });
}

void KvlLoggerBase::setPeriodForKeepingLogFiles(int64_t days) {
  const int64_t period = days < 3 ? 2 : (days >= 365 ? 365 : days);
  daysOfKeepingLogFiles_ = period;
  textQueue_->async([this, period] { sweep(period); });
}

void KvlLoggerBase::deleteAllFiles() {
  textQueue_->async([this] {
    for (int64_t offset = 0; offset >= kOldestDayOffset; --offset) deleteAllLogFiles(offset);
  });
}

void KvlLoggerBase::sweep(int64_t period) {
  for (int64_t offset = kOldestDayOffset; offset <= -period; ++offset) deleteAllLogFiles(offset);
}

void KvlLoggerBase::sweepAtCreation() { sweep(daysOfKeepingLogFiles_); }

void KvlLoggerBase::drainQueues() {
  textQueue_->sync([] {});
  dumpQueue_->sync([] {});
}

void KvlLoggerBase::deleteAllLogFiles(int64_t dayOffset) {
  const std::string folder = getLogDirectoryName(dayOffset);
  if (!folder.empty() && platform::fileExists(folder)) platform::removeTree(folder);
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

bool KvlLoggerBase::createLogDirectory() {
  const std::string folder = getLogDirectoryName(0);
  if (folder.empty() || !platform::makeFolders(folder)) return false;
  setLogDirectoryPath(folder);
  return true;
}

std::optional<std::string> KvlLoggerBase::getFileHandle(bool textFile) {
  if (!createLogDirectory()) return std::nullopt;
  const std::string path = *logDirectoryPath() + "/" + logFileName() + (textFile ? ".log" : ".bin");
  if (!platform::createFileIfMissing(path)) return std::nullopt;
  const int64_t megabytes = maxFileSizeInMegabyte_;
  const auto size = platform::fileSize(path);
  if (!size) return std::nullopt;
  const bool over = megabytes < 0 || (megabytes <= std::numeric_limits<int64_t>::max() / kBytesPerMegabyte &&
                                      *size > static_cast<uint64_t>(megabytes * kBytesPerMegabyte));
  if (over) {
    platform::removeTree(path);
    if (!platform::createFileIfMissing(path)) return std::nullopt;
  }
  return path;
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
  static KVLLogger* logger = [] {
    auto* made = new KVLLogger();
    std::atexit([] { KVLLogger::shared().drainQueues(); });
    return made;
  }();
  return *logger;
}

KVLLogger::KVLLogger() : KvlLoggerBase("KVLLogger", "tarn-kvllog", false) { sweepAtCreation(); }

KVLLogger::~KVLLogger() { drainQueues(); }

std::optional<std::string> KVLLogger::customLogDirectory() const {
  std::lock_guard lock(textMutex_);
  return customLogDirectory_;
}

void KVLLogger::setCustomLogDirectory(const std::optional<std::string>& folder) {
  std::lock_guard lock(textMutex_);
  customLogDirectory_ = folder;
}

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

KvlDataLogger::KvlDataLogger() : KvlLoggerBase("KVLLogger", "tarn-datalog", true) { sweepAtCreation(); }

KvlDataLogger::~KvlDataLogger() { drainQueues(); }

}  // namespace tarn
