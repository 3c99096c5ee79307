// UTF-16 text class of the C-export family. Lengths and appends count BYTES,
// growth is exact, every released buffer is wiped, and the formatter knows
// "%@" (another XStringW, passed by pointer).
//
// Formatter arguments: %d %i %u %o %x %X take a 32-bit int whatever the size
// prefix ("%ld" included); %f %F %g %G a double; %c %C a character (low 16
// bits); %s %S a UTF-16 text (const char16_t*, null appends nothing; a
// precision bounds how many units are read); %@ a const XStringW*. Width,
// precision and flags apply to the numeric conversions; a number's text is
// cut at 255 characters.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

class XStringWList;

class XStringW {
 public:
  XStringW() noexcept;
  XStringW(const char16_t* text);                 // null gives an empty string
  explicit XStringW(const std::u16string& text);  // up to its first zero unit
  // Empty string with room for `reserveChars` characters.
  explicit XStringW(int32_t reserveChars);
  XStringW(const XStringW& other);
  XStringW(XStringW&& other) noexcept;
  virtual ~XStringW();

  XStringW& operator=(const char16_t* text);
  XStringW& operator=(const XStringW& other);
  XStringW& operator=(XStringW&& other) noexcept;
  XStringW& operator=(const std::u16string& text);  // up to its first zero unit
  XStringW& operator+=(const char16_t* text);
  XStringW& operator+=(const XStringW& other);       // up to its first zero unit
  XStringW& operator+=(const std::u16string& text);  // up to its first zero unit

  // Never null; always followed by a zero unit.
  const char16_t* GetText() const noexcept { return text_; }
  int32_t GetLength() const noexcept { return length_ / kCharSize; }  // characters
  int32_t GetByteLength() const noexcept { return length_; }
  int32_t GetCapacity() const noexcept { return capacity_; }  // bytes
  bool IsEmpty() const noexcept { return length_ == 0; }

  // Appends exactly `byteCount` bytes of UTF-16 data; <= 0 does nothing.
  void Append(const void* data, int32_t byteCount);
  // Room for `byteCount` more bytes; capacity becomes exactly length + n.
  void Grow(int32_t byteCount);

  void Format(const char16_t* format, ...);
  void FormatV(const char16_t* format, va_list args);
  void AppendFormat(const char16_t* format, ...);
  void AppendFormatV(const char16_t* format, va_list args);

  XStringW Left(int32_t count) const;
  XStringW Mid(int32_t start, int32_t count) const;  // count 0: to the end
  XStringW Right(int32_t count) const;
  XStringW SubString(int32_t start, int32_t end) const;  // end -1: to the end
  XStringW Copy() const;
  XStringW& TrimRight();
  XStringW& TrimLeft();
  // Index of the first occurrence at or after `start`, else -1.
  int32_t Find(const char16_t* text, int32_t start) const;
  // The text in the system ANSI code page, owned by this string until the next
  // call, a change of the text or destruction; null on failure.
  const char* ToMultiByte();
  bool IsHexString() const;
  // Pieces between any of the separator characters (empty pieces kept).
  std::unique_ptr<XStringWList> Split(const char16_t* separators) const;

 private:
  static constexpr int32_t kCharSize = 2;
  void Init(int32_t chars);
  void Release() noexcept;
  void Empty();
  void ReleaseConversion() noexcept;
  void AppendText(const char16_t* text);

  char16_t* text_;
  int32_t length_;    // bytes, terminator excluded
  int32_t capacity_;  // bytes, terminator excluded
  char* conversion_;
  int32_t conversionSize_;
};

XStringW operator+(const XStringW& left, const char16_t* right);
XStringW operator+(const XStringW& left, const XStringW& right);
XStringW operator+(const char16_t* left, const XStringW& right);

// Copies a non-empty text into a new zero-filled buffer of length + 1 units
// stored in *out (the caller releases it with releaseText); returns the length
// in characters. A null or empty text returns 0 and leaves *out untouched.
int32_t duplicateText(const char16_t* text, char16_t** out);
// Wipes and frees *text and sets it to null; nothing when it is null.
void releaseText(char16_t** text) noexcept;
