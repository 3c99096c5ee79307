#pragma once
// Strict conversion of UTF-16 units, one at a time or a whole text, into a
// platform string encoding selected by the encoding numbers applications
// pass on macOS.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tarn::platform {

// Platform encoding numbers (NSStringEncoding values).
inline constexpr uint64_t kEncodingUTF8 = 4;
inline constexpr uint64_t kEncodingShiftJIS = 8;
inline constexpr uint64_t kEncodingUTF16BE = 0x90000100;
inline constexpr uint64_t kEncodingUTF32BE = 0x98000100;
inline constexpr uint64_t kEncodingEUCKR = 0x80000940;
inline constexpr uint64_t kEncodingBig5 = 0x80000A03;
inline constexpr uint64_t kEncodingGB18030 = 0x80000632;

enum class UnitConversion {
  Converted,  // the unit's bytes were appended
  Refused,    // the encoding has no bytes for the unit; nothing appended
};

// One converter for one encoding; converts a unit at a time with no lossy
// fallback. Not shareable between threads; make one per encoding run.
class StringEncoder {
 public:
  // Null when the number names no encoding we support.
  static std::unique_ptr<StringEncoder> open(uint64_t encoding);

  ~StringEncoder();
  StringEncoder(const StringEncoder&) = delete;
  StringEncoder& operator=(const StringEncoder&) = delete;

  UnitConversion convertUnit(char16_t unit, std::vector<uint8_t>& out);
  // A whole text at once, so a surrogate pair converts as one character.
  // Refused when any part cannot be converted; nothing is appended then.
  UnitConversion convertText(std::u16string_view text, std::vector<uint8_t>& out);

 private:
  explicit StringEncoder(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace tarn::platform
