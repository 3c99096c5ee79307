// Fuzz target over the label builder's status and printer-information reply
// parsers: a refusal writes nothing, what is cut off is the reply alone, and
// the status value holds only the bits its bytes can map to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "KvlCommandKLAN.h"

using tarn::KvlBytes;
using tarn::KvlCommandKLAN;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The values a first status byte's bits 7..1 can give, plain and mobile.
constexpr int64_t kFirstPlain = 2 | 4 | 8 | 16 | 32 | 64;
constexpr int64_t kFirstMobile = 2 | 4 | 2048 | 16 | 32 | 4096;
constexpr int64_t kSecond = 128 | 256 | 8192 | 1024 | 16384;

using Parse = bool (*)(std::span<const uint8_t>, bool, KvlBytes*, int64_t*);
using PlainParse = bool (*)(std::span<const uint8_t>, KvlBytes*, int64_t*);

void checkStatus(std::span<const uint8_t> input, size_t length, Parse parse, PlainParse plain, int64_t bit1) {
  for (const bool mobile : {false, true}) {
    KvlBytes rest{0xEE};
    int64_t status = -5;
    const bool ok = parse(input, mobile, &rest, &status);
    check(ok == (input.size() >= length));
    // Either out place may be left out.
    check(parse(input, mobile, nullptr, nullptr) == ok);
    if (!ok) {
      check(rest == KvlBytes{0xEE} && status == -5);
      continue;
    }
    check(rest == KvlBytes(input.begin() + static_cast<std::ptrdiff_t>(length), input.end()));
    const int64_t allowed = (mobile ? kFirstMobile : kFirstPlain) | bit1 | (length == 2 ? kSecond : 0);
    check(status >= 1 && (status == 1 || (status & ~allowed) == 0));
    // Bit 0 of the first byte and bits 2..0 of the second say nothing.
    const bool anyMapped = (input[0] & 0xFE) != 0 || (length == 2 && (input[1] & 0xF8) != 0);
    check((status == 1) == !anyMapped);
    KvlBytes flipped(input.begin(), input.end());
    flipped[0] ^= 0x01;
    if (length == 2) flipped[1] ^= 0x07;
    int64_t again = 0;
    check(parse(flipped, mobile, nullptr, &again) && again == status);
    if (!mobile) {
      KvlBytes plainRest;
      int64_t plainStatus = 0;
      check(plain(input, &plainRest, &plainStatus) && plainRest == rest && plainStatus == status);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  checkStatus(input, 1, &KvlCommandKLAN::parseCheckPrinterStatus, &KvlCommandKLAN::parseCheckPrinterStatus, 8192);
  checkStatus(input, 2, &KvlCommandKLAN::parseCheckPrinterStatus2Bytes, &KvlCommandKLAN::parseCheckPrinterStatus2Bytes,
              512);

  KvlBytes rest{0xEE};
  std::string text = "u";
  const bool ok = KvlCommandKLAN::parsePrinterInformationResult(input, &rest, &text);
  check(KvlCommandKLAN::parsePrinterInformationResult(input, nullptr, nullptr) == ok);
  size_t crlf = 0;
  while (crlf + 1 < size && !(data[crlf] == 0x0D && data[crlf + 1] == 0x0A)) ++crlf;
  check(ok == (crlf + 1 < size));
  if (!ok) {
    check(rest == KvlBytes{0xEE} && text == "u");
    return 0;
  }
  // The text is the bytes before the first CR LF, each ASCII byte as itself.
  check(text.size() == crlf);
  for (size_t i = 0; i < crlf; ++i) check(text[i] == (data[i] <= 0x7F ? static_cast<char>(data[i]) : '?'));
  check(rest == KvlBytes(data + crlf + 2, data + size));
  return 0;
}
