// Base of the device command languages (the hub's and the label printer's
// graphics blocks): one command buffer, wiped on release.
#pragma once

#include "tarn/core/CKVLQueue.h"

class CKVLDeviceLanguage {
 public:
  CKVLDeviceLanguage() = default;
  virtual ~CKVLDeviceLanguage() = default;
  CKVLDeviceLanguage(const CKVLDeviceLanguage&) = delete;
  CKVLDeviceLanguage& operator=(const CKVLDeviceLanguage&) = delete;

  CKVLData& command() { return command_; }
  const CKVLData& command() const { return command_; }

 protected:
  CKVLData command_;
};
