#pragma once
// Base of every text object: turns a UTF-16 text into the bytes a device
// prints in one code page.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

// Entry b holds the code point the device shows for byte b, or the page's
// no-character marker (U+FEFF, U+FFFD or U+FFFE).
using KvlCodePageTable = std::array<int32_t, 256>;

// Encoding selector that sends a page through its code-page table; every other
// value names a platform string encoding. All 64 bits are compared.
inline constexpr uint64_t kKvlTableEncoding = 0xFFFFFFFFull;

// Byte written for a unit that a page cannot encode.
inline constexpr uint8_t kKvlReplacementByte = 0x3F;

using KvlEncodedText = std::optional<std::vector<uint8_t>>;

class KvlTableEncoder;

// Holds no state and throws nothing. Subclasses override only what differs:
// the table, the selector, or an encoding step of their own.
class KvlTextObject {
 public:
  KvlTextObject() = default;
  virtual ~KvlTextObject() = default;
  KvlTextObject(const KvlTextObject&) = delete;
  KvlTextObject& operator=(const KvlTextObject&) = delete;

  // Table route: one byte per unit, the first cell equal to it, else 0x3F;
  // absent when the page has no table. Conversion route: each unit converted
  // alone, 0x3F for a unit the encoding refuses.
  virtual KvlEncodedText encodeWithText(const std::u16string& text);
  // A new table on every call; the base has none.
  virtual std::optional<KvlCodePageTable> encodingTable();
  virtual uint64_t encodingValue();
  // The entry callers use; the base ignores the level.
  virtual KvlEncodedText encodeWithText(const std::u16string& text, uint8_t embeddingLevel);
  // encodeWithText(text, embeddingLevel) appended to out; false, out as it
  // was, when there are no bytes. Table pages write straight into out.
  virtual bool appendEncodedText(std::u16string_view text, uint8_t embeddingLevel, std::vector<uint8_t>& out);
  // The encoder of a page that encodes unit by unit through a constant
  // table, which can also end a text where the caller's next part begins;
  // null for every other page.
  virtual const KvlTableEncoder* tableEncoder();
};

// Appends one byte per unit of text by the first-match rule over table.
void kvlEncodeWithTable(const KvlCodePageTable& table, std::u16string_view text, std::vector<uint8_t>& out);

// appendEncodedText of a page that encodes through its own constant table,
// with what the table says about itself worked out once.
class KvlTableEncoder {
 public:
  explicit KvlTableEncoder(const KvlCodePageTable& table);
  bool append(KvlTextObject& page, std::u16string_view text, std::vector<uint8_t>& out) const;
  // The bytes of text up to the first unit first followed by second (or of
  // all of it) appended to out; returns the units encoded.
  size_t appendUpTo(std::u16string_view text, char16_t first, char16_t second, std::vector<uint8_t>& out) const;

 private:
  const KvlCodePageTable& table_;
  bool asciiLow_;
};

// Index of the first cell of table equal to unit, or -1.
int kvlFindInTable(const KvlCodePageTable& table, char16_t unit);

}  // namespace tarn

#pragma GCC visibility pop
