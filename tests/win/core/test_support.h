// Helpers shared by the core tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/core/Wipe.h"
#include "tarn/core/XStringW.h"
#include "tarn/platform/unicode.h"

// Readable form of a UTF-16 text in failure messages.
inline std::string u8(const std::u16string& text) { return tarn::platform::utf16ToUtf8(text); }

// The units an XStringW holds, to compare with a literal.
inline std::u16string str(const XStringW& s) { return std::u16string(s.GetText(), static_cast<size_t>(s.GetLength())); }

// Records every wipe while alive: where, how many bytes, and whether they
// were all zero when the hook saw them.
class WipeRecorder {
 public:
  struct Wipe {
    const void* data;
    size_t size;
    bool zeroed;
  };
  WipeRecorder() { setWipeHook(&WipeRecorder::record, this); }
  ~WipeRecorder() { setWipeHook(nullptr, nullptr); }
  WipeRecorder(const WipeRecorder&) = delete;
  WipeRecorder& operator=(const WipeRecorder&) = delete;

  // The wipe of the block starting at `data`, or nullptr.
  const Wipe* find(const void* data) const {
    for (const Wipe& w : wipes_) {
      if (w.data == data) return &w;
    }
    return nullptr;
  }

 private:
  static void record(const void* data, size_t size, void* ctx) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool zeroed = true;
    for (size_t i = 0; i < size; ++i) zeroed = zeroed && bytes[i] == 0;
    static_cast<WipeRecorder*>(ctx)->wipes_.push_back({data, size, zeroed});
  }
  std::vector<Wipe> wipes_;
};
