// 8-bit twin of XStringW: byte-counted, exact growth, wiped releases, and the
// same formatter over bytes ("%@" takes a const XStringA*, "%s" an 8-bit text,
// "%c" appends the low 8 bits). Conversions use the system ANSI code page.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class XStringA {
 public:
  XStringA() noexcept;
  XStringA(const char* text);  // null gives an empty string
  XStringA(const XStringA& other);
  XStringA(XStringA&& other) noexcept;
  virtual ~XStringA();

  XStringA& operator=(const char* text);
  XStringA& operator=(const XStringA& other);
  XStringA& operator=(XStringA&& other) noexcept;
  XStringA& operator+=(const char* text);
  // Converts the UTF-16 text to the ANSI code page and appends it up to its
  // first zero byte.
  XStringA& operator+=(const std::u16string& text);

  const char* GetText() const noexcept { return text_; }  // never null
  int32_t GetLength() const noexcept { return length_; }
  int32_t GetCapacity() const noexcept { return capacity_; }
  bool IsEmpty() const noexcept { return length_ == 0; }

  void Append(const void* data, int32_t byteCount);
  void Grow(int32_t byteCount);

  void Format(const char* format, ...);
  void FormatV(const char* format, va_list args);

  // The text converted to UTF-16, owned by this string until the next call, a
  // change of the text or destruction; null on failure.
  const char16_t* ToWideChar();

 private:
  void Init(int32_t bytes);
  void Release() noexcept;
  void Empty();
  void ReleaseConversion() noexcept;
  void AppendText(const char* text);

  char* text_;
  int32_t length_;
  int32_t capacity_;
  char16_t* conversion_;
  int32_t conversionSize_;  // UTF-16 units
};
