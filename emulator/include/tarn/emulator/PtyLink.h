// Serves a running emulator over a pseudo-terminal: the kit opens
// devicePath() as a serial line, and the bytes flow to and from the emulator
// as those of one more client.
#pragma once

#include <memory>
#include <string>

#include "tarn/emulator/Emulator.h"

namespace tarn::emu {

class PtyLink {
 public:
  // The emulator must be started; it must outlive the link.
  explicit PtyLink(const Emulator& emulator);
  ~PtyLink();  // stops and joins
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  const std::string& devicePath() const;  // the terminal's path (/dev/pts/N)

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::emu
