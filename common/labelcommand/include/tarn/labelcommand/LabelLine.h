// Rules of the label printer's command language that both label builders
// share: what a quoted field may hold, and the RFID lines' field orders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::labelcommand {

// A quoted field is sent as it is (an apostrophe is not escaped), but CR or
// LF would end the command line early and let the rest run as commands.
template <typename Unit>
bool breaksLine(std::basic_string_view<Unit> field) {
  for (Unit u : field) {
    if (u == Unit('\r') || u == Unit('\n')) return true;
  }
  return false;
}

// Tag data letters by data type 0..3 (ASCII, hex, EPC, user).
inline constexpr char kRfidDataTypeLetters[] = "AHEU";

// The password field of ">RFZ": old access, old kill, new access, new kill.
template <typename Unit>
std::basic_string<Unit> rfidPasswordField(std::basic_string_view<Unit> oldAccess, std::basic_string_view<Unit> oldKill,
                                          std::basic_string_view<Unit> newAccess,
                                          std::basic_string_view<Unit> newKill) {
  std::basic_string<Unit> field(oldAccess);
  for (std::basic_string_view<Unit> part : {oldKill, newAccess, newKill}) {
    field.push_back(Unit(','));
    field.append(part);
  }
  return field;
}

}  // namespace tarn::labelcommand
