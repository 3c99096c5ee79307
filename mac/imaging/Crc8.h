#pragma once
// CRC-8 with polynomial 07, initial value given, no reflection, no final XOR,
// in two forms: lookup tables everywhere, carry-less multiply where the
// processor has it. KvlCompressUtil::crc8 picks one at run time.

#include <cstddef>
#include <cstdint>

namespace tarn::crc8Forms {

using Function = uint8_t (*)(const uint8_t* bytes, size_t count, uint8_t crc);

uint8_t byTable(const uint8_t* bytes, size_t count, uint8_t crc);

// The fastest carry-less form this processor runs (512-bit where it has
// the wide multiply), or null when it has none.
Function carryLess();
// The 128-bit carry-less form alone, or null.
Function narrowCarryLess();

}  // namespace tarn::crc8Forms
