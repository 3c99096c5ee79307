// Contextual shaping of Arabic letters into the presentation forms that the
// printers' Arabic-script pages hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#pragma GCC visibility push(default)

namespace tarn {

class ArabicReshaper {
 public:
  // The first reshaper of the process builds the replacement map, once,
  // also when several threads create reshapers at the same time.
  ArabicReshaper();

  // Shaped text, never longer than the input.
  std::u16string reshapeWithText(std::u16string_view text) const;
  // Replaces the forms and signs the printer pages lack.
  std::u16string replaceNotSupportCharacterWithText(std::u16string_view text) const;

  static bool containsCharacterMapWithChar(char16_t unit);
  // The letter's row (letter, isolated, initial, medial, final; 0xFFFE when
  // the form does not exist), nullptr when the unit is not a shaped letter.
  static const char16_t* getCharRepWithChar(char16_t unit);
  // The lam-alef row (lam, alef, isolated, 0xFFFE, 0xFFFE, final), or nullptr.
  static const char16_t* getCombCharRep(char16_t lam, char16_t nextChar);
  static bool isTransparentWithChar(char16_t unit);

  const std::unordered_map<char16_t, char16_t>& notSupportCharacter() const { return *map_; }

 private:
  const std::unordered_map<char16_t, char16_t>* map_;
};

}  // namespace tarn

#pragma GCC visibility pop
