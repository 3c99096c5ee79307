// An emulated hub on loopback with the given device ids attached.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tarn/emulator/Emulator.h"

inline std::unique_ptr<tarn::emu::Emulator> startAttachedHub(std::vector<uint8_t> attached) {
  tarn::emu::Options options;
  options.attached = std::move(attached);
  auto hub = std::make_unique<tarn::emu::Emulator>(options);
  hub->start();
  return hub;
}
