#pragma once
// CRC-8 with polynomial 07, initial value given, no reflection, no final XOR,
// in two forms: lookup tables everywhere, and folding the message into one
// 127-byte chunk with vector XORs on x86-64. KvlCompressUtil::crc8 picks one
// at run time.

#include <cstddef>
#include <cstdint>

namespace tarn::crc8Forms {

using Function = uint8_t (*)(const uint8_t* bytes, size_t count, uint8_t crc);

uint8_t byTable(const uint8_t* bytes, size_t count, uint8_t crc);

// The fastest folding form this processor runs (64-byte registers where it
// has them), or null when there is none.
Function folding();
// The 16-byte folding form alone, or null.
Function narrowFolding();

}  // namespace tarn::crc8Forms
