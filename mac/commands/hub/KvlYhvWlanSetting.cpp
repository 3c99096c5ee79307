/*
 * Converts a 592-byte settings record into editable fields and back. Tables pair each member with
 * its byte offset, and the constructor and `data` walk the same tables, so the reading and writing
 * layouts cannot drift apart. The constructor keeps the raw bytes in `original_`; `data` overlays
 * the current field values on a copy of them, so bytes that no slot covers survive a round trip.
 */
#include "KvlYhvWlanSetting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarn {

namespace {

using Record = std::array<uint8_t, KvlYhvWlanSetting::kRecordSize>;

// Offsets count from the start of the full record, not from the start of what `data` returns.
// Neighbouring slots can touch: wepKey0 fills bytes 99 to 124 and wepKey1 starts at 125, so
// widening one overwrites the next.
struct TextSlot {
  std::optional<std::string> KvlYhvWlanSetting::*field;
  size_t offset;
  size_t width;
};

// Text and address slots: offset, width.
const TextSlot kTextSlots[] = {
    {&KvlYhvWlanSetting::systemName, 18, 32},
    {&KvlYhvWlanSetting::ssid, 65, 32},
    {&KvlYhvWlanSetting::wepKey0, 99, 26},
    {&KvlYhvWlanSetting::wepKey1, 125, 26},
    {&KvlYhvWlanSetting::wepKey2, 151, 26},
    {&KvlYhvWlanSetting::wepKey3, 177, 26},
    {&KvlYhvWlanSetting::pskKey, 203, 64},
    {&KvlYhvWlanSetting::eapAuthenticationID, 269, 32},
    {&KvlYhvWlanSetting::eapAuthenticationPassword, 301, 32},
    {&KvlYhvWlanSetting::userName, 333, 32},
    {&KvlYhvWlanSetting::userPassword, 365, 32},
    {&KvlYhvWlanSetting::sysContact, 400, 64},
    {&KvlYhvWlanSetting::sysLocation, 464, 64},
    {&KvlYhvWlanSetting::snmpSetCommunity, 535, 16},
    {&KvlYhvWlanSetting::snmpGetCommunity, 551, 16},
    {&KvlYhvWlanSetting::snmpTrapCommunity, 567, 16},
};

const TextSlot kAddressSlots[] = {
    {&KvlYhvWlanSetting::ipAddress, 53, 4},
    {&KvlYhvWlanSetting::subnetMask, 57, 4},
    {&KvlYhvWlanSetting::gateWay, 61, 4},
    {&KvlYhvWlanSetting::trapIP, 583, 4},
};

struct ByteSlot {
  uint8_t KvlYhvWlanSetting::*field;
  size_t offset;
};
const ByteSlot kByteSlots[] = {
    {&KvlYhvWlanSetting::region, 50},
    {&KvlYhvWlanSetting::networkMode, 51},
    {&KvlYhvWlanSetting::authenticationMode, 97},
    {&KvlYhvWlanSetting::adhocChannel, 267},
    {&KvlYhvWlanSetting::ipDefaultTTL, 528},
};

struct SwitchSlot {
  bool KvlYhvWlanSetting::*field;
  size_t offset;
};
const SwitchSlot kSwitchSlots[] = {
    {&KvlYhvWlanSetting::useDHCP, 52}, {&KvlYhvWlanSetting::useWebSSL, 530}, {&KvlYhvWlanSetting::useTelnet, 531},
    {&KvlYhvWlanSetting::useFTP, 532}, {&KvlYhvWlanSetting::useSnmp, 533},   {&KvlYhvWlanSetting::useSnmpTrap, 534},
};

// These four stay out of the tables because their fields are wider than their slots: one byte for
// the first two, two bytes for the others.
constexpr size_t kCryptoMode = 98;
constexpr size_t kEapMode = 268;
constexpr size_t kPrinterPort = 397;
constexpr size_t kInactivityTime = 587;

std::string readText(const Record& r, size_t offset, size_t width) {
  const auto begin = r.begin() + static_cast<ptrdiff_t>(offset);
  // The text ends at the first zero byte; one that fills its slot has no terminator, so the width
  // bounds the search.
  const auto end = std::find(begin, begin + static_cast<ptrdiff_t>(width), 0);
  return std::string(begin, end);
}

std::string readAddress(const Record& r, size_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", r[offset], r[offset + 1], r[offset + 2], r[offset + 3]);
  return text;
}

uint16_t readBigEndian(const Record& r, size_t offset) {
  return static_cast<uint16_t>((r[offset] << 8) | r[offset + 1]);
}

// Keeps the low 16 bits, high byte first: 9100 (0x238C) is stored as 0x23, 0x8C, and 65537 becomes
// 1.
void writeBigEndian(Record& r, size_t offset, uint64_t value) {
  r[offset] = static_cast<uint8_t>((value >> 8) & 0xFF);
  r[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

bool isAscii(const std::string& text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void writeText(Record& r, size_t offset, size_t width, const std::optional<std::string>& text) {
  if (!text || !isAscii(*text)) return;
  // Clearing the whole slot first keeps the tail of a longer old text from showing after a shorter
  // new one. Text beyond the width is cut.
  std::fill_n(r.begin() + static_cast<ptrdiff_t>(offset), width, 0);
  std::copy_n(text->begin(), std::min(width, text->size()), r.begin() + static_cast<ptrdiff_t>(offset));
}

void writeAddress(Record& r, size_t offset, const std::optional<std::string>& text) {
  if (!text) return;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text->find('.', start);
    parts.push_back(text->substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Empty parts count too, so "1..2.3" has four and stores 1, 0, 2, 3, while "10.0.0" has three
  // and leaves the slot as read.
  if (parts.size() != 4) return;
  for (size_t i = 0; i < 4; ++i) {
    // Leading digits count; a part that is no number gives 0.
    r[offset + i] = static_cast<uint8_t>(std::strtoll(parts[i].c_str(), nullptr, 10) & 0xFF);
  }
}

}  // namespace

KvlYhvWlanSetting::KvlYhvWlanSetting() : KvlYhvWlanSetting(std::span<const uint8_t>()) {}

KvlYhvWlanSetting::KvlYhvWlanSetting(std::span<const uint8_t> record) {
  std::copy_n(record.begin(), std::min(record.size(), kRecordSize), original_.begin());
  const Record& r = original_;
  for (const auto& slot : kTextSlots) this->*slot.field = readText(r, slot.offset, slot.width);
  for (const auto& slot : kAddressSlots) this->*slot.field = readAddress(r, slot.offset);
  for (const auto& slot : kByteSlots) this->*slot.field = r[slot.offset];
  // Only 1 reads as true; another value reads as false and is written back as 0.
  for (const auto& slot : kSwitchSlots) this->*slot.field = r[slot.offset] == 1;
  cryptographType = r[kCryptoMode];
  eapType = r[kEapMode];
  port = readBigEndian(r, kPrinterPort);
  inactivityTime = readBigEndian(r, kInactivityTime);
}

std::vector<uint8_t> KvlYhvWlanSetting::data() const {
  // Working on a copy leaves `original_` unchanged, so repeated calls start from the same bytes.
  Record r = original_;
  for (const auto& slot : kTextSlots) writeText(r, slot.offset, slot.width, this->*slot.field);
  for (const auto& slot : kAddressSlots) writeAddress(r, slot.offset, this->*slot.field);
  for (const auto& slot : kByteSlots) r[slot.offset] = this->*slot.field;
  for (const auto& slot : kSwitchSlots) r[slot.offset] = (this->*slot.field) ? 1 : 0;
  r[kCryptoMode] = static_cast<uint8_t>(cryptographType & 0xFF);
  r[kEapMode] = static_cast<uint8_t>(eapType & 0xFF);
  writeBigEndian(r, kPrinterPort, port);
  writeBigEndian(r, kInactivityTime, inactivityTime);
  // Skips the first 592 - 574 = 18 bytes, so systemName, at record offset 18, comes first in the
  // result.
  return std::vector<uint8_t>(r.begin() + (kRecordSize - kDataSize), r.end());
}

}  // namespace tarn
