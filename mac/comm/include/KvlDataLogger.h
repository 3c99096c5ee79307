#pragma once
// The logger of the command builders: text lines and sweeps on one queue,
// raw dumps on a second; always under the documents folder.

#include "KvlLoggerBase.h"

#pragma GCC visibility push(default)

namespace tarn {

class KvlDataLogger : public KvlLoggerBase {
 public:
  static KvlDataLogger& shared();
  KvlDataLogger();
  ~KvlDataLogger() override;
};

}  // namespace tarn

#pragma GCC visibility pop
