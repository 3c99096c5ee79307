/*
 * Builds the hub's read-mode command and decodes text replies. The three reply parsers share one
 * template that checks a fixed marker at the start and widens the bytes after it. Model acceptance
 * looks for any of a fixed set of markers inside the name, ignoring ASCII case.
 */
#include "CYhiveEmul.h"

#include <array>
#include <string_view>

#include "TarnHubFrame.h"
#include "tarn/platform/asciicase.h"

namespace {

constexpr uint8_t kModelMarker[] = {0x50, 0x00, 0x5F};
constexpr uint8_t kFirmwareMarker[] = {0x51, 0x00};
constexpr uint8_t kDeviceInfoMarker[] = {0x5F};

template <size_t N>
std::u16string parseAfterMarker(const uint8_t* reply, size_t count, const uint8_t (&marker)[N]) {
  // The minimum of 7 exceeds the longest marker (3 bytes), so the comparison stays inside the
  // reply and count - N cannot wrap.
  if (reply == nullptr || count < 7) return {};
  for (size_t i = 0; i < N; ++i)
    if (reply[i] != marker[i]) return {};
  std::u16string text;
  text.reserve(count - N);
  // With the one-byte marker, 5F 41 42 43 44 45 00 gives six units: "ABCDE" and the closing zero.
  for (size_t i = N; i < count; ++i) text.push_back(char16_t(reply[i]));
  return text;
}

bool containsIgnoringAsciiCase(const std::u16string& text, std::u16string_view marker) {
  return tarn::platform::asciiContainsIgnoringCase<char16_t>(text, marker);
}

}  // namespace

int32_t CYhiveEmul::AddReadMode(int32_t deviceId) {
  // Only the low byte of the id is sent: 258 would go out as 2.
  const uint8_t readMode[3] = {0x72, uint8_t(deviceId), 0x01};
  tarn::hub::appendFrame(command_, tarn::hubframe::kHubId, readMode, uint32_t(sizeof readMode));
  // The length of this frame alone, whatever command_ already held.
  return int32_t(tarn::hub::kHeaderSize + sizeof readMode);
}

std::u16string parseYhiveModelReply(const uint8_t* reply, size_t count) {
  return parseAfterMarker(reply, count, kModelMarker);
}

std::u16string parseYhiveFWReply(const uint8_t* reply, size_t count) {
  return parseAfterMarker(reply, count, kFirmwareMarker);
}

std::u16string parseDeviceInfoReply(const uint8_t* reply, size_t count) {
  return parseAfterMarker(reply, count, kDeviceInfoMarker);
}

bool isAcceptedYhiveModel(const std::u16string& modelName) {
  // The hub family, a further hub, and two receipt printers with a hub inside.
  static constexpr std::array<std::u16string_view, 4> kMarkers = {u"_YH100", u"_YH200", u"_TP80", u"_TP58"};
  for (const auto marker : kMarkers)
    if (containsIgnoringAsciiCase(modelName, marker)) return true;
  return false;
}
