/*
 * Parses JSON leniently into a RapidJSON document and hands out members as integers, text or name
 * lists. Parse first runs the text through preEscape, then checks the depth, and leaves an empty
 * object behind when either the parse or the depth check fails. The getters all rest on Find,
 * which prefers a root member and then searches nested objects; the wide forms convert and call
 * the narrow ones. The depth limit keeps the recursion in findNested and ConvertString bounded.
 */
#include "tarn/catalogue/CKVLJson.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tarn/core/Trace.h"
#include "tarn/core/Wipe.h"

namespace {

using rapidjson::Value;

// A std::string whose bytes are zeroed before it goes away.
struct WipedBuffer {
  // Holds the escaped copy of the text while it is parsed, so that copy is zeroed on every way out
  // of Parse.
  std::string bytes;
  ~WipedBuffer() { wipeMemory(bytes.data(), bytes.size()); }
};

// Gives the letter that follows the backslash in the JSON escape, or 0, which the caller reads as
// "no escape needed".
char escapeLetter(char c) {
  switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\f': return 'f';
    case '\b': return 'b';
    default: return 0;
  }
}

bool isEscapeLetter(char c) { return c == 'n' || c == 'r' || c == 't' || c == 'f' || c == 'b'; }

// Rewrites raw control characters and lone backslashes inside quoted strings
// into escapes, so hand-edited texts still parse.
void preEscape(const char* in, size_t n, std::string& out) {
  out.reserve(n);
  // An odd count means the position is inside a string. Outside strings everything is copied as it
  // stands, so line breaks between members stay plain white space.
  size_t quotes = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = in[i];
    if (c == '"') {
      ++quotes;
      out.push_back(c);
      continue;
    }
    if (quotes % 2 == 0) {
      out.push_back(c);
      continue;
    }
    if (const char letter = escapeLetter(c)) {
      if (i > 0 && in[i - 1] == '\\') {
        out.push_back(c);
      } else {
        out.push_back('\\');
        out.push_back(letter);
      }
      continue;
    }
    if (c == '\\') {
      // At the very end of the text the next character counts as NUL, so a final backslash is
      // doubled.
      const char next = i + 1 < n ? in[i + 1] : '\0';
      if (isEscapeLetter(next)) {
        out.push_back(c);
      } else if (next == '"' || next == '\\') {
        // Both characters are copied and skipped together. An escaped quote is therefore not
        // counted as the end of the string, and the second backslash of a pair cannot be taken for
        // the start of another escape.
        out.push_back(c);
        out.push_back(next);
        ++i;
      } else {
        // For example \d becomes \\d, which the parser reads back as a backslash and a d.
        out.append("\\\\");
      }
      continue;
    }
    out.push_back(c);
  }
}

// Deepest nesting of objects and arrays, walked without recursion.
int32_t depthOf(const Value& root) {
  // An explicit stack, because this walk runs before the depth is known to be within the limit.
  struct Item {
    const Value* value;
    int32_t depth;
  };
  // The root counts as level 1, so {"a":[1]} has depth 2. Plain values add no level, and a
  // document that is just a number gives 0.
  std::vector<Item> stack{{&root, 1}};
  int32_t deepest = 0;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.value->IsObject()) {
      deepest = std::max(deepest, item.depth);
      // Stops at the first value past the limit, so the result then only tells that the limit is
      // exceeded, not how deep the document really is.
      if (deepest > CKVLJson::kMaxDepth) break;
      for (auto it = item.value->MemberBegin(); it != item.value->MemberEnd(); ++it)
        stack.push_back({&it->value, item.depth + 1});
    } else if (item.value->IsArray()) {
      deepest = std::max(deepest, item.depth);
      if (deepest > CKVLJson::kMaxDepth) break;
      for (auto it = item.value->Begin(); it != item.value->End(); ++it) stack.push_back({it, item.depth + 1});
    }
  }
  return deepest;
}

bool sameName(const Value& name, const char* wanted, size_t length) {
  // The length is compared first, so a name that merely begins with the wanted one does not match.
  return name.GetStringLength() == length && std::memcmp(name.GetString(), wanted, length) == 0;
}

// Depth first: each member is compared by name, then searched when it is an
// object, before the walk goes on.
const Value* findNested(const Value& object, const char* name, size_t length) {
  // Searches a member's object before looking at the next member: in {"a":{"x":1},"x":2} the name
  // x gives 1.
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (sameName(it->name, name, length)) return &it->value;
    if (it->value.IsObject()) {
      if (const Value* found = findNested(it->value, name, length)) return found;
    }
  }
  return nullptr;
}

XStringW toWide(XStringA text) {
  const char16_t* wide = text.ToWideChar();
  return XStringW(wide);
}

XStringA toNarrow(const XStringW& text) {
  XStringW copy(text);
  return XStringA(copy.ToMultiByte());
}

void namesOf(const Value& object, XStringAList& out) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) out.Add(XStringA(it->name.GetString()));
}

}  // namespace

CKVLJson::CKVLJson() : separator_(u"|") {}

CKVLJson::~CKVLJson() = default;

bool CKVLJson::Parse(const char* text) {
  if (text == nullptr) return false;
  WipedBuffer work;
  preEscape(text, std::strlen(text), work.bytes);
  // Same grammar as the default flags, without recursion on deep nesting.
  document_.Parse<rapidjson::kParseIterativeFlag>(work.bytes.c_str());
  // The depth is measured only after a successful parse. A root that is an array or a plain value
  // also gives true, but Find then has nothing to search.
  if (!document_.HasParseError() && depthOf(document_) <= kMaxDepth) return true;
  // Drops whatever the failed parse left, so the getters find no members instead of stale or
  // partial ones.
  document_.SetObject();
  return false;
}

