/*
 * Holds UTF-16 text in a growing buffer, with slicing, trimming, searching, formatting and
 * conversion to ANSI bytes. Changes to the text mostly run through a StringBuffer laid over the
 * string's own fields, and the slicing methods return new strings. The last ANSI conversion is
 * cached in the object and has to be dropped whenever the text changes.
 */
#include "tarn/core/XStringW.h"

#include <cstring>
#include <new>

#include "Formatter.h"
#include "tarn/platform/ansi.h"

using tarn::core::boundedLength;
using tarn::core::emptyText;
using tarn::core::StringBuffer;
using tarn::core::textLength;

namespace {

// Bytes per UTF-16 unit. length_ counts bytes and GetLength counts units, so lengths are
// multiplied by this on the way to the buffer.
constexpr int32_t kUnit = 2;

StringBuffer<char16_t> bufferOf(char16_t*& text, int32_t& length, int32_t& capacity) {
  return StringBuffer<char16_t>{text, length, capacity};
}

// Tab to carriage return, and the space. Other Unicode blanks such as U+00A0 are not trimmed.
bool isWhiteSpace(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

XStringW fromUnits(const char16_t* text, int32_t count) {
  XStringW s;
  s.Append(text, count * kUnit);
  return s;
}

}  // namespace

XStringW::XStringW() noexcept
    : text_(emptyText<char16_t>()), length_(0), capacity_(0), conversion_(nullptr), conversionSize_(0) {}

XStringW::XStringW(const char16_t* text) : XStringW() { AppendText(text); }

XStringW::XStringW(const std::u16string& text) : XStringW() {
  Append(text.data(), boundedLength(text.data(), static_cast<int32_t>(text.size())) * kUnit);
}

XStringW::XStringW(int32_t reserveChars) : XStringW() { Init(reserveChars); }

// Takes length_ bytes as they are, so zero units inside the text are kept, whereas += stops at the
// first one.
XStringW::XStringW(const XStringW& other) : XStringW() { Append(other.text_, other.length_); }

XStringW::XStringW(XStringW&& other) noexcept
    : text_(other.text_),
      length_(other.length_),
      capacity_(other.capacity_),
      conversion_(other.conversion_),
      conversionSize_(other.conversionSize_) {
  // The source goes back to the shared empty text, so its destructor does not release the buffer
  // taken over here.
  other.text_ = emptyText<char16_t>();
  other.length_ = other.capacity_ = 0;
  other.conversion_ = nullptr;
  other.conversionSize_ = 0;
}

XStringW::~XStringW() { Release(); }

void XStringW::Init(int32_t chars) {
  ReleaseConversion();
  // Above 536870911 units the request falls back to 0. The largest byte count is thus 1073741822,
  // which can still be doubled without overflow.
  if (chars > INT32_MAX / (2 * kUnit)) chars = 0;
  if (!bufferOf(text_, length_, capacity_).init(chars * kUnit)) throw std::bad_alloc();
}

void XStringW::Release() noexcept {
  bufferOf(text_, length_, capacity_).release();
  ReleaseConversion();
}

void XStringW::Empty() { Release(); }

void XStringW::ReleaseConversion() noexcept {
  // conversionSize_ already includes the terminator here, unlike in XStringA.
  tarn::core::wipeAndFree(conversion_, static_cast<size_t>(conversionSize_));
  conversion_ = nullptr;
  conversionSize_ = 0;
}

void XStringW::AppendText(const char16_t* text) {
  if (text != nullptr) Append(text, textLength(text) * kUnit);
}

XStringW& XStringW::operator=(const char16_t* text) {
  ReleaseConversion();
  bufferOf(text_, length_, capacity_).assign(text, textLength(text) * kUnit);
  return *this;
}

XStringW& XStringW::operator=(const XStringW& other) {
  if (this == &other) return *this;
  ReleaseConversion();
  // length_ is already in bytes, so it is not multiplied by kUnit.
  bufferOf(text_, length_, capacity_).assign(other.text_, other.length_);
  return *this;
}

XStringW& XStringW::operator=(XStringW&& other) noexcept {
  if (this == &other) return *this;
  // After this the string is empty, and the swaps hand that empty state to the source.
  Release();
  std::swap(text_, other.text_);
  std::swap(length_, other.length_);
  std::swap(capacity_, other.capacity_);
  std::swap(conversion_, other.conversion_);
  std::swap(conversionSize_, other.conversionSize_);
  return *this;
}

XStringW& XStringW::operator=(const std::u16string& text) {
  ReleaseConversion();
  bufferOf(text_, length_, capacity_)
      .assign(text.data(), boundedLength(text.data(), static_cast<int32_t>(text.size())) * kUnit);
  return *this;
}

XStringW& XStringW::operator+=(const char16_t* text) {
  AppendText(text);
  return *this;
}

XStringW& XStringW::operator+=(const XStringW& other) {
  // Measures up to the first zero unit, so anything behind an embedded zero is not appended.
  Append(other.text_, boundedLength(other.text_, other.GetLength()) * kUnit);
  return *this;
}

XStringW& XStringW::operator+=(const std::u16string& text) {
  Append(text.data(), boundedLength(text.data(), static_cast<int32_t>(text.size())) * kUnit);
  return *this;
}

void XStringW::Append(const void* data, int32_t byteCount) {
  if (data == nullptr || byteCount <= 0) return;
  ReleaseConversion();
  bufferOf(text_, length_, capacity_).append(data, byteCount);
}

void XStringW::Grow(int32_t byteCount) { bufferOf(text_, length_, capacity_).grow(byteCount); }

void XStringW::Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void XStringW::FormatV(const char16_t* format, va_list args) {
  // The old text is gone before the arguments are read, so none of them may point into this
  // string.
  Empty();
  AppendFormatV(format, args);
}

void XStringW::AppendFormat(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(format, args);
  va_end(args);
}

void XStringW::AppendFormatV(const char16_t* format, va_list args) {
  // The text is about to change, which would leave the cached conversion out of date.
  ReleaseConversion();
  auto buffer = bufferOf(text_, length_, capacity_);
  tarn::core::formatAppend<char16_t, XStringW>(buffer, format, args);
}

XStringW XStringW::Left(int32_t count) const {
  if (count <= 0 || length_ == 0) return XStringW();
  return fromUnits(text_, count < GetLength() ? count : GetLength());
}

// A count of 0 means the rest of the text: on "abcdef", Mid(2, 0) gives "cdef" and Mid(4, 5) gives
// "ef". A negative count or a start outside the text gives an empty string.
XStringW XStringW::Mid(int32_t start, int32_t count) const {
  const int32_t chars = GetLength();
  if (count < 0 || start < 0 || chars == 0 || start >= chars) return XStringW();
  int32_t take = chars - start;
  if (count != 0 && count < take) take = count;
  return fromUnits(text_ + start, take);
}

XStringW XStringW::Right(int32_t count) const {
  const int32_t chars = GetLength();
  if (count <= 0 || chars == 0) return XStringW();
  if (count >= chars) return Copy();
  return fromUnits(text_ + (chars - count), count);
}

// The end is exclusive: SubString(1, 3) of "abcdef" is "bc". An end of -1 or past the text means
// up to its end; other negative values give an empty string.
XStringW XStringW::SubString(int32_t start, int32_t end) const {
  const int32_t chars = GetLength();
  if (chars == 0 || start < 0 || start >= chars) return XStringW();
  if (end == -1 || end > chars) end = chars;
  if (end <= start) return XStringW();
  return fromUnits(text_ + start, end - start);
}

XStringW XStringW::Copy() const { return XStringW(*this); }

// Trims in place: each trailing blank is overwritten with zero, so the text stays terminated at
// its new end.
XStringW& XStringW::TrimRight() {
  int32_t chars = GetLength();
  while (chars > 0 && isWhiteSpace(text_[chars - 1])) text_[--chars] = 0;
  // The cached conversion is only dropped when something was really trimmed.
  if (chars != GetLength()) {
    ReleaseConversion();
    length_ = chars * kUnit;
  }
  return *this;
}

XStringW& XStringW::TrimLeft() {
  const int32_t chars = GetLength();
  int32_t lead = 0;
  while (lead < chars && text_[lead] != 0 && isWhiteSpace(text_[lead])) ++lead;
  if (lead == 0) return *this;
  ReleaseConversion();
  const int32_t rest = chars - lead;
  // Source and target may overlap, which memcpy does not allow.
  std::memmove(text_, text_ + lead, static_cast<size_t>(rest) * kUnit);
  // Clears the units left over at the end. For two blanks and "ab", lead and rest are both 2, so
  // units 2 and 3 become zero.
  std::memset(text_ + rest, 0, static_cast<size_t>(lead) * kUnit);
  length_ = rest * kUnit;
  return *this;
}

// Returns the position in units, or -1. Searching "a.exe" for ".exe" from 0 gives 1. The
// comparison is case-sensitive.
int32_t XStringW::Find(const char16_t* text, int32_t start) const {
  const int32_t chars = GetLength();
  if (text == nullptr || chars == 0 || start < 0 || start >= chars) return -1;
  const int32_t textChars = textLength(text);
  for (int32_t p = start; p < chars; ++p) {
    if (text_[p] != text[0]) continue;
    // The remaining text is too short, and it only gets shorter for later positions, so the search
    // can stop.
    if (p + textChars > chars) return -1;
    // Unit 0 has already matched above.
    int32_t k = 1;
    while (k < textChars && text_[p + k] == text[k]) ++k;
    if (k >= textChars) return p;
  }
  return -1;
}

// The result belongs to this string and ends with the next conversion, change of the text or
// destruction. Null means that the conversion or the allocation failed; an empty string gives an
// allocated empty text.
const char* XStringW::ToMultiByte() {
  ReleaseConversion();
  const int32_t chars = GetLength();
  const size_t size = tarn::platform::utf16ToAnsi(text_, static_cast<size_t>(chars), nullptr, 0);
  if (chars > 0 && size == 0) return nullptr;
  auto* out = static_cast<char*>(tarn::core::allocZeroed(size + 1));
  if (out == nullptr) return nullptr;
  tarn::platform::utf16ToAnsi(text_, static_cast<size_t>(chars), out, size);
  conversion_ = out;
  // Counts the terminator, since ReleaseConversion wipes and frees exactly this many bytes.
  conversionSize_ = static_cast<int32_t>(size + 1);
  return conversion_;
}

bool XStringW::IsHexString() const {
  const int32_t chars = GetLength();
  int32_t nonBlank = 0;
  for (int32_t i = 0; i < chars; ++i) {
    const char16_t c = text_[i];
    if (c == u' ') continue;
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    if (!hex) return false;
    ++nonBlank;
  }
  // Blanks may stand anywhere, even inside a pair: "0A FF" and "A B" pass, "ABC" fails for its odd
  // count. An empty or blank text is not a hex string.
  return nonBlank > 0 && nonBlank % 2 == 0;
}

// A string operand contributes its text up to its first zero unit.
XStringW operator+(const XStringW& left, const char16_t* right) {
  XStringW result;
  result += left;
  result += right;
  return result;
}

XStringW operator+(const XStringW& left, const XStringW& right) {
  XStringW result;
  result += left;
  result += right;
  return result;
}

XStringW operator+(const char16_t* left, const XStringW& right) {
  XStringW result(left);
  result += right;
  return result;
}

// Returns the length in units without the terminator. On 0, which covers empty text and failed
// memory, nothing is written to out. The copy is the caller's, to be ended with releaseText.
int32_t duplicateText(const char16_t* text, char16_t** out) {
  const int32_t chars = textLength(text);
  if (chars == 0 || out == nullptr) return 0;
  auto* copy = static_cast<char16_t*>(tarn::core::allocZeroed((static_cast<size_t>(chars) + 1) * kUnit));
  if (copy == nullptr) return 0;
  std::memcpy(copy, text, static_cast<size_t>(chars) * kUnit);
  *out = copy;
  return chars;
}

void releaseText(char16_t** text) noexcept {
  if (text == nullptr || *text == nullptr) return;
  // The size is worked out again from the terminator, so this suits buffers made by duplicateText
  // whose text has not been shortened since.
  tarn::core::wipeAndFree(*text, (static_cast<size_t>(textLength(*text)) + 1) * kUnit);
  *text = nullptr;
}
