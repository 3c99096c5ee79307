// A 40-line shop receipt as the application would print it, one text a
// line, with in-text sequences (centring, double size, bold, underline).
#pragma once

#include <string>
#include <vector>

namespace tarn::bench {

// Builds the same lines on each call: a heading, 28 item rows cycling through eight names, then
// totals and a footer. Text ends in a newline, which closing style sequences may follow.
inline std::vector<std::u16string> receiptLines() {
  const std::u16string E = u"\x1b|";
  std::vector<std::u16string> lines{
      E + u"cA" + E + u"2C" + u"KAVELOR CAFE\n", E + u"N" + E + u"cA" + u"12 Harbour Street, Tarn\n",
      E + u"cA" + u"Till 3   15/12/2026 09:41\n", E + u"lA" + u"------------------------------------------\n"};
  const char16_t* items[] = {u"Flat white", u"Croissant", u"Orange juice", u"Bagel, cream cheese",
                             u"Muffin",     u"Tea",       u"Porridge",     u"Water 0.5 l"};
  for (int i = 0; i < 28; ++i) {
    std::u16string line = items[i % 8];
    // The names are all shorter than 30, so this pads and never cuts; a row is 40 characters
    // before its newline.
    line.resize(30, u' ');
    line += u"  " + std::u16string(1, char16_t(u'1' + i % 3)) + u" x 3.50\n";
    // Wrapped after padding, so the sequences take none of the 30 columns; this picks i = 3, 10,
    // 17 and 24.
    if (i % 7 == 3) line = E + u"bC" + line + E + u"!bC";
    lines.push_back(line);
  }
  lines.push_back(u"------------------------------------------\n");
  lines.push_back(E + u"bC" + E + u"2C" + u"TOTAL                 EUR 98.00\n" + E + u"N");
  lines.push_back(u"Card                           EUR 98.00\n");
  lines.push_back(u"VAT 10 %                        EUR 8.91\n");
  lines.push_back(E + u"cA" + u"Thank you for your visit!\n");
  for (int i = 0; i < 3; ++i) lines.push_back(u"\n");
  lines.push_back(E + u"uC" + u"Keep this receipt" + E + u"!uC\n");
  return lines;
}

}  // namespace tarn::bench
