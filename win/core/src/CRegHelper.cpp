/*
 * Reads and writes settings through the platform's registry calls and converts between stored
 * bytes and XStringW. Both read methods go through query(), which traces a missing key and reports
 * a damaged store; GetValue then decodes the bytes according to the value's type. SetValue writes
 * text values only. A failed read shows as type 0, a failed write as false.
 */
#include "tarn/core/CRegHelper.h"

#include <cstring>
#include <string>

#include "tarn/core/Trace.h"
#include "tarn/core/XMultiString.h"
#include "tarn/platform/unicode.h"

namespace {

using tarn::platform::RegistryNotice;
using tarn::platform::RegistryStatus;
using tarn::platform::RegistryValue;

// The view borrows the string's buffer, so the string must outlive it and stay unchanged
// meanwhile.
std::u16string_view viewOf(const XStringW& text) {
  return std::u16string_view(text.GetText(), size_t(text.GetLength()));
}

// A damaged store reads as empty; the user learns of it once, in the log the
// controller libraries write.
void reportDamage(const char* function, int32_t line, const RegistryNotice& notice) {
  if (!notice.firstDamage) return;
  const std::u16string path = tarn::platform::utf8ToUtf16(notice.storePath);
  traceErrorFormatById(function, line, kTraceLoggerControllers, u"settings store damaged, read as empty: %s",
                       path.c_str());
}

// Reads the value; traces the failures that the registry would have.
RegistryStatus query(const char* function, int32_t line, CRegHelper::Root root, const XStringW& keyPath,
                     const XStringW& valueName, RegistryValue& value) {
  RegistryNotice notice;
  const RegistryStatus status = tarn::platform::registryQuery(root, viewOf(keyPath), viewOf(valueName), value, &notice);
  reportDamage(function, line, notice);
  // Of the failures only a missing key is traced here; callers turn the others into a plain 0
  // without a trace.
  if (status == RegistryStatus::NoKey)
    traceErrorFormat(function, line, u"RegOpenKeyEx(GetLastError:%d)", notice.error != 0 ? notice.error : 2);
  return status;
}

// Little-endian number from at most `width` bytes of the value.
uint64_t numberOf(const std::vector<uint8_t>& data, size_t width) {
  // Short data is no error, the missing high bytes count as zero: 01 02 read with width 4 gives
  // 0x0201, that is 513.
  uint64_t n = 0;
  for (size_t i = 0; i < width && i < data.size(); ++i) n |= uint64_t(data[i]) << (8 * i);
  return n;
}

// Joins byte pairs, low byte first, so 41 00 becomes "A". An odd last byte is dropped: 5 bytes
// give 2 units.
std::u16string unitsOf(const std::vector<uint8_t>& data) {
  std::u16string units(data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
  return units;
}

}  // namespace

uint32_t CRegHelper::GetValueType(Root root, const XStringW& keyPath, const XStringW& valueName) {
  RegistryValue value;
  if (query("CRegHelper::GetValueType", __LINE__, root, keyPath, valueName, value) != RegistryStatus::Ok) return 0;
  return value.type;
}

// Which outputs are set depends on the type: strings set text, numbers set number and its decimal
// text, binary data sets size alone. The others, and all three after a failure, keep what the
// caller put in, so callers should initialise them.
uint32_t CRegHelper::GetValue(Root root, const XStringW& keyPath, const XStringW& valueName, XStringW& text,
                              uint32_t& number, uint32_t& size) {
  RegistryValue value;
  if (query("CRegHelper::GetValue", __LINE__, root, keyPath, valueName, value) != RegistryStatus::Ok) return 0;
  switch (value.type) {
    case tarn::platform::kRegSz:
      text = unitsOf(value.data);  // up to the first zero unit
      break;
    case tarn::platform::kRegMultiSz: {
      const std::u16string units = unitsOf(value.data);
      XMultiString items(units.data(), int32_t(units.size()));
      // Cleared first because the loop only appends. The items "a" and "b" come out as "a\nb\n",
      // with a line feed after the last one too.
      text = u"";
      while (const char16_t* item = items.Next()) text.AppendFormat(u"%s\n", item);
      break;
    }
    case tarn::platform::kRegDword: {
      if (value.data.size() > 4)
        traceErrorFormat("CRegHelper::GetValue", __LINE__, u"REG_DWORD ERROR_MORE_DATA, size:%d\n",
                         int32_t(value.data.size()));
      // An over-long value is not read, as the registry refuses it.
      number = value.data.size() > 4 ? 0 : uint32_t(numberOf(value.data, 4));
      text.Format(u"%u", number);
      break;
    }
    case tarn::platform::kRegQword: {
      if (value.data.size() > 8)
        traceErrorFormat("CRegHelper::GetValue", __LINE__, u"REG_QWORD ERROR_MORE_DATA, size:%d\n",
                         int32_t(value.data.size()));
      number = value.data.size() > 8 ? 0 : uint32_t(numberOf(value.data, 8));
      text.Format(u"%u", number);
      break;
    }
    // The bytes themselves are not handed out, only their count.
    case tarn::platform::kRegBinary: size = uint32_t(value.data.size()); break;
    default: break;
  }
  return value.type;
}

// An empty text is passed on with size 0 rather than refused; getDisplayDeviceInfo relies on this
// to erase a stored version.
bool CRegHelper::SetValue(const XStringW& keyPath, const XStringW& valueName, const XStringW& text) {
  // Every unit of the text, little-endian, as the registry stores REG_SZ.
  const int32_t units = text.GetByteLength() / 2;
  std::vector<uint8_t> data(size_t(units) * 2);
  for (int32_t i = 0; i < units; ++i) {
    // The byte order must match unitsOf(), which GetValue uses to read the text back.
    data[2 * size_t(i)] = uint8_t(text.GetText()[i] & 0xFF);
    data[2 * size_t(i) + 1] = uint8_t(text.GetText()[i] >> 8);
  }
  RegistryNotice notice;
  const RegistryStatus status = tarn::platform::registrySet(viewOf(keyPath), viewOf(valueName), tarn::platform::kRegSz,
                                                            data.data(), data.size(), &notice);
  reportDamage("CRegHelper::SetValue", __LINE__, notice);
  if (status == RegistryStatus::Ok) return true;
  // Unlike query(), this traces each status other than Ok, whatever its cause.
  traceErrorFormat("CRegHelper::SetValue", __LINE__, u"RegOpenKeyEx(GetLastError:%d)", notice.error);
  return false;
}
