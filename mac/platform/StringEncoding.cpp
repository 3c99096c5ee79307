#include "StringEncoding.h"

#include <bit>
#include <cerrno>
#include <iconv.h>

namespace tarn::platform {
namespace {

const char* iconvName(uint64_t encoding) {
  switch (encoding) {
    case kEncodingUTF8: return "UTF-8";
    // The plain UTF-16/UTF-32 names would write a byte-order mark.
    case kEncodingUTF16BE: return "UTF-16BE";
    case kEncodingUTF32BE: return "UTF-32BE";
    case kEncodingEUCKR: return "EUC-KR";
    case kEncodingBig5: return "BIG5";
    case kEncodingGB18030: return "GB18030";
    // glibc's SHIFT_JIS lacks the NEC and IBM rows that Apple's converter has.
    case kEncodingShiftJIS: return "CP932";
    default: return nullptr;
  }
}

constexpr const char* kSourceName = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

}  // namespace

std::unique_ptr<StringEncoder> StringEncoder::open(uint64_t encoding) {
  const char* name = iconvName(encoding);
  if (name == nullptr) return nullptr;
  iconv_t cd = iconv_open(name, kSourceName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::unique_ptr<StringEncoder>(new StringEncoder(cd));
}

StringEncoder::~StringEncoder() { iconv_close(static_cast<iconv_t>(handle_)); }

UnitConversion StringEncoder::convertUnit(char16_t unit, std::vector<uint8_t>& out) {
  auto cd = static_cast<iconv_t>(handle_);
  // Each unit starts from the initial state: nothing carries over from the last.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  char16_t source = unit;
  char* in = reinterpret_cast<char*>(&source);
  size_t inLeft = sizeof source;
  char buffer[16];  // one BMP unit needs at most 4 bytes in every encoding above
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
  // A lone surrogate comes back as EILSEQ or, for a high one, EINVAL
  // (incomplete input); both mean the encoding has no bytes for this unit.
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return UnitConversion::Refused;
  // Flush any shift state so stateful encoders end cleanly.
  if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return UnitConversion::Refused;
  out.insert(out.end(), reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(dst));
  return UnitConversion::Converted;
}

UnitConversion StringEncoder::convertText(std::u16string_view text, std::vector<uint8_t>& out) {
  auto cd = static_cast<iconv_t>(handle_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);

  // Every encoding above needs at most 4 bytes a unit; a little more for the flush.
  std::vector<char> buffer(text.size() * 4 + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  size_t inLeft = text.size() * sizeof(char16_t);
  char* dst = buffer.data();
  size_t dstLeft = buffer.size();
  // EILSEQ: a character the encoding lacks; EINVAL: a high surrogate at the end.
  if (inLeft != 0 && iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return UnitConversion::Refused;
  if (inLeft != 0 || iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
    return UnitConversion::Refused;
  out.insert(out.end(), reinterpret_cast<uint8_t*>(buffer.data()), reinterpret_cast<uint8_t*>(dst));
  return UnitConversion::Converted;
}

}  // namespace tarn::platform
