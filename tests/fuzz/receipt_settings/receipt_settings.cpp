// Fuzz target over the receipt builder's printer-setting reply parsers:
// whatever the printer sends, a parser reads only the bytes it was given and
// a parser that cuts its reply out gives back the rest unchanged around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KvlCommandPOS.h"

namespace {

using tarn::KvlBytes;
using tarn::KvlCommandPOS;
using Span = std::span<const uint8_t>;

// The rest must be the input with one run of bytes removed.
void checkRemain(Span data, const KvlBytes& remain) {
  if (remain.size() >= data.size()) std::abort();
  size_t head = 0;
  while (head < remain.size() && remain[head] == data[head]) ++head;
  const size_t cut = data.size() - remain.size();
  for (size_t i = head; i < remain.size(); ++i)
    if (remain[i] != data[i + cut]) std::abort();
}

}  // namespace

// Input: one byte choosing the parser, then the received bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  // An exact-size copy, so that a read past the reply is a read past the heap block.
  const std::vector<uint8_t> bytes(input + 1, input + size);
  const Span data(bytes);
  KvlBytes remain;
  KvlBytes value;
  int64_t number = 0;
  int64_t other = 0;
  uint8_t byte = 0;
  bool flag = false;
  uint64_t sec = 0;
  bool cut = false;
  switch (input[0] % 13) {
    case 0:
      cut = KvlCommandPOS::parseMemorySwitchValueWithData(data, &remain, &value);
      if (cut && value.size() + 3 > data.size()) std::abort();
      break;
    case 1: cut = KvlCommandPOS::parseDoubleByteFontSelection(data, &remain, &byte); break;
    case 2:
      if (KvlCommandPOS::parseGetBlackmarkMemoryNumberWithData(data, &number) && (number < 0 || number > 3))
        std::abort();
      break;
    case 3:
      if (KvlCommandPOS::parseGetBlackmarkSettingWithMemoryWithData(data, &number, &other) &&
          (number < -32 || number > 8191 || other < 0 || other > 8191))
        std::abort();
      break;
    case 4: KvlCommandPOS::parseInitializeBlackmarkSettingWithData(data, &flag); break;
    case 5:
      cut = KvlCommandPOS::parsePowerSavingModeStatus(data, &remain, &flag, &sec);
      if (cut && sec > 255) std::abort();
      break;
    case 6: cut = KvlCommandPOS::parseCutAdjust(data, &remain, &byte); break;
    case 7: cut = KvlCommandPOS::parseTearOffPosition(data, &remain, &number); break;
    case 8:
      cut = KvlCommandPOS::parseWidthWithData(data, &remain, &number);
      if (cut && (number < 0 || number > 999)) std::abort();
      break;
    case 9:
      cut = KvlCommandPOS::parseMobileSerialPortBuadrateWithData(data, &remain, &number);
      if (cut && (number < 0 || number > 8)) std::abort();
      break;
    case 10:
      cut = KvlCommandPOS::parseMobileSerialPortParityBitWithData(data, &remain, &number);
      if (cut && (number < 0 || number > 2)) std::abort();
      break;
    case 11:
      cut = KvlCommandPOS::parseMobileSerialPortStopBitWithData(data, &remain, &number);
      if (cut && (number < 0 || number > 1)) std::abort();
      break;
    case 12:
      cut = KvlCommandPOS::parseMobileSerialPortDataLengthWithData(data, &remain, &number);
      if (cut && (number < 0 || number > 1)) std::abort();
      break;
  }
  if (cut) checkRemain(data, remain);
  return 0;
}
