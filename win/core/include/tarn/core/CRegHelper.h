// Registry helper of the controller framework, over the per-user settings
// store of the platform layer. Stateless; every call opens and closes the
// store itself. Read failures are written as error entries of the general
// trace log; a damaged store is reported once in the controllers' log.
#pragma once

#include <cstdint>

#include "tarn/core/XStringW.h"
#include "tarn/platform/registry.h"

class CRegHelper {
 public:
  using Root = tarn::platform::RegistryRoot;

  // The value's type (tarn::platform::RegistryType), 0 when the key cannot
  // be opened or the value does not exist.
  static uint32_t GetValueType(Root root, const XStringW& keyPath, const XStringW& valueName);

  // The value's type, 0 when the key cannot be opened or the value does not
  // exist. By type: REG_SZ sets `text` (up to the first zero unit);
  // REG_MULTI_SZ sets `text` to its non-empty items, each followed by a line
  // feed; REG_DWORD and REG_QWORD set `text` ("%u") and `number` (the low 32
  // bits); REG_BINARY sets `size` to the value's size. Other outs stay as
  // they were.
  static uint32_t GetValue(Root root, const XStringW& keyPath, const XStringW& valueName, XStringW& text,
                           uint32_t& number, uint32_t& size);

  // Writes `text` as a REG_SZ value under the current user, every unit of
  // it (an inner or closing zero unit included, no terminator added);
  // creates the key when missing. True when written.
  static bool SetValue(const XStringW& keyPath, const XStringW& valueName, const XStringW& text);
};
