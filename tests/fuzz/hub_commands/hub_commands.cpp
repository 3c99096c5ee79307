// Fuzz target over the hub command set's response splitter and reply parsers:
// every byte is accounted for by the splitter, and every parser stays inside
// every payload it is handed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "KvlCommandYHV.h"

namespace {

using tarn::KvlBytes;
using Y = tarn::KvlCommandYHV;

// Runs each parser on the same bytes whatever command they answer, so a parser also meets payloads
// of the wrong kind and length. Return values are dropped except for the WLAN one: a refusal is as
// good as a success here, and what counts is that the call stays inside `d`.
void parseAll(std::span<const uint8_t> d) {
  // These scalars start without a value and are shared by many calls, so nothing here may read
  // them: a parser that refuses its input may have left them unset.
  uint8_t id, flow;
  int64_t a, b, c, e;
  bool f, g, h;
  std::string s, t;
  KvlBytes bytes;
  std::vector<tarn::KvlCustomDevice> list;
  tarn::KvlYhvLanConfiguration lan;
  std::optional<tarn::KvlYhvWlanSetting> wlan;
  Y::parseGetSerialCommConfigWithData(d, &id, &a, &b, &c, &e);
  Y::parseSetSerialCommConfigAddFlowControlWithData(d, &id, &f);
  Y::parseGetSerialCommConfigAddFlowControlWithData(d, &id, &a, &b, &c, &e, &flow, &f);
  Y::parseGetInterfaceUsageWithData(d, &f, &g, &h);
  Y::parseSetInterfaceUsageWithData(d);
  Y::parseGetBluetoothConnectionMode(d, &a);
  Y::parseGetBluetoothName(d, &s);
  Y::parseGetBluetoothPinCode(d, &s);
  Y::parseGetBluetoothCertificationStatus(d, &f);
  Y::parseGetBluetoothMacAddress(d, &s);
  Y::parseGetBluetoothAutoConnection(d, &f);
  Y::parseGetBluetoothSerialNumber(d, &s);
  Y::parseGetModelName(d, &s);
  Y::parseGetVersion(d, &s);
  Y::parseGetWebToolsVersion(d, &s);
  Y::parseGetWebAppsVersion(d, &s);
  // The setting is looked at only after the parser returned true, since `wlan` starts out empty.
  // An accepted one must hold exactly 574 bytes.
  if (Y::parseGetWlanConfiguration(d, &wlan) && wlan->data().size() != 574) std::abort();
  Y::parseSetWlanConfiguration(d, &f);
  Y::parseGetLanConfiguration(d, &lan);
  Y::parseSetLanConfigurationResult(d);
  Y::parseSetLanMacAddressResult(d);
  Y::parseGetCustomDeviceList(d, &a, &list);
  Y::parseAppendCustomDeviceResult(d, &a, &b);
  Y::parseDelCustomDeviceResult(d, &a, &b);
  Y::parseReInitCustomDeviceResult(d, &a, &b);
  Y::parseGetListDeviceID(d, &list);
  Y::parseFindMatchDeviceResult(d, &id, &s, &t);
  Y::parseFactoryResetResult(d);
  Y::parseGetFactoryBluetoothSerialNumber(d, &s);
  Y::parseGetFactoryBluetoothName(d, &s);
  Y::parseGetFactoryBluetoothPinCode(d, &s);
  Y::parseGetFactoryBluetoothCertificationStatus(d, &f);
  Y::parseGetFactoryBluetoothConnectMode(d, &a);
  Y::parseGetFactoryBluetoothAutoConnection(d, &f);
  Y::parseGetQylPublicKey(d, &bytes);
  Y::parseQylPublicKeyResult(d);
  Y::parseWaitForResponse(d, &id, &bytes);
  Y::parseDeviceWritingAlarm(d, &id, &a);
  Y::parseSystemAlarm(d, &a, &b);
  Y::parseGetTelnetEnable(d, &f);
  Y::parseGetSnmpEnable(d, &f);
  Y::parseGetSnmpCommunity(d, &s);
  Y::parseGetSnmpReadWriteCommunity(d, &s);
  Y::parseGetSNMPv3CommunityName(d, &s);
  Y::parseGetSNMPv3AuthPassword(d, &bytes);
  Y::parseGetSNMPv3PrivacyPassword(d, &bytes);
  Y::parseGetSNMPv3AuthProtocol(d, &a);
  Y::parseGetSNMPv3PrivacyProtocol(d, &a);
}

}  // namespace

// The raw input goes in first as one payload, so the parsers are reached even when it holds no
// well-formed frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each payload is copied to a buffer of its own size so a read past it is seen.
  parseAll(KvlBytes(data, data + size));
  KvlBytes remain;
  tarn::KvlHubResponses responses;
  Y::parsedResponseWithData(std::span<const uint8_t>(data, size), &remain, &responses);
  // Bytes the splitter did not put in a response must still be in `remain`, so the count starts
  // there.
  size_t accounted = remain.size();
  for (const auto& [key, list] : responses) {
    for (const auto& payload : list) {
      // Each payload stands for 6 more bytes of input: with 20 bytes in and one 5-byte payload
      // out, 11 are used and `remain` must hold 9.
      accounted += 6 + payload.size();
      parseAll(payload);
    }
  }
  // A lost or doubled byte breaks the sum. The map must have its four keys even when no response
  // was found, as with empty input.
  if (accounted != size || responses.size() != 4) std::abort();
  return 0;
}