const Value* CKVLJson::Find(const char* name) const {
  if (name == nullptr || !document_.IsObject()) return nullptr;
  const size_t length = std::strlen(name);
  // All root names are tried before any nested object. For {"a":{"x":1},"x":2} this returns 2,
  // where a plain depth-first walk would return 1.
  for (auto it = document_.MemberBegin(); it != document_.MemberEnd(); ++it) {
    if (sameName(it->name, name, length)) return &it->value;
  }
  for (auto it = document_.MemberBegin(); it != document_.MemberEnd(); ++it) {
    if (it->value.IsObject()) {
      if (const Value* found = findNested(it->value, name, length)) return found;
    }
  }
  return nullptr;
}

bool CKVLJson::FindValue(const char* name, Value* value) {
  const Value* found = Find(name);
  if (found == nullptr) return false;
  // The copy takes its memory from this document's allocator, so it must not be used after this
  // object is gone. Allocating there is also why the method is not const.
  if (value != nullptr) value->CopyFrom(*found, document_.GetAllocator());
  return true;
}

bool CKVLJson::HasMember(const char* key) const { return Find(key) != nullptr; }

bool CKVLJson::HasMember(const char16_t* key) const { return HasMember(toNarrow(XStringW(key)).GetText()); }

std::unique_ptr<XStringAList> CKVLJson::GetMemberNames(const char* name) const {
  auto names = std::make_unique<XStringAList>();
  // A null or empty name stands for the root. The list is returned in every case and stays empty
  // when the value is no object.
  const Value* object = (name == nullptr || *name == '\0') ? &document_ : Find(name);
  if (object != nullptr && object->IsObject()) namesOf(*object, *names);
  return names;
}

std::unique_ptr<XStringWList> CKVLJson::GetMemberNames(const XStringW& name) const {
  auto narrow = GetMemberNames(toNarrow(name).GetText());
  auto names = std::make_unique<XStringWList>();
  for (int32_t i = 0; i < narrow->GetCount(); ++i) names->Add(toWide(narrow->GetAt(i)));
  return names;
}

bool CKVLJson::GetInt(const char* key, int32_t& out) const {
  const Value* found = Find(key);
  // IsInt refuses 1.0, true, "5" and 2147483648 alike, so a caller's default survives each of
  // them.
  if (found == nullptr || !found->IsInt()) return false;
  out = found->GetInt();
  return true;
}

bool CKVLJson::GetInt(const char16_t* key, int32_t& out) const {
  return GetInt(toNarrow(XStringW(key)).GetText(), out);
}

XStringA CKVLJson::GetString(const char* key) const {
  const Value* found = Find(key);
  // Values of every type are turned into text, so a member written as the number 203 reads as
  // "203".
  return found == nullptr ? XStringA() : ConvertString(*found);
}

XStringW CKVLJson::GetString(const XStringW& key) const { return toWide(GetString(toNarrow(key).GetText())); }

XStringA CKVLJson::GetObjectText(const char* key) const {
  const Value* found = Find(key);
  return (found == nullptr || !found->IsObject()) ? XStringA() : ConvertString(*found);
}

XStringW CKVLJson::GetObjectText(const XStringW& key) const { return toWide(GetObjectText(toNarrow(key).GetText())); }

XStringA CKVLJson::ConvertString(const Value& value) const {
  char number[400];  // "%f" of the largest double needs 317 characters
  switch (value.GetType()) {
    case rapidjson::kNullType: return XStringA("null");
    case rapidjson::kFalseType: return XStringA("false");
    case rapidjson::kTrueType: return XStringA("true");
    case rapidjson::kObjectType: {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      value.Accept(writer);
      XStringA text;
      text.Append(buffer.GetString(), static_cast<int32_t>(buffer.GetSize()));
      // Zeroes the serialised copy before the buffer is freed. The cast is allowed because the
      // buffer is a local, writable object.
      wipeMemory(const_cast<char*>(buffer.GetString()), buffer.GetSize());
      return text;
    }
    case rapidjson::kArrayType: {
      // Each non-empty element is followed by the separator, the last one too: ["a","","b"] with
      // "|" gives "a|b|". Elements that are arrays go through the same steps.
      const XStringA separator = toNarrow(separator_);
      XStringA text;
      for (auto it = value.Begin(); it != value.End(); ++it) {
        const XStringA element = ConvertString(*it);
        if (element.IsEmpty()) continue;
        text.Append(element.GetText(), element.GetLength());
        text.Append(separator.GetText(), separator.GetLength());
      }
      return text;
    }
    case rapidjson::kStringType: return XStringA(value.GetString());
    case rapidjson::kNumberType:
      // Tried first, so 0 to 4294967295 print unsigned and only negative numbers reach the IsInt
      // branch. A fraction gets six decimals: 1.5 becomes "1.500000".
      if (value.IsUint()) {
        std::snprintf(number, sizeof number, "%u", value.GetUint());
      } else if (value.IsInt()) {
        std::snprintf(number, sizeof number, "%d", value.GetInt());
      } else if (value.IsDouble()) {
        std::snprintf(number, sizeof number, "%f", value.GetDouble());
      } else {
        return XStringA();  // needs 64 bits
      }
      return XStringA(number);
  }
  // Reached only for a type outside the cases above, each of which returns.
  traceDebugFormat("CKVLJson::ConvertString", __LINE__, u"Unknown type:%d", static_cast<int32_t>(value.GetType()));
  return XStringA();
}
