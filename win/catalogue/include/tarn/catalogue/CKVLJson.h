// JSON reader of the device catalogue over RapidJSON. Adds a tolerant parse
// (raw control characters and stray backslashes inside strings are escaped
// first), a key search that also walks nested objects, UTF-16 getters and a
// text form of any value. All text exchanged with the document is 8-bit in
// the system ANSI code page.
#pragma once

#include <cstdint>
#include <memory>

#include <rapidjson/document.h>

#include "tarn/core/XStringA.h"
#include "tarn/core/XStringList.h"
#include "tarn/core/XStringW.h"

class CKVLJson {
 public:
  // Objects and arrays nested deeper than this make Parse fail, which bounds
  // every recursive walk over the document.
  static constexpr int32_t kMaxDepth = 256;

  CKVLJson();
  virtual ~CKVLJson();
  CKVLJson(const CKVLJson&) = delete;
  CKVLJson& operator=(const CKVLJson&) = delete;

  // True when the NUL-terminated text parsed; on failure every getter finds
  // nothing. A null text gives false.
  bool Parse(const char* text);

  bool HasMember(const char16_t* key) const;
  bool HasMember(const char* key) const;
  // First member of that name: at the root, else depth first through nested
  // objects (never inside arrays). `value`, when given, receives a deep copy.
  bool FindValue(const char* name, rapidjson::Value* value);
  // Names of the root's members (empty name) or of the object found for the
  // name, in document order; empty when nothing is found.
  std::unique_ptr<XStringWList> GetMemberNames(const XStringW& name) const;
  std::unique_ptr<XStringAList> GetMemberNames(const char* name) const;
  // True only for an integer in the signed 32-bit range; `out` is untouched
  // otherwise.
  bool GetInt(const char16_t* key, int32_t& out) const;
  bool GetInt(const char* key, int32_t& out) const;
  XStringW GetString(const XStringW& key) const;
  XStringA GetString(const char* key) const;
  // Compact JSON of the object found; empty when absent or not an object.
  XStringW GetObjectText(const XStringW& key) const;
  XStringA GetObjectText(const char* key) const;
  XStringA ConvertString(const rapidjson::Value& value) const;

  void SetSeparator(const XStringW& separator) { separator_ = separator; }
  const XStringW& GetSeparator() const { return separator_; }

 private:
  const rapidjson::Value* Find(const char* name) const;

  rapidjson::Document document_;
  XStringW separator_;
};
