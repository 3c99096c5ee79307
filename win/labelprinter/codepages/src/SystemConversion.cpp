#include "SystemConversion.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>

#include "CodePageTables.h"
#include "UnitMap.h"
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
    {437, "CP437", {}, {}},   {737, "CP737", {}, {}},   {775, "CP775", {}, {}},   {850, "CP850", {}, {}},
    {852, "CP852", {}, {}},   {855, "CP855", {}, {}},   {857, "CP857", {}, {}},   {858, "CP858", {}, {}},
    {860, "CP860", {}, {}},   {862, "CP862", {}, {}},   {863, "CP863", {}, {}},   {865, "CP865", {}, {}},
    {866, "CP866", {}, {}},   {874, "CP874", {}, {}},   {1250, "CP1250", {}, {}}, {1251, "CP1251", {}, {}},
    {1252, "CP1252", {}, {}}, {1253, "CP1253", {}, {}}, {1254, "CP1254", {}, {}}, {1255, "CP1255", {}, {}},
    {1257, "CP1257", {}, {}}, {1258, "CP1258", {}, {}},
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
    for (unsigned b = 0; b < 256; ++b) table[b] = tarn::platform::ansiToUnit(static_cast<unsigned char>(b));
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

size_t convertDoubleByte(const char16_t* text, size_t count, const char* name, CKVLQueue& out) {
  Iconv cd(name, "UTF-16LE");
  if (!cd.ok()) return 0;
  // Every BMP character takes at most two bytes in these pages.
  roomInQueue(out, static_cast<uint32_t>(std::min<size_t>(2 * count + 4, UINT32_MAX)));
  size_t used = 0;
  size_t i = 0;
  auto grow = [&] {
    out.length = static_cast<uint32_t>(used);
    if (!out.Grow(static_cast<uint32_t>(std::min<size_t>(2 * (count - i) + 4, UINT32_MAX)))) throw std::bad_alloc();
  };
  while (i < count) {
    char* ip = const_cast<char*>(reinterpret_cast<const char*>(text + i));
    size_t inLeft = (count - i) * sizeof(char16_t);
    char* op = reinterpret_cast<char*>(out.data + used);
    size_t outLeft = out.capacity - used;
    const size_t r = iconv(cd.get(), &ip, &inLeft, &op, &outLeft);
    const int err = errno;
    used = out.capacity - outLeft;
    i = count - inLeft / sizeof(char16_t);
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) {
      grow();
      continue;
    }
    // EILSEQ: a character the page lacks or a lone surrogate; EINVAL: a
    // high surrogate at the end. Units convert one by one, as on the
    // table pages, so each unit of a pair the page lacks gives its "?".
    if (used == out.capacity) grow();
    out.data[used++] = kReplacement;
    ++i;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  out.length = static_cast<uint32_t>(used);
  return used;
}

}  // namespace

uint8_t* roomInQueue(CKVLQueue& queue, uint32_t n) {
  if (queue.length != 0 || queue.data == nullptr || n > queue.capacity) {
    if (!queue.Alloc(n)) throw std::bad_alloc();
  }
  return queue.data;
}

size_t systemConvert(const char16_t* text, size_t count, uint32_t codePage, CKVLQueue& out) {
  if (text == nullptr || count == 0 || count > UINT32_MAX) return 0;
  const UnitMap* map = codePage == 0 || codePage == kControllerDefaultPage ? &ansiMap() : singleByteMap(codePage);
  if (map) {
    convertWithMap(*map, text, count, kReplacement, roomInQueue(out, static_cast<uint32_t>(count)));
    out.length = static_cast<uint32_t>(count);
    return count;
  }
  const char* name = doubleByteName(codePage);
  return name ? convertDoubleByte(text, count, name, out) : 0;
}

}  // namespace tarn::codepages
