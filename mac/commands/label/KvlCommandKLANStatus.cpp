// Label builder: status and printer-information queries and their replies.
#include "KvlCommandKLAN.h"
#include "internal/LabelText.h"

namespace tarn {

namespace {

// Values of the first status byte's bits 7..2 (bit 1 depends on the reply's
// length), plain and mobile.
constexpr int64_t kFirstByte[6] = {2, 4, 8, 16, 32, 64};
// Differs from the plain table in two places: bit 5 gives 2048 instead of 8, and bit 2 gives 4096
// instead of 64.
constexpr int64_t kFirstByteMobile[6] = {2, 4, 2048, 16, 32, 4096};
// Second byte, bits 7..3.
constexpr int64_t kSecondByte[5] = {128, 256, 8192, 1024, 16384};

// Walks the table from bit 7 down and ORs the values of the set bits; bit 0 is ignored. Byte 0xA0
// gives 2 + 8 = 10 plain and 2 + 2048 = 2050 on a mobile printer.
int64_t mapFirst(uint8_t byte, bool isMobile, int64_t bit1Value) {
  const int64_t* values = isMobile ? kFirstByteMobile : kFirstByte;
  int64_t status = 0;
  for (int i = 0; i < 6; ++i) {
    if (byte & (0x80 >> i)) status |= values[i];
  }
  if (byte & 0x02) status |= bit1Value;
  return status;
}

// Bits 2 to 0 are ignored. Byte 0x90 gives 128 + 1024 = 1152.
int64_t mapSecond(uint8_t byte) {
  int64_t status = 0;
  for (int i = 0; i < 5; ++i) {
    if (byte & (0x80 >> i)) status |= kSecondByte[i];
  }
  return status;
}

// Items of ^PI by index: three texts each, joined.
constexpr const char* kInformationItems[12][3] = {
    {"0", "", ""},     {"2", "", ""},     {"4,", "0", ""},   {"4,", "1", ""},   {"4", "", ""},     {"4,", "2", ""},
    {"3,", "0,", "0"}, {"3,", "0,", "1"}, {"3,", "1,", "0"}, {"3,", "1,", "1"}, {"3,", "2,", "0"}, {"3,", "2,", "1"}};

}  // namespace

bool KvlCommandKLAN::addCheckPrinterStatus() { return addFixedLine("addCheckPrinterStatus", "^cu\r\n"); }

bool KvlCommandKLAN::addCheckPrinterStatus2Bytes() { return addFixedLine("addCheckPrinterStatus2Bytes", "^cp\r\n"); }

bool KvlCommandKLAN::addGetPrinterInformationWithInformation(int64_t information) {
  logCall("addGetPrinterInformationWithInformation:", std::to_string(information));
  // Keeps the index inside the 12 rows of kInformationItems. Index 6, for example, sends ^PI3,0,0.
  if (information < 0 || information > 11) return setResult(false, "Invalid information value.");
  const auto& item = kInformationItems[information];
  appendLine(label::format("^PI%s%s%s\r\n", item[0], item[1], item[2]));
  return setResult(true, std::nullopt);
}

bool KvlCommandKLAN::parseCheckPrinterStatus(std::span<const uint8_t> reply, KvlBytes* remainData, int64_t* status) {
  return parseCheckPrinterStatus(reply, false, remainData, status);
}

bool KvlCommandKLAN::parseCheckPrinterStatus(std::span<const uint8_t> reply, bool isMobile, KvlBytes* remainData,
                                             int64_t* status) {
  logCall("parseCheckPrinterStatus:isMobile:",
          "reply length " + std::to_string(reply.size()) + ", " + label::yn(isMobile));
  if (reply.empty()) return false;
  // In a one-byte reply bit 1 gives 8192, the value that bit 5 of the second byte has in the
  // two-byte form.
  const int64_t value = mapFirst(reply[0], isMobile, 8192);
  if (remainData != nullptr) remainData->assign(reply.begin() + 1, reply.end());
  // No table holds the value 1, so it can stand for a reply with none of the mapped bits set. Both
  // output pointers may be null, and an empty reply leaves them untouched.
  if (status != nullptr) *status = value == 0 ? 1 : value;
  return true;
}

bool KvlCommandKLAN::parseCheckPrinterStatus2Bytes(std::span<const uint8_t> reply, KvlBytes* remainData,
                                                   int64_t* status) {
  return parseCheckPrinterStatus2Bytes(reply, false, remainData, status);
}

bool KvlCommandKLAN::parseCheckPrinterStatus2Bytes(std::span<const uint8_t> reply, bool isMobile, KvlBytes* remainData,
                                                   int64_t* status) {
  logCall("parseCheckPrinterStatus2Bytes:isMobile:",
          "reply length " + std::to_string(reply.size()) + ", " + label::yn(isMobile));
  // Both bytes are needed: a single byte returns false and writes neither output, so nothing is
  // consumed.
  if (reply.size() < 2) return false;
  // Bit 1 gives 512 here because 8192 is already taken by the second byte, and the two results are
  // ORed into one value.
  const int64_t value = mapFirst(reply[0], isMobile, 512) | mapSecond(reply[1]);
  if (remainData != nullptr) remainData->assign(reply.begin() + 2, reply.end());
  if (status != nullptr) *status = value == 0 ? 1 : value;
  return true;
}

bool KvlCommandKLAN::parsePrinterInformationResult(std::span<const uint8_t> reply, KvlBytes* remainData,
                                                   std::string* responseString) {
  logCall("parsePrinterInformationResult:", "reply length " + std::to_string(reply.size()));
  // Looks for the first CR LF pair; writing the bound as i + 1 keeps an empty reply from wrapping
  // around. The reply "OK", CR, LF, "X" yields the text "OK" and the remainder "X". Without a pair
  // the result is false and both outputs stay as they were.
  for (size_t i = 0; i + 1 < reply.size(); ++i) {
    if (reply[i] != 0x0D || reply[i + 1] != 0x0A) continue;
    if (responseString != nullptr) {
      responseString->clear();
      // Only ASCII is defined for the text; other bytes would make it invalid UTF-8.
      for (size_t k = 0; k < i; ++k) {
        responseString->push_back(reply[k] <= 0x7F ? static_cast<char>(reply[k]) : '?');
      }
    }
    if (remainData != nullptr) remainData->assign(reply.begin() + static_cast<std::ptrdiff_t>(i + 2), reply.end());
    return true;
  }
  return false;
}

}  // namespace tarn
