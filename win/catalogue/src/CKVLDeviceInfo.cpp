/*
 * Turns the JSON text of one catalogue member into plain fields and matches model names against
 * the member's key. Parse loads the text into json_, puts the defaults back and then copies each
 * field out through the CKVLJson getters, which also look inside nested objects. The name methods
 * use modelKey alone, which may hold several names joined by "|". Nothing here locks, so Parse
 * must be done before other threads read the fields.
 */
#include "tarn/catalogue/CKVLDeviceInfo.h"

#include <string_view>

#include "AsciiCase.h"

namespace {

XStringW trimmed(XStringW text) {
  text.TrimRight();
  text.TrimLeft();
  return text;
}

}  // namespace

CKVLDeviceInfo::CKVLDeviceInfo() { json_.SetSeparator(XStringW(u"|")); }

CKVLDeviceInfo::~CKVLDeviceInfo() = default;

bool CKVLDeviceInfo::Parse(const XStringW& key, const XStringW& objectText) {
  XStringW text(objectText);
  if (!json_.Parse(text.ToMultiByte())) return false;

  modelKey = trimmed(key);
  // GetInt leaves its target alone when a member is absent or no 32-bit integer. Without these
  // resets a second Parse would keep values of the previous model.
  detailType = 0;
  dpi = 0;
  inch = 0;
  widthMax = 0;
  unicode = false;
  lengthMax = -1;
  speedMin = -1;
  speedMax = -1;
  autoCutter = false;
  rfid = false;
  rfidWritingPower = {15, 0, 30};
  rfidTransPos = {0, -300, 8000};
  rfidRetry = {3, 0, 10};
  rfidLabelCount = {2, 0, 5};

  vendor = trimmed(json_.GetString(XStringW(u"vendor")));
  vid = trimmed(json_.GetString(XStringW(u"vid")));
  pid = trimmed(json_.GetString(XStringW(u"pid")));
  // The length is checked first, so the view of four units stays within the text.
  if (pid.GetLength() == 4 && std::u16string_view(pid.GetText(), 4) == u"0000") pid = XStringW();

  json_.GetInt(u"detail_type", detailType);
  json_.GetInt(u"dpi", dpi);
  json_.GetInt(u"inch", inch);
  json_.GetInt(u"width_max", widthMax);
  int32_t flag = 0;
  // Only a non-zero integer switches this on. A JSON true is no integer, so GetInt fails and the
  // result is false.
  unicode = json_.GetInt(u"unicode", flag) && flag != 0;
  json_.GetInt(u"length_max", lengthMax);
  json_.GetInt(u"speed_min", speedMin);
  json_.GetInt(u"speed_max", speedMax);
  flag = 0;
  autoCutter = json_.GetInt(u"auto_cutter", flag) && flag != 0;
  flag = 0;
  rfid = json_.GetInt(u"rfid", flag) && flag != 0;

  // Without the rfid flag the ranges keep their defaults, even if the text has rfid members.
  if (rfid) {
    struct Key {
      const char16_t* name;
      int32_t* field;
    };
    const Key keys[] = {
        {u"rfid_writing_power_def", &rfidWritingPower.def}, {u"rfid_writing_power_min", &rfidWritingPower.min},
        {u"rfid_writing_power_max", &rfidWritingPower.max}, {u"rfid_trans_pos_def", &rfidTransPos.def},
        {u"rfid_trans_pos_min", &rfidTransPos.min},         {u"rfid_trans_pos_max", &rfidTransPos.max},
        {u"rfid_num_of_retry_def", &rfidRetry.def},         {u"rfid_num_of_retry_min", &rfidRetry.min},
        {u"rfid_num_of_retry_max", &rfidRetry.max},         {u"rfid_num_of_label_def", &rfidLabelCount.def},
        {u"rfid_num_of_label_min", &rfidLabelCount.min},    {u"rfid_num_of_label_max", &rfidLabelCount.max},
    };
    for (const Key& k : keys) {
      if (json_.HasMember(k.name)) json_.GetInt(k.name, *k.field);
    }
  }
  return true;
}

XStringW CKVLDeviceInfo::GetModelName() const {
  // For the key "A|B" the bar is at 1, so the name is "A"; a key without a bar is returned whole.
  const int32_t bar = modelKey.Find(u"|", 0);
  return bar < 0 ? modelKey.Copy() : modelKey.Left(bar);
}

bool CKVLDeviceInfo::MatchModelName(const XStringW& name) const {
  if (modelKey.Find(u"|", 0) < 0) return asciiEqualsIgnoreCase(modelKey, name.GetText());
  // Applies to keys with alternatives only, so an empty piece, as in "A|", cannot match an empty
  // name. A key without a bar is compared whole above.
  if (name.IsEmpty()) return false;
  const auto pieces = modelKey.Split(u"|");
  for (int32_t i = 0; i < pieces->GetCount(); ++i) {
    if (asciiEqualsIgnoreCase(pieces->GetAt(i), name.GetText())) return true;
  }
  return false;
}
