// Fuzz target over the card-reader answers (sentinel answer, plain and
// sentinel tracks, encrypted tracks, smart-card frames through the shared
// reader and each command's own) and the replies of the USB peripherals
// behind a printer: no read past the bytes, no output written on a refusal,
// and what comes back is no longer than what went in.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KvlCommandPOS.h"
#include "ScratchFolder.h"

using tarn::KvlBytes;
using tarn::KvlCommandPOS;
using Track = std::optional<std::string>;

namespace {

// abort() also fires in builds that define NDEBUG, where assert would vanish, and the fuzzer
// records it as a crash on the current input.
void check(bool condition) {
  if (!condition) std::abort();
}

// A private settings folder holding a card-data key, so encrypted tracks are
// deciphered.
const bool kKeyReady = [] {
  const std::string text = "key1 = 0123456789abcdef\nkey2 = 23456789abcdef01\nkey3 = 456789abcdef0123\n";
  // The part after config/ has to stay in step with the folder XDG_CONFIG_HOME is set to below; if
  // they part, the key file is no longer under that folder.
  const std::string path =
      writeScratchFile("config/tarn/carddata.conf", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ::chmod(path.c_str(), 0600);
  ::setenv("XDG_CONFIG_HOME", (scratchFolder() + "/config").c_str(), 1);
  // The constant exists for its initialiser's side effects. The key file and the environment
  // variable are in place before the first parser runs.
  return true;
}();

// Outputs start with marker values ("u", 0xEE, 0x77), so a place the parser left alone can be told
// from one it wrote.
void trackParsers(std::span<const uint8_t> input) {
  {
    KvlBytes rest{0xEE};
    Track t1 = "u", t2 = "u", t3 = "u";
    if (KvlCommandPOS::parseMsrCardData(input, &rest, &t1, &t2, &t3)) {
      // Success takes at least 8 bytes: from 10 bytes, at most 2 may remain. Adding to the left
      // side avoids an unsigned subtraction that would wrap on short input.
      check(rest.size() + 8 <= input.size());
    } else {
      check(t1 == "u" && t2 == "u" && t3 == "u");
      // This overload does write rest when it refuses: a non-empty input comes back whole, and
      // only an empty one leaves the marker.
      check(input.empty() ? rest == KvlBytes{0xEE} : rest == KvlBytes(input.begin(), input.end()));
    }
  }
  for (const bool encrypt : {false, true}) {
    KvlBytes rest{0xEE};
    Track t1 = "u", t2 = "u", t3 = "u";
    const bool ok =
        KvlCommandPOS::parseMsrCardData(input, &rest, encrypt, "%", "?", ";", "?", "<<", ">>", &t1, &t2, &t3);
    // Holds for success and refusal alike. The second half is for empty input, where an untouched
    // one-byte marker is longer than the input.
    check(rest.size() <= input.size() || rest == KvlBytes{0xEE});
    if (ok) check(t1 || t2 || t3);
    for (const Track* t : {&t1, &t2, &t3}) {
      if (*t && **t != "u") {
        // Track text must be 7-bit without NUL. The cast matters where char is signed, since 0x80
        // would otherwise compare as negative.
        for (char c : **t) check(static_cast<unsigned char>(c) < 0x80 && c != '\0');
      }
    }
  }
  {
    KvlBytes rest{0xEE};
    uint8_t track = 0;
    std::string start = "u", end = "u";
    if (KvlCommandPOS::parseSentinelCharacterResponse(input, &rest, &track, &start, &end)) {
      // Exact, so no byte is lost or counted twice: 12 bytes with one-character start and end
      // leave 5 in rest.
      check(rest.size() + 5 + start.size() + end.size() == input.size());
    } else {
      check(start == "u" && end == "u" && track == 0);
    }
  }
  {
    KvlBytes rest{0xEE}, response{0xEE};
    bool success = false;
    uint8_t status = 0x77;
    if (KvlCommandPOS::parseSmartCardCommon(input, &rest, &response, &success, &status)) {
      check(rest.size() + response.size() + 5 == input.size());
      // A frame can parse and still report failure: the return value speaks for the frame, success
      // for the status in it.
      check(success == (status == 0));
    } else {
      check(rest == KvlBytes{0xEE} && response == KvlBytes{0xEE} && status == 0x77);
    }
    uint8_t type = 0;
    rest = {0xEE};
    if (KvlCommandPOS::parseSmartCardType(input, &rest, &type)) {
      // The type is the character '0' to '2' (0x30 to 0x32), so the starting 0 can't pass for an
      // answer.
      check(type >= '0' && type <= '2' && rest.size() + 5 <= input.size());
    } else {
      check(rest == KvlBytes{0xEE} && type == 0);
    }
  }
}

// Each smart-card command's parser hands out what the shared frame reader
// finds: the same rest and success, the status only where it is a listed one
// (else 0), the reply data; a refusal writes nothing.
void smartCardCommands(std::span<const uint8_t> input) {
  KvlBytes rest, response;
  bool success = false;
  uint8_t status = 0;
  const bool ok = KvlCommandPOS::parseSmartCardCommon(input, &rest, &response, &success, &status);
  // The outputs are read after the call that wrote them.
  const auto same = [&](bool result, const KvlBytes& r, const bool& s, const uint8_t& st) {
    check(result == ok);
    if (ok) {
      check(r == rest && s == success && st == status);
    } else {
      check(r == KvlBytes{0xEE} && !s && st == 0x77);
    }
  };
  {
    KvlBytes r{0xEE};
    bool s = false;
    uint8_t st = 0x77;
    // Argument evaluation order is unspecified, so s and st may be bound before the parser runs.
    // Taken by value in the lambda, they could hold the old contents.
    same(KvlCommandPOS::parseSmartCardPowerDown(input, &r, &s, &st), r, s, st);
    // Back to the markers, or the first command's results would make a correct refusal of the
    // second look like a write.
    r = {0xEE}, s = false, st = 0x77;
    same(KvlCommandPOS::parseSmartCardOperatingMode(input, &r, &s, &st), r, s, st);
  }
  for (const auto parse : {&KvlCommandPOS::parseSmartCardPowerUp, &KvlCommandPOS::parseSmartCardSendCommand}) {
    KvlBytes r{0xEE}, data{0xEE};
    bool s = false;
    uint8_t st = 0x77;
    same(parse(input, &r, &s, &st, &data), r, s, st);
    check(data == (ok ? response : KvlBytes{0xEE}));
  }
  {
    KvlBytes r{0xEE};
    bool s = false;
    uint8_t st = 0x77, one = 0x66;
    same(KvlCommandPOS::parseSmartCardStatus(input, &r, &s, &st, &one), r, s, st);
    // The byte is handed out only when the reply data is exactly one byte long. With two bytes the
    // call still returns true and 0x66 stays.
    check(one == (ok && response.size() == 1 ? response[0] : 0x66));
  }
  // Every out place may be left out.
  check(KvlCommandPOS::parseSmartCardPowerDown(input, nullptr, nullptr, nullptr) == ok);
  check(KvlCommandPOS::parseSmartCardPowerUp(input, nullptr, nullptr, nullptr, nullptr) == ok);
  check(KvlCommandPOS::parseSmartCardStatus(input, nullptr, nullptr, nullptr, nullptr) == ok);
  check(KvlCommandPOS::parseSmartCardOperatingMode(input, nullptr, nullptr, nullptr) == ok);
  check(KvlCommandPOS::parseSmartCardSendCommand(input, nullptr, nullptr, nullptr, nullptr) == ok);
}

void forwardingParsers(std::span<const uint8_t> input) {
  uint8_t id = 0;
  KvlBytes received{0xEE};
  if (KvlCommandPOS::receiveDataFromUsbPeripheralDevice(input, &id, &received)) {
    // The length test has to come first: with 3 bytes of input, size() - 8 would wrap to a huge
    // number and let any length through.
    check(input.size() >= 8 && received.size() <= input.size() - 8);
  } else {
    // Relies on this being the first call to use id; later calls reuse the variable without
    // resetting it.
    check(id == 0 && received == KvlBytes{0xEE});
  }
  std::vector<int64_t> ids;
  if (KvlCommandPOS::parseSetPnPWithData(input, &ids)) check(ids.size() + 5 <= input.size() || ids.empty());
  // The starting values lie outside the ranges checked below, so a success that leaves one
  // unwritten aborts.
  int64_t baud = -1, dataBit = -1, stopBit = -1, parity = -1;
  uint8_t flow = 9;
  if (KvlCommandPOS::parseGetSerialCommConfigWithData(input, &id, &baud, &dataBit, &stopBit, &parity, &flow)) {
    check(baud >= 0 && baud <= 7 && dataBit >= 0 && dataBit <= 1 && stopBit >= 0 && stopBit <= 1);
    check(parity >= 0 && parity <= 2 && flow <= 1);
  } else {
    check(baud == -1 && flow == 9);
  }
  // type and result are shared with the three calls after the list, whose answers are dropped:
  // those run only to expose bad memory accesses.
  int64_t type = -1, result = -1;
  std::vector<tarn::KvlCustomDevice> list;
  if (KvlCommandPOS::parseGetCustomDeviceList(input, &type, &list)) check(type >= 0 && type <= 9);
  (void)KvlCommandPOS::parseAppendCustomDeviceResult(input, &type, &result);
  (void)KvlCommandPOS::parseDelCustomDeviceResult(input, &type, &result);
  (void)KvlCommandPOS::parseReInitCustomDeviceResult(input, &type, &result);
  std::string vid, pid, serial = "u";
  bool found = false;
  if (KvlCommandPOS::parseFindMatchDeviceResult(input, &id, &vid, &pid, &found)) {
    check(vid.size() == 4 && pid.size() == 4);
  }
  if (KvlCommandPOS::parseFindMatchUsbSnResult(input, &id, &serial)) check(serial.size() + 5 <= input.size());
  (void)KvlCommandPOS::parseSetSerialCommConfigWithData(input, &id, &found);
  (void)KvlCommandPOS::parseSetReceiveDataFromUsbPeriperalDeviceWithData(input, &id, &found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(kKeyReady);
  const std::span<const uint8_t> input(data, size);
  trackParsers(input);
  smartCardCommands(input);
  forwardingParsers(input);
  return 0;
}
