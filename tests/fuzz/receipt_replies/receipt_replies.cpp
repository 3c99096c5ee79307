// Fuzz target over the receipt builder's four reply parsers: no input may
// make them read past the bytes, write an out place when they refuse, or hand
// back anything but the input with the reply cut out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "KvlCommandPOS.h"

using tarn::KvlBytes;
using tarn::KvlCommandPOS;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// rest must be input with one run of `removed` bytes taken out.
void checkCut(std::span<const uint8_t> input, const KvlBytes& rest, size_t removed) {
  check(rest.size() + removed == input.size());
  size_t head = 0;
  while (head < rest.size() && rest[head] == input[head]) ++head;
  for (size_t i = head; i < rest.size(); ++i) check(rest[i] == input[i + removed]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  {
    KvlBytes rest{0xEE};
    std::string text = "\x01";
    if (KvlCommandPOS::parsePrinterInformationResult(input, &rest, &text)) {
      checkCut(input, rest, text.size() + 2);
      for (char c : text) check(static_cast<unsigned char>(c) <= 0x7F);
    } else {
      check(rest == KvlBytes{0xEE} && text == "\x01");
    }
  }
  {
    KvlBytes rest{0xEE};
    int64_t type = INT64_MIN;
    if (KvlCommandPOS::parsePrinterInterfaceTypeResult(input, &rest, &type)) {
      check(type >= INT32_MIN && type <= INT32_MAX);
      if (size == 1 && data[0] == 0) {
        check(type == 0 && rest == KvlBytes{0x00});
      } else {
        check(size - rest.size() >= 6);
        checkCut(input, rest, size - rest.size());
      }
    } else {
      check(rest == KvlBytes{0xEE} && type == INT64_MIN);
    }
  }
  {
    KvlBytes rest{0xEE};
    int64_t state = -1;
    if (KvlCommandPOS::parsePrinterBatteryStatus(input, &rest, &state)) {
      check(state == 0 || (state >= 0x30 && state <= 0x33));
      check(size - rest.size() >= 3);
      checkCut(input, rest, size - rest.size());
    } else {
      check(rest == KvlBytes{0xEE} && state == -1);
    }
  }
  {
    KvlBytes rest;
    int64_t status = 0, dk = -1, battery = 0;
    check(KvlCommandPOS::parsePrinterStatusResponseWithData(input, &rest, &status, &dk, &battery));
    check((size - rest.size()) % 4 == 0);
    check(status >= 1 && status <= 61 && dk >= 0 && dk <= 2 && battery >= 1 && battery <= 2);
    check((dk == 0) == (rest.size() == size));
  }
  return 0;
}
