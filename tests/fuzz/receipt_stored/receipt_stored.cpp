// Fuzz target over the receipt builder's NV graphics key-code list and MSR
// encryption mode replies: a refusal writes nothing, and what a success hands
// back (the rest, the key codes, the odd last character) puts the input
// together again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "KvlCommandPOS.h"

using tarn::KvlBytes;
using tarn::KvlCommandPOS;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void keyCodeList(const KvlBytes& input) {
  KvlBytes rest{0xEE};
  std::vector<std::string> list{"u"};
  const bool ok = KvlCommandPOS::parseNVgraphicsKeyCodeList(input, &rest, &list);
  check(KvlCommandPOS::parseNVgraphicsKeyCodeList(input, nullptr, nullptr) == ok);
  static constexpr uint8_t kHead[] = {0x37, 0x72};
  const auto head = std::search(input.begin(), input.end(), std::begin(kHead), std::end(kHead));
  if (!ok) {
    check(rest == KvlBytes{0xEE} && list == std::vector<std::string>{"u"});
    // A whole reply after the first 37 72 is never refused.
    if (head != input.end() && input.end() - head >= 4 && (head[2] == 0x40 || head[2] == 0x41))
      check(std::find(head + 3, input.end(), uint8_t{0}) == input.end());
    return;
  }
  // The reply is cut where its 37 72 first stands, ends at its first 00,
  // and nothing else is lost.
  check(head != input.end() && rest.size() + 4 <= input.size());
  const size_t at = static_cast<size_t>(head - input.begin());
  const size_t length = input.size() - rest.size();
  check(std::equal(input.begin(), head, rest.begin()));
  check(std::equal(head + static_cast<std::ptrdiff_t>(length), input.end(),
                   rest.begin() + static_cast<std::ptrdiff_t>(at)));
  const auto body = head + 3, zero = head + static_cast<std::ptrdiff_t>(length) - 1;
  check((head[2] == 0x40 || head[2] == 0x41) && *zero == 0 && std::find(body, zero, uint8_t{0}) == zero);
  const bool ascii = std::all_of(body, zero, [](uint8_t b) { return b < 0x80; });
  check(list.size() == (ascii ? static_cast<size_t>(zero - body) / 2 : 0));
  std::string joined;
  for (const std::string& code : list) {
    check(code.size() == 2);
    joined += code;
  }
  check(std::equal(joined.begin(), joined.end(), body, [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; }));
}

void encryptMode(std::span<const uint8_t> input) {
  KvlBytes rest{0xEE};
  bool encrypt = false;
  const bool ok = KvlCommandPOS::parseMsrEncryptMode(input, &rest, &encrypt);
  check(ok == !input.empty());
  if (ok) {
    check(encrypt == (input[0] == 0x01) && rest == KvlBytes(input.begin() + 1, input.end()));
  } else {
    check(rest == KvlBytes{0xEE} && !encrypt);
  }
  // Both out places are needed; without one the other is left alone.
  rest = {0xEE};
  check(!KvlCommandPOS::parseMsrEncryptMode(input, &rest, nullptr) && rest == KvlBytes{0xEE});
  encrypt = true;
  check(!KvlCommandPOS::parseMsrEncryptMode(input, nullptr, &encrypt) && encrypt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyCodeList(KvlBytes(data, data + size));
  encryptMode(std::span<const uint8_t>(data, size));
  return 0;
}
