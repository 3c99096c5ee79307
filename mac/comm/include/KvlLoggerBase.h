#pragma once
// The design both framework loggers share: filtered, time-stamped lines on
// standard output, optionally appended to a text file per day, raw dumps
// appended to a second file per day, and day folders swept after a keeping
// period. KVLLogger and KvlDataLogger are its two process-wide instances.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SerialQueue.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlLoggerBase {
 public:
  virtual ~KvlLoggerBase();
  KvlLoggerBase(const KvlLoggerBase&) = delete;
  KvlLoggerBase& operator=(const KvlLoggerBase&) = delete;

  // Prints "(LVLn)func: str" when the level mask lets the flags through; the
  // line number is accepted and not printed.
  void print(int64_t flags, const std::string& func, int64_t line, const std::string& str);
  // Prints one formatted message with no level filter.
  void printLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Queues the text as one entry of today's text file (empty: nothing).
  void writeLog(const std::string& text);
  // Queues the bytes for today's raw dump file while dumping is on.
  void writeData(const uint8_t* data, size_t size);
  void writeData(const std::vector<uint8_t>& data) { writeData(data.data(), data.size()); }

  // Clamps to 2..365, then queues a sweep of the days beyond the period.
  void setPeriodForKeepingLogFiles(int64_t days);
  // Queues the deletion of today's folder and the 365 before it.
  void deleteAllFiles();
  // Deletes the folder of that day (0 today, -1 yesterday, ...) now.
  void deleteAllLogFiles(int64_t dayOffset);
  std::string getLogDirectoryName(int64_t dayOffset);
  std::string geTimeStampString(int64_t dayOffset);
  bool createLogDirectory();
  // Today's text (true) or raw dump (false) file, created when missing and
  // started afresh when over the size cap; none when it cannot be had. The
  // folders and the file follow the rule of the C-export trace: the user's
  // alone, never through a link.
  std::optional<std::string> getFileHandle(bool textFile);

  // True when print() with these flags would print.
  bool passesLevel(int64_t flags) const;
  // "LVL1".."LVL5" for the first of the bits 2..32 set, else "ALL".
  static const char* levelName(int64_t flags);

  int64_t logLevel() const { return logLevel_; }
  void setLogLevel(int64_t mask) { logLevel_ = mask; }
  bool enableLogFileWrite() const { return enableLogFileWrite_; }
  void setEnableLogFileWrite(bool on) { enableLogFileWrite_ = on; }
  bool enableHexaDumpFileWrite() const { return enableHexaDumpFileWrite_; }
  void setEnableHexaDumpFileWrite(bool on) { enableHexaDumpFileWrite_ = on; }
  int64_t maxFileSizeInMegabyte() const { return maxFileSizeInMegabyte_; }
  void setMaxFileSizeInMegabyte(int64_t megabytes) { maxFileSizeInMegabyte_ = megabytes; }
  int64_t daysOfKeepingLogFiles() const { return daysOfKeepingLogFiles_; }
  void setDaysOfKeepingLogFiles(int64_t days) { daysOfKeepingLogFiles_ = days; }
  std::string logFileName() const;
  void setLogFileName(const std::string& name);
  std::optional<std::string> logDirectoryPath() const;
  void setLogDirectoryPath(const std::optional<std::string>& path);

  // The queue of text lines and sweeps, and the one of raw dumps (the same
  // queue for KVLLogger); tests wait on them with sync().
  platform::SerialQueue& fileWriteQueue() { return *textQueue_; }
  platform::SerialQueue& dumpWriteQueue() { return *dumpQueue_; }

 protected:
  // `separateDumpQueue`: raw dumps get a queue of their own.
  KvlLoggerBase(const std::string& fileName, const std::string& queueLabel, bool separateDumpQueue);
  // The folder that holds "/Logger/<day>".
  virtual std::string baseFolder() const;
  // The start-up sweep; called by the constructors of the final classes.
  void sweepAtCreation();
  // Waits for queued file work; the final classes' destructors call it while
  // the whole object still stands.
  void drainQueues();
  mutable std::mutex textMutex_;  // the text properties

 private:
  struct Files;
  void sweep(int64_t period);
  // The folder for that day as its parts: a base reached as its path says,
  // the folders below it never through a link. False without a base folder.
  bool dayPlace(int64_t dayOffset, std::string& base, std::vector<std::string>& below);
  // Today's file open for appending, or -1.
  int openDayFile(bool textFile);

  std::mutex printMutex_;
  std::atomic<int64_t> logLevel_{1};
  std::atomic<bool> enableLogFileWrite_{false};
  std::atomic<bool> enableHexaDumpFileWrite_{false};
  std::atomic<int64_t> maxFileSizeInMegabyte_{1024};
  std::atomic<int64_t> daysOfKeepingLogFiles_{7};
  std::string logFileName_;
  std::optional<std::string> logDirectoryPath_;
  std::unique_ptr<platform::SerialQueue> textQueue_;
  std::unique_ptr<platform::SerialQueue> ownDumpQueue_;
  platform::SerialQueue* dumpQueue_;
  std::unique_ptr<Files> files_;  // the day folder held between entries
};

}  // namespace tarn

#pragma GCC visibility pop
