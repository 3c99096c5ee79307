#pragma once
// The address text of a network connection, "host" or "host:port", read one
// way wherever it is met: before the factory looks for a shared port and
// when the port opens.

#include <cstdint>
#include <optional>
#include <string>

namespace tarn {

struct NetworkAddress {
  std::string host;
  std::optional<int32_t> port;  // none: the record's own port number
};

// White space around the text is trimmed. The port after the first ":" is
// digits only, at most 65535 (no wrap). A text holding a NUL, or a port that
// is empty or has anything else in it or after it, names no address.
std::optional<NetworkAddress> parseNetworkAddress(const std::string& text);

}  // namespace tarn
