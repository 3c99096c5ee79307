// Byte-to-character tables of the printer code pages that carry their own
// table (index: printer byte; value: the UTF-16 unit printed, or kNoChar).
#pragma once

#include <array>

namespace tarn::codepages {

using ByteTable = std::array<char16_t, 256>;
inline constexpr char16_t kNoChar = 0xFFFD;

extern const ByteTable kKatakanaTable;
extern const ByteTable kKhmerTable;
extern const ByteTable kTcvn3Table;
extern const ByteTable kTcvn3CapitalTable;
extern const ByteTable kThai11Table;
extern const ByteTable kThai14Table;
extern const ByteTable kThai16Table;  // Thai16 and Thai18 share it
extern const ByteTable kThai42Table;
extern const ByteTable kVisciiTable;
extern const ByteTable kCp928Table;
extern const ByteTable kCp912Table;
extern const ByteTable kArabicTable;
extern const ByteTable kFarsiTable;

}  // namespace tarn::codepages
