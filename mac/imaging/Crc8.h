#pragma once
// CRC-8 with polynomial 07, initial value given, no reflection, no final XOR,
// in two forms: lookup tables everywhere, carry-less multiply where the
// processor has it. KvlCompressUtil::crc8 picks one at run time.

#include <cstddef>
#include <cstdint>

namespace tarn::crc8Forms {

using Function = uint8_t (*)(const uint8_t* bytes, size_t count, uint8_t crc);

uint8_t byTable(const uint8_t* bytes, size_t count, uint8_t crc);

// The carry-less form, or null when this processor cannot run it.
Function carryLess();

}  // namespace tarn::crc8Forms
