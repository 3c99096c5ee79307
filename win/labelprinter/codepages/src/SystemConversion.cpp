#include "SystemConversion.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "CodePageTables.h"
#include "UnitMap.h"
#include "tarn/core/Wipe.h"
#include "tarn/platform/ansi.h"

namespace tarn::codepages {
namespace {

constexpr uint8_t kReplacement = 0x3F;  // "?"

// The printer controller's list carries this number; it names no host page,
// and converting it to nothing would drop whole command lines.
constexpr uint32_t kControllerDefaultPage = 8651252;

struct SingleBytePage {
  uint32_t number;
  const char* iconvName;
  std::once_flag once;
  UnitMap map;
};

// Single-byte pages convert through a table read from iconv once: glibc
// decomposes some characters when encoding CP1255 and CP1258, which the
// Windows conversion never does, so iconv is asked only for byte -> unit.
SingleBytePage g_singleByte[] = {
    {437, "CP437", {}, {}},   {737, "CP737", {}, {}},   {775, "CP775", {}, {}},
    {850, "CP850", {}, {}},   {852, "CP852", {}, {}},   {855, "CP855", {}, {}},
    {857, "CP857", {}, {}},   {858, "CP858", {}, {}},   {860, "CP860", {}, {}},
    {862, "CP862", {}, {}},   {863, "CP863", {}, {}},   {865, "CP865", {}, {}},
    {866, "CP866", {}, {}},   {874, "CP874", {}, {}},   {1250, "CP1250", {}, {}},
    {1251, "CP1251", {}, {}}, {1252, "CP1252", {}, {}}, {1253, "CP1253", {}, {}},
    {1254, "CP1254", {}, {}}, {1255, "CP1255", {}, {}}, {1257, "CP1257", {}, {}},
    {1258, "CP1258", {}, {}},
};

struct DoubleBytePage {
  uint32_t number;
  const char* iconvName;
};

// "CP932" is Microsoft's Shift_JIS variant (0x5C stays the backslash).
constexpr DoubleBytePage kDoubleByte[] = {
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
};

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

void buildSingleByteMap(SingleBytePage& page) {
  Iconv cd("UTF-16LE", page.iconvName);
  if (!cd.ok()) return;  // leaves the map empty: every unit becomes "?"
  ByteTable table;
  table.fill(kNoChar);
  for (unsigned b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char16_t units[4] = {};
    char* ip = &in;
    char* op = reinterpret_cast<char*>(units);
    size_t inLeft = 1;
    size_t outLeft = sizeof(units);
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd.get(), &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1)) continue;
    iconv(cd.get(), nullptr, nullptr, &op, &outLeft);  // flush a held base letter
    if (sizeof(units) - outLeft == sizeof(char16_t)) table[b] = units[0];
  }
  page.map.enterTable(table);
}

const UnitMap* singleByteMap(uint32_t codePage) {
  for (auto& page : g_singleByte) {
    if (page.number != codePage) continue;
    std::call_once(page.once, [&] { buildSingleByteMap(page); });
    return &page.map;
  }
  return nullptr;
}

// Page 0 is the host's ANSI page, whose table the platform layer owns.
const UnitMap& ansiMap() {
  static const UnitMap map = [] {
    ByteTable table;
    for (unsigned b = 0; b < 256; ++b)
      table[b] = tarn::platform::ansiToUnit(static_cast<unsigned char>(b));
    UnitMap m;
    m.enterTable(table);
    return m;
  }();
  return map;
}

const char* doubleByteName(uint32_t codePage) {
  for (const auto& page : kDoubleByte) {
    if (page.number == codePage) return page.iconvName;
  }
  return nullptr;
}

bool convertDoubleByte(const char16_t* text, size_t count, const char* name,
                       std::vector<uint8_t>& out) {
  Iconv cd(name, "UTF-16LE");
  if (!cd.ok()) return false;
  const size_t start = out.size();
  // Every BMP character takes at most two bytes in these pages.
  out.resize(start + 2 * count + 4);
  size_t used = start;
  size_t i = 0;
  while (i < count) {
    char* ip = const_cast<char*>(reinterpret_cast<const char*>(text + i));
    size_t inLeft = (count - i) * sizeof(char16_t);
    char* op = reinterpret_cast<char*>(out.data() + used);
    size_t outLeft = out.size() - used;
    const size_t r = iconv(cd.get(), &ip, &inLeft, &op, &outLeft);
    const int err = errno;
    used = out.size() - outLeft;
    i = count - inLeft / sizeof(char16_t);
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) {
      out.resize(out.size() + 2 * (count - i) + 4);
      continue;
    }
    // EILSEQ: a character the page lacks or a lone surrogate; EINVAL: a
    // high surrogate at the end. Units convert one by one, as on the
    // table pages, so each unit of a pair the page lacks gives its "?".
    if (used == out.size()) out.resize(out.size() + 2 * (count - i) + 4);
    out[used++] = kReplacement;
    ++i;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return true;
}

}  // namespace

size_t systemConvert(const char16_t* text, size_t count, uint32_t codePage,
                     std::unique_ptr<uint8_t[]>& out) {
  const UnitMap* map = codePage == 0 || codePage == kControllerDefaultPage
                           ? &ansiMap()
                           : singleByteMap(codePage);
  if (map) {
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(count + 1);
    convertWithMap(*map, text, count, kReplacement, bytes.get());
    bytes[count] = 0;
    out = std::move(bytes);
    return count;
  }
  const char* name = doubleByteName(codePage);
  std::vector<uint8_t> converted;
  if (!name || !convertDoubleByte(text, count, name, converted)) return 0;
  auto bytes = std::make_unique<uint8_t[]>(converted.size() + 1);
  std::memcpy(bytes.get(), converted.data(), converted.size());
  wipeMemory(converted.data(), converted.size());
  out = std::move(bytes);
  return converted.size();
}

}  // namespace tarn::codepages
