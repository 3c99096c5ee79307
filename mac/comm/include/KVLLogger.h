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
  // When set, replaces the documents folder as the base folder.
  void setCustomLogDirectory(const std::optional<std::string>& folder);

 protected:
  std::string baseFolder() const override;

 private:
  std::optional<std::string> customLogDirectory_;
};

}  // namespace tarn

#pragma GCC visibility pop
