/*
 * Splits "host" or "host:port" text into an address, ignoring outer whitespace; nullopt means
 * malformed text.
 */
#include "internal/NetworkAddress.h"

#include "tarn/platform/asciicase.h"

namespace tarn {

std::optional<NetworkAddress> parseNetworkAddress(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  size_t begin = 0, end = text.size();
  while (begin < end && platform::asciiIsSpace(text[begin])) ++begin;
  while (end > begin && platform::asciiIsSpace(text[end - 1])) --end;
  NetworkAddress address;
  const size_t colon = text.find(':', begin);
  if (colon == std::string::npos || colon >= end) {
    address.host = text.substr(begin, end - begin);
    return address;
  }
  address.host = text.substr(begin, colon - begin);
  // "host:" is refused, while text without a colon keeps the default port.
  if (colon + 1 == end) return std::nullopt;
  int32_t port = 0;
  for (size_t i = colon + 1; i < end; ++i) {
    if (!platform::asciiIsDigit(text[i])) return std::nullopt;
    port = port * 10 + (text[i] - '0');
    // Checked after each digit, so a long number cannot overflow: "70000" fails at its fifth
    // digit.
    if (port > 65535) return std::nullopt;
  }
  address.port = port;
  return address;
}

}  // namespace tarn
