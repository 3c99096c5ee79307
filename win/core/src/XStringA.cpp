/*
 * Holds byte text in a growing buffer and converts it to and from UTF-16 through the platform's
 * ANSI routines. The buffer work is done by a StringBuffer laid over the string's own fields. The
 * last wide conversion is cached in the object and dropped when the text is assigned, appended to
 * or formatted anew.
 */
#include "tarn/core/XStringA.h"

#include <new>

#include "Formatter.h"
#include "tarn/platform/ansi.h"

using tarn::core::boundedLength;
using tarn::core::emptyText;
using tarn::core::StringBuffer;
using tarn::core::textLength;

namespace {

// The view works on the caller's fields themselves, so a temporary is enough: what it does to the
// text stays in the string.
StringBuffer<char> bufferOf(char*& text, int32_t& length, int32_t& capacity) {
  return StringBuffer<char>{text, length, capacity};
}

}  // namespace

XStringA::XStringA() noexcept
    : text_(emptyText<char>()), length_(0), capacity_(0), conversion_(nullptr), conversionSize_(0) {}

XStringA::XStringA(const char* text) : XStringA() { AppendText(text); }

// Copies the full stored length, so zero bytes inside the text survive; the cached conversion is
// not copied.
XStringA::XStringA(const XStringA& other) : XStringA() { Append(other.text_, other.length_); }

XStringA::XStringA(XStringA&& other) noexcept
    : text_(other.text_),
      length_(other.length_),
      capacity_(other.capacity_),
      conversion_(other.conversion_),
      conversionSize_(other.conversionSize_) {
  other.text_ = emptyText<char>();
  other.length_ = other.capacity_ = 0;
  other.conversion_ = nullptr;
  other.conversionSize_ = 0;
}

XStringA::~XStringA() { Release(); }

void XStringA::Init(int32_t bytes) {
  ReleaseConversion();
  if (!bufferOf(text_, length_, capacity_).init(bytes)) throw std::bad_alloc();
}

void XStringA::Release() noexcept {
  bufferOf(text_, length_, capacity_).release();
  ReleaseConversion();
}

void XStringA::Empty() { Release(); }

void XStringA::ReleaseConversion() noexcept {
  // conversionSize_ leaves out the terminator, hence the added unit.
  tarn::core::wipeAndFree(conversion_, static_cast<size_t>(conversionSize_ + 1) * sizeof(char16_t));
  conversion_ = nullptr;
  conversionSize_ = 0;
}

void XStringA::AppendText(const char* text) {
  if (text != nullptr) Append(text, textLength(text));
}

XStringA& XStringA::operator=(const char* text) {
  ReleaseConversion();
  bufferOf(text_, length_, capacity_).assign(text, textLength(text));
  return *this;
}

XStringA& XStringA::operator=(const XStringA& other) {
  if (this == &other) return *this;
  ReleaseConversion();
  bufferOf(text_, length_, capacity_).assign(other.text_, other.length_);
  return *this;
}

XStringA& XStringA::operator=(XStringA&& other) noexcept {
  if (this == &other) return *this;
  // Empties this string first, so that the swaps leave the source empty.
  Release();
  std::swap(text_, other.text_);
  std::swap(length_, other.length_);
  std::swap(capacity_, other.capacity_);
  std::swap(conversion_, other.conversion_);
  std::swap(conversionSize_, other.conversionSize_);
  return *this;
}

XStringA& XStringA::operator+=(const char* text) {
  AppendText(text);
  return *this;
}

XStringA& XStringA::operator+=(const std::u16string& text) {
  // Only the text up to the first zero unit is appended.
  const int32_t units = boundedLength(text.data(), static_cast<int32_t>(text.size()));
  if (units == 0) return *this;
  // The first call, without an output buffer, only measures; the second fills a buffer of that
  // size.
  const size_t size = tarn::platform::utf16ToAnsi(text.data(), static_cast<size_t>(units), nullptr, 0);
  auto* temp = static_cast<char*>(tarn::core::allocZeroed(size + 1));
  // When memory fails here the string stays as it was.
  if (temp == nullptr) return *this;
  tarn::platform::utf16ToAnsi(text.data(), static_cast<size_t>(units), temp, size);
  Append(temp, boundedLength(temp, static_cast<int32_t>(size)));
  tarn::core::wipeAndFree(temp, size + 1);
  return *this;
}

void XStringA::Append(const void* data, int32_t byteCount) {
  if (data == nullptr || byteCount <= 0) return;
  ReleaseConversion();
  bufferOf(text_, length_, capacity_).append(data, byteCount);
}

void XStringA::Grow(int32_t byteCount) { bufferOf(text_, length_, capacity_).grow(byteCount); }

void XStringA::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void XStringA::FormatV(const char* format, va_list args) {
  // The old text goes first, so no argument may point into this string.
  Empty();
  auto buffer = bufferOf(text_, length_, capacity_);
  tarn::core::formatAppend<char, XStringA>(buffer, format, args);
}

// The result belongs to this string. It ends with the next conversion, assignment, append or
// destruction, so callers must not free it or keep it longer.
const char16_t* XStringA::ToWideChar() {
  ReleaseConversion();
  const size_t units = tarn::platform::ansiToUtf16(text_, static_cast<size_t>(length_), nullptr, 0);
  // Null means the conversion failed. An empty string is no failure: it yields an allocated text
  // holding just the terminator.
  if (length_ > 0 && units == 0) return nullptr;
  auto* out = static_cast<char16_t*>(tarn::core::allocZeroed((units + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  tarn::platform::ansiToUtf16(text_, static_cast<size_t>(length_), out, units);
  conversion_ = out;
  conversionSize_ = static_cast<int32_t>(units);
  return conversion_;
}
