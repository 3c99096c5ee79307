// Letter case and character classes of ASCII alone. Model names, device
// names, settings keys and host names are compared with these, never with
// the C library's locale-dependent functions: under a Turkish locale
// toupper('i') is not 'I', and in single-byte locales tolower('I') and
// isalnum() reach beyond ASCII.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tarn::platform {

template <class Char>
constexpr Char asciiLower(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? Char(c - Char('A') + Char('a')) : c;
}

template <class Char>
constexpr Char asciiUpper(Char c) {
  return (c >= Char('a') && c <= Char('z')) ? Char(c - Char('a') + Char('A')) : c;
}

template <class Char>
constexpr bool asciiIsDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

template <class Char>
constexpr bool asciiIsAlnum(Char c) {
  return asciiIsDigit(c) || (asciiLower(c) >= Char('a') && asciiLower(c) <= Char('z'));
}

template <class Char>
constexpr bool asciiIsHexDigit(Char c) {
  return asciiIsDigit(c) || (asciiLower(c) >= Char('a') && asciiLower(c) <= Char('f'));
}

// Blank, tab, line feed, vertical tab, form feed and carriage return.
template <class Char>
constexpr bool asciiIsSpace(Char c) {
  return c == Char(' ') || (c >= Char('\t') && c <= Char('\r'));
}

inline std::string asciiLowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), asciiLower<char>);
  return text;
}

inline std::string asciiUppered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), asciiUpper<char>);
  return text;
}

template <class Char>
constexpr bool asciiEqualIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) { return asciiLower(x) == asciiLower(y); });
}

inline bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  return asciiEqualIgnoringCase<char>(a, b);
}

template <class Char>
bool asciiContainsIgnoringCase(std::basic_string_view<Char> text, std::basic_string_view<Char> part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](Char x, Char y) { return asciiLower(x) == asciiLower(y); }) != text.end();
}

inline bool asciiContainsIgnoringCase(std::string_view text, std::string_view part) {
  return asciiContainsIgnoringCase<char>(text, part);
}

}  // namespace tarn::platform
