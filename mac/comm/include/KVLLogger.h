#pragma once
// The logger of the communication layer, the controllers and the lookup.

#include <optional>
#include <string>

#include "KvlLoggerBase.h"

#pragma GCC visibility push(default)

namespace tarn {

class KVLLogger : public KvlLoggerBase {
 public:
  // The process-wide instance, created once on first use.
  static KVLLogger& shared();

  // A logger of its own (tests); sweeps the expired day folders at once.
  KVLLogger();
  ~KVLLogger() override;

  std::optional<std::string> customLogDirectory() const;
  // When set, replaces the documents folder as the base folder: the logs go
  // to <folder>/Logger/<YYYY-MM-dd>/. The folder (a missing one is made) and
  // the two below it must each be a folder of the effective user that others
  // cannot write: one of another user, one with mode 777 or 1777 (the sticky
  // bit does not help), one group-writable for a group other than the user's
  // own private group (named after the user, with no other member), or a
  // path that is no folder is refused, and so is a link in place of Logger or
  // the day folder. Then no file is made and no line is written anywhere, and
  // nothing reports it: give a folder of your own, mode 700 or 755.
  void setCustomLogDirectory(const std::optional<std::string>& folder);

 protected:
  std::string baseFolder() const override;

 private:
  std::optional<std::string> customLogDirectory_;
};

}  // namespace tarn

#pragma GCC visibility pop
