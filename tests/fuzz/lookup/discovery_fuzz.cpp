// Fuzz target over the discovery datagram readers: no input may make them
// read past the datagram, and what they return must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tarn/discovery/Datagrams.h"

using namespace tarn::discovery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView datagram(data, size);
  if (const auto reply = parseScannerReply(datagram)) {
    if (reply->data.size() > kSettingsBlockSize || reply->data.size() + reply->prefix.size() > size) std::abort();
    if (reply->kind != ReplyKind::Wired && reply->kind != ReplyKind::Wireless) std::abort();
  }
  if (const auto reply = parseDiscoveryReply(datagram)) {
    if (reply->macAddr.size() != 6 || reply->systemName.size() > kSystemNameSize) std::abort();
    readBigEndian16(reply->port);
    systemNameText(reply->systemName);
    macText(reply->macAddr);
  }
  isWiredSetupReply(datagram, {0x00, 0x1B, 0x5E, 0, 0, 1});
  isWirelessSetupReply(datagram);
  return 0;
}
