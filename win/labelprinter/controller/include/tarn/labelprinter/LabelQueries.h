// The label printer's query requests and the reading of their replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::labelprinter {

constexpr int32_t kQueryTimeoutMs = 1500;

// "^PI" letter CR LF: letter '0' asks for the model name, '2' the firmware.
std::vector<uint8_t> infoRequest(char letter);
// "^cp" CR LF: two status bytes.
std::vector<uint8_t> statusRequest();
// "^PI3,a,b" CR LF for statistics kinds 1..5; any other kind asks "^PI3,0,0".
std::vector<uint8_t> statisticsRequest(int32_t kind);

// The status code of the first two reply bytes: the first condition set, in
// the printer's order of importance, or 0 when none is.
int32_t statusCode(uint8_t byte0, uint8_t byte1);

// An answer's text is kept up to this many bytes; a longer line is still
// read to its end, so that its rest is no later answer.
constexpr size_t kMaxAnswer = 4096;

// The reply bytes up to the first zero byte, as text.
std::u16string replyText(const uint8_t* data, size_t size);

// The text without its trailing blanks, tabs and line ends.
std::u16string trimTrailingSpace(std::u16string text);

// The speeds a model supports, "n ... 1 0" for the catalogue's speed_max n:
// nothing for 0, the empty text when the catalogue gives none (negative).
std::optional<std::u16string> speedsText(int32_t speedMax);

}  // namespace tarn::labelprinter
