// Fuzz target: any bytes through the catalogue's JSON reader and entry parser.
// Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tarn/catalogue/CKVLDeviceInfo.h"
#include "tarn/catalogue/CKVLJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at the first NUL for Parse
  CKVLJson json;
  if (json.Parse(text.c_str())) {
    auto names = json.GetMemberNames("");
    for (int32_t i = 0; i < names->GetCount() && i < 64; ++i) {
      const XStringA name = names->GetAt(i);
      int32_t value = 0;
      json.GetInt(name.GetText(), value);
      json.GetString(name.GetText());
      json.GetObjectText(name.GetText());
      json.GetMemberNames(name.GetText());
      rapidjson::Value copy;
      json.FindValue(name.GetText(), &copy);
      json.ConvertString(copy);
    }
    json.HasMember(u"pid");
  }
  std::u16string wideText;
  for (unsigned char c : text) {
    if (c == 0) break;
    wideText.push_back(c);
  }
  CKVLDeviceInfo info;
  if (info.Parse(XStringW(u" key|alt "), XStringW(wideText))) {
    info.MatchModelName(XStringW(u"ALT"));
    info.GetModelName();
  }
  return 0;
}
