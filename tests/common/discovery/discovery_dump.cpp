// Reads datagrams as hex lines on stdin and prints what both readers make of
// each, one line per reader, for check_discovery_codec.py.
#include <cstdio>
#include <iostream>
#include <string>

#include "tarn/discovery/Datagrams.h"

namespace {

using namespace tarn::discovery;

// An empty field prints as "-" so that the line keeps its number of columns when split at spaces.
std::string hex(ByteView bytes) {
  if (bytes.empty()) return "-";
  std::string out;
  // Two hex digits and the closing NUL.
  char piece[3];
  for (uint8_t b : bytes) {
    std::snprintf(piece, sizeof piece, "%02x", b);
    out += piece;
  }
  return out;
}

template <size_t N>
std::string hex(const std::array<uint8_t, N>& a) {
  return hex(ByteView(a.data(), a.size()));
}

// Takes two digits at a time and ignores an odd one at the end: "abc" gives the single byte 0xAB.
// A pair that does not start as a hex number makes stoi throw, and main does not catch it, so the
// input must be plain hex.
Bytes unhex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main() {
  std::string line;
  // Each input line yields two output lines, S then D, even when it is empty or refused, so
  // results can be paired with their input by position.
  while (std::getline(std::cin, line)) {
    const Bytes d = unhex(line);
    if (const auto r = parseScannerReply(d)) {
      const SettingsBlock& f = r->fields;
      // The int casts matter because a uint8_t would be streamed as a character.
      std::cout << "S " << int(r->kind) << ' ' << int(r->form) << ' ' << r->prefix << ' ' << hex(r->data) << ' '
                << hex(f.macAddr) << ' ' << hex(f.ipAddr) << ' ' << hex(f.subnetmask) << ' ' << hex(f.gateway) << ' '
                << f.port << ' ' << int(f.baudrate) << ' ' << hex(f.firmwareVer) << ' ' << int(f.dhcp) << ' '
                << f.inactiveTime << ' ' << int(f.http) << ' ' << hex(f.mask) << ' ' << hex(f.systemName) << '\n';
    } else {
      std::cout << "S -\n";
    }
    if (const auto r = parseDiscoveryReply(d)) {
      std::cout << "D " << r->isWireless << ' ' << r->isIpv6;
      // The fields are told apart only by their position, so this order is part of the output
      // format.
      for (const Bytes* field :
           {&r->macAddr, &r->ipAddr, &r->subnetmask, &r->gateway, &r->port, &r->baudrate, &r->firmwareVer, &r->dhcp,
            &r->inactiveTime, &r->http, &r->mask, &r->systemName, &r->v6Scope, &r->v6Prefix}) {
        std::cout << ' ' << hex(*field);
      }
      std::cout << '\n';
    } else {
      std::cout << "D -\n";
    }
  }
  return 0;
}
