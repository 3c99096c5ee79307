// The printf-style formatter of XStringW and XStringA, with "%@".
//
// Numbers are rendered here with a cleaned conversion (flags, width,
// precision, the "h"/"hh" prefixes, the conversion letter) and the argument
// type the conversion letter names, so the C library's own ideas of "%ld",
// "%s" or "%n" never meet our arguments. A number's text is cut at 255
// characters.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "StringBuffer.h"

namespace tarn::core {

constexpr int32_t kNumberBufferChars = 255;

namespace detail {

inline bool isFlag(int c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isIntegerConversion(int c) { return c == 'd' || c == 'i' || c == 'u' || c == 'o' || c == 'x' || c == 'X'; }
inline bool isFloatConversion(int c) {
  return c == 'f' || c == 'F' || c == 'g' || c == 'G' || c == 'e' || c == 'E' || c == 'a' || c == 'A';
}

struct NumberArg {
  bool isDouble;
  int32_t i;
  double d;
};

inline int32_t clampToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Renders `piece` (from '%' to the conversion letter, as the caller wrote it)
// the way the C library would with one argument, into at most 255 chars.
// Literal text and "%%" inside the piece are kept; a second conversion that
// would need a second argument, and any conversion that is not a number
// ("%n", "%p", "%s", unknown letters), produce nothing.
template <typename C>
std::basic_string<C> renderNumber(const std::basic_string<C>& piece, const NumberArg& arg) {
  std::basic_string<C> out;
  bool consumed = false;
  size_t i = 0;
  const size_t n = piece.size();
  while (i < n && out.size() < static_cast<size_t>(kNumberBufferChars)) {
    const C c = piece[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t j = i + 1;
    std::string clean = "%";
    while (j < n && isFlag(piece[j])) clean.push_back(static_cast<char>(piece[j++]));
    long width = 0;
    bool hasWidth = false;
    while (j < n && isDigit(piece[j])) {
      hasWidth = true;
      width = width * 10 + (piece[j++] - '0');
      if (width > kNumberBufferChars) width = kNumberBufferChars;
    }
    if (hasWidth) clean += std::to_string(width);
    if (j < n && piece[j] == '.') {
      ++j;
      long precision = 0;
      while (j < n && isDigit(piece[j])) {
        precision = precision * 10 + (piece[j++] - '0');
        if (precision > kNumberBufferChars) precision = kNumberBufferChars;
      }
      clean += '.';
      clean += std::to_string(precision);
    }
    // Size prefixes: "h" and "hh" narrow the same way everywhere; the others
    // ("l", "ll", "L", "q", "j", "z", "t", "w", "I", "I32", "I64") would make
    // the C library read a wider argument than we hold, so they go.
    std::string size;
    while (j < n) {
      const C p = piece[j];
      if (p == 'h') {
        if (size.size() < 2) size.push_back('h');
        ++j;
      } else if (p == 'l' || p == 'L' || p == 'q' || p == 'j' || p == 'z' || p == 't' || p == 'w') {
        ++j;
      } else if (p == 'I') {
        ++j;
        if (j + 1 < n && ((piece[j] == '3' && piece[j + 1] == '2') || (piece[j] == '6' && piece[j + 1] == '4'))) j += 2;
      } else {
        break;
      }
    }
    if (j >= n) break;  // unfinished conversion: nothing more to render
    const C conv = piece[j];
    i = j + 1;
    if (conv == '%') {
      out.push_back('%');
      continue;
    }
    const bool integer = isIntegerConversion(conv);
    const bool floating = isFloatConversion(conv);
    if ((!integer && !floating) || consumed) continue;
    consumed = true;
    char buffer[kNumberBufferChars + 1];
    int written;
    if (integer) {
      clean += size;
      clean.push_back(static_cast<char>(conv));
      const int32_t v = arg.isDouble ? clampToInt32(arg.d) : arg.i;
      written = std::snprintf(buffer, sizeof buffer, clean.c_str(), v);
    } else {
      clean.push_back(static_cast<char>(conv));
      const double v = arg.isDouble ? arg.d : static_cast<double>(arg.i);
      written = std::snprintf(buffer, sizeof buffer, clean.c_str(), v);
    }
    if (written < 0) continue;
    for (const char* p = buffer; *p != 0; ++p) out.push_back(static_cast<C>(static_cast<unsigned char>(*p)));
  }
  if (out.size() > static_cast<size_t>(kNumberBufferChars)) out.resize(kNumberBufferChars);
  return out;
}

// Precision given in a "%s" conversion, or -1.
template <typename C>
int32_t textPrecision(const std::basic_string<C>& piece) {
  const size_t dot = piece.find(static_cast<C>('.'));
  if (dot == std::basic_string<C>::npos) return -1;
  int64_t precision = 0;
  for (size_t k = dot + 1; k < piece.size() && isDigit(piece[k]); ++k) {
    precision = precision * 10 + (piece[k] - '0');
    if (precision > INT32_MAX / 4) break;
  }
  return static_cast<int32_t>(precision);
}

}  // namespace detail

// Appends `format` with its arguments to `out`. C is the character type,
// S the string class that "%@" points to (GetText / GetByteLength access via
// the traits below), Out a StringBuffer<C>.
template <typename C, typename S>
void formatAppend(StringBuffer<C>& out, const C* format, va_list args) {
  if (format == nullptr) return;
  constexpr int32_t unit = static_cast<int32_t>(sizeof(C));
  std::basic_string<C> piece;
  bool pending = false;
  const C* run = nullptr;  // start of pending literal text
  const C* p = format;
  auto flushRun = [&](const C* end) {
    if (run != nullptr && end > run) out.append(run, static_cast<int32_t>((end - run) * unit));
    run = nullptr;
  };
  for (; *p != 0; ++p) {
    const C ch = *p;
    if (!pending) {
      if (ch != '%') {
        if (run == nullptr) run = p;
        continue;
      }
      flushRun(p);
      pending = true;
      piece.assign(1, ch);
      continue;
    }
    piece.push_back(ch);
    switch (ch) {
      case '@': {
        const S* other = va_arg(args, const S*);
        if (other != nullptr) {
          const C* t = other->GetText();
          const int32_t chars = boundedLength(t, other->GetLength());  // characters
          out.append(t, chars * unit);
        }
        break;
      }
      case 'c':
      case 'C': {
        const C c = static_cast<C>(va_arg(args, int));
        out.append(&c, unit);
        break;
      }
      case 's':
      case 'S': {
        const C* t = va_arg(args, const C*);
        if (t != nullptr) {
          const int32_t precision = detail::textPrecision(piece);
          // With a precision, never look further than that many characters.
          const int32_t chars = precision >= 0 ? boundedLength(t, precision) : textLength(t);
          out.append(t, chars * unit);
        }
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        const detail::NumberArg arg{false, static_cast<int32_t>(va_arg(args, int)), 0.0};
        const auto text = detail::renderNumber(piece, arg);
        out.append(text.data(), static_cast<int32_t>(text.size()) * unit);
        break;
      }
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        const detail::NumberArg arg{true, 0, va_arg(args, double)};
        const auto text = detail::renderNumber(piece, arg);
        out.append(text.data(), static_cast<int32_t>(text.size()) * unit);
        break;
      }
      default: continue;  // still pending
    }
    pending = false;
    piece.clear();
  }
  if (!pending) flushRun(p);
}

}  // namespace tarn::core
