/*
 * Builds the request bytes for the printer's queries and turns answer bytes into codes and text.
 * The functions share no changing state and do no port work: a caller sends the request, reads the
 * answer and passes its bytes back in here. The requests all end in CR LF.
 */
#include "tarn/labelprinter/LabelQueries.h"

#include <algorithm>
#include <array>

#include "tarn/platform/ansi.h"

namespace tarn::labelprinter {

namespace {

struct StatusBit {
  uint8_t byte;
  uint8_t mask;
  int32_t code;
};

// Bit 6 of the first byte outranks bit 7.
constexpr std::array<StatusBit, 9> kStatusOrder{{
    {0, 0x40, 2},
    {0, 0x80, 1},
    {0, 0x20, 4},
    {0, 0x10, 8},
    {0, 0x08, 16},
    {0, 0x04, 32},
    {1, 0x80, 64},
    {1, 0x40, 128},
    {1, 0x20, 256},
}};

}  // namespace

std::vector<uint8_t> infoRequest(char letter) { return {'^', 'P', 'I', uint8_t(letter), 0x0D, 0x0A}; }

std::vector<uint8_t> statusRequest() { return {'^', 'c', 'p', 0x0D, 0x0A}; }

// A kind outside 1 to 5 is sent with the digits 0,0; kind 4 gives ^PI3,2,0.
std::vector<uint8_t> statisticsRequest(int32_t kind) {
  static constexpr char kDigits[6][2] = {{'0', '0'}, {'0', '1'}, {'1', '0'}, {'1', '1'}, {'2', '0'}, {'2', '1'}};
  const auto& d = kDigits[kind >= 1 && kind <= 5 ? kind : 0];
  return {'^', 'P', 'I', '3', ',', uint8_t(d[0]), ',', uint8_t(d[1]), 0x0D, 0x0A};
}

// Only one code comes back, the first match in kStatusOrder: 0xC0 in byte0 gives 2, not 3.
int32_t statusCode(uint8_t byte0, uint8_t byte1) {
  const uint8_t bytes[2] = {byte0, byte1};
  for (const auto& bit : kStatusOrder)
    if (bytes[bit.byte] & bit.mask) return bit.code;
  return 0;
}

// Stops at the first NUL; null data gives an empty text.
std::u16string replyText(const uint8_t* data, size_t size) {
  size_t n = 0;
  while (data != nullptr && n < size && data[n] != 0) ++n;
  std::u16string text(n, u'\0');
  tarn::platform::ansiToUtf16(reinterpret_cast<const char*>(data), n, text.data(), n);
  return text;
}

std::u16string trimTrailingSpace(std::u16string text) {
  while (!text.empty()) {
    const char16_t c = text.back();
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != u'\v' && c != u'\f') break;
    text.pop_back();
  }
  return text;
}

// Counts down to 0, so 3 gives "3 2 1 0". Zero gives no value and a negative maximum an empty
// text, which keeps the two cases apart.
std::optional<std::u16string> speedsText(int32_t speedMax) {
  if (speedMax == 0) return std::nullopt;
  std::u16string text;
  if (speedMax < 0) return text;
  for (int32_t n = speedMax; n >= 1; --n) {
    const std::string digits = std::to_string(n);
    text.append(digits.begin(), digits.end());
    text += u' ';
  }
  text += u'0';
  return text;
}

}  // namespace tarn::labelprinter
