#pragma once
// Named letters for the receipt builder's barcode items (KvlCommandPOS). The
// letters are those of the printer's commands; plain characters work as well.

#include <cstdint>

#pragma GCC visibility push(default)

namespace tarn {

// addPrint1DBarcodeWithData symbology.
inline constexpr uint8_t KVL_BARCODE_UPCA = 'A';
inline constexpr uint8_t KVL_BARCODE_UPCE = 'B';
inline constexpr uint8_t KVL_BARCODE_EAN13 = 'C';
inline constexpr uint8_t KVL_BARCODE_EAN8 = 'D';
inline constexpr uint8_t KVL_BARCODE_CODE39 = 'E';
inline constexpr uint8_t KVL_BARCODE_ITF = 'F';
inline constexpr uint8_t KVL_BARCODE_CODABAR = 'G';
inline constexpr uint8_t KVL_BARCODE_CODE93 = 'H';
inline constexpr uint8_t KVL_BARCODE_CODE128 = 'I';
inline constexpr uint8_t KVL_BARCODE_GS1_128 = 'J';
inline constexpr uint8_t KVL_BARCODE_GS1_DATABAR_OMNIDIRECTIONAL = 'K';
inline constexpr uint8_t KVL_BARCODE_GS1_DATABAR_TRUNCATED = 'L';
inline constexpr uint8_t KVL_BARCODE_GS1_DATABAR_LIMITED = 'M';

// addPrint1DBarcodeWithData textPosition: where the human-readable text goes.
inline constexpr uint8_t KVL_BARCODE_TEXT_NONE = '0';
inline constexpr uint8_t KVL_BARCODE_TEXT_ABOVE = '1';
inline constexpr uint8_t KVL_BARCODE_TEXT_BELOW = '2';
inline constexpr uint8_t KVL_BARCODE_TEXT_BOTH = '3';

// addPrintQRCodeWithData model and error correction.
inline constexpr uint8_t KVL_QRCODE_MODEL_1 = '1';
inline constexpr uint8_t KVL_QRCODE_MODEL_2 = '2';
inline constexpr uint8_t KVL_QRCODE_ECC_L = '0';
inline constexpr uint8_t KVL_QRCODE_ECC_M = '1';
inline constexpr uint8_t KVL_QRCODE_ECC_Q = '2';
inline constexpr uint8_t KVL_QRCODE_ECC_H = '3';

}  // namespace tarn

#pragma GCC visibility pop
