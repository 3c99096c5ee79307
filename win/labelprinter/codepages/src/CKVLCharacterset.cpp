/*
 * Carries one text from UTF-16 to printer bytes, by the host conversion or by a table, and picks
 * the class for a code-page number. The bytes lie either straight in the output queue or in a
 * buffer of their own. m_convertedInQueue tells which, so that ConvertCodepage knows whether to
 * move them and ReleaseConverted what to wipe. Storing new bytes releases the old ones first.
 */
#include "tarn/codepages/CKVLCharacterset.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "SystemConversion.h"
#include "UnitMap.h"
#include "tarn/codepages/Arabic.h"
#include "tarn/codepages/Farsi.h"
#include "tarn/codepages/TableCharsets.h"
#include "tarn/core/Wipe.h"

using tarn::codepages::UnitMap;

namespace {

// Shared by all converters, so m_charMap points at a real map even before BuildTable has run.
const UnitMap& emptyMap() {
  static const UnitMap map;
  return map;
}

}  // namespace

CKVLCharacterset::CKVLCharacterset() : m_charMap(&emptyMap()) {}

CKVLCharacterset::~CKVLCharacterset() { ReleaseConverted(); }

// Wiping needs the old length, so the fields are reset only afterwards. The one byte more is the
// zero byte behind the converted bytes.
void CKVLCharacterset::ReleaseConverted() {
  if (m_convertedBytes) wipeMemory(m_convertedBytes.get(), m_convertedLength + 1);
  if (m_convertedInQueue) {
    // Keeps the queue's unused bytes zero, as it promises.
    wipeMemory(m_outputQueue.data, m_outputQueue.length);
    m_outputQueue.length = 0;
  }
  m_convertedBytes.reset();
  m_convertedLength = 0;
  m_convertedInQueue = false;
}

void CKVLCharacterset::BuildTable() {}

// Text and length change together, and a negative count is stored as 0, so the later cast to
// size_t cannot turn it into a huge number.
void CKVLCharacterset::SetInputText(const char16_t* text, int32_t count) {
  const bool any = text != nullptr && count > 0;
  m_inputText = any ? text : nullptr;
  m_inputLength = any ? count : 0;
}

// Takes over the buffer, which must have room for length + 1 bytes, because ReleaseConverted wipes
// that many.
void CKVLCharacterset::SetConverted(std::unique_ptr<uint8_t[]> bytes, int32_t length) {
  ReleaseConverted();
  m_convertedBytes = std::move(bytes);
  m_convertedLength = m_convertedBytes ? length : 0;
}

// The pointer holds until the next release. The caller writes at most `capacity` bytes and then
// calls FinishConverted, since the recorded length is 0 until then.
uint8_t* CKVLCharacterset::BeginConverted(int32_t capacity) {
  ReleaseConverted();
  const auto n = static_cast<uint32_t>(std::max(capacity, 0));
  if (!m_convertsIntoQueue) {
    m_convertedBytes = std::make_unique<uint8_t[]>(size_t{n} + 1);
    return m_convertedBytes.get();
  }
  m_convertedInQueue = true;
  return tarn::codepages::roomInQueue(m_outputQueue, n);
}

void CKVLCharacterset::FinishConverted(int32_t length) {
  m_convertedLength = length;
  if (m_convertedInQueue) m_outputQueue.length = static_cast<uint32_t>(length);
}

int32_t CKVLCharacterset::ConvertUni2Codepage() {
  // Every class on the host conversion moves its bytes unchanged, so they
  // go straight into the output queue.
  ReleaseConverted();
  const size_t n =
      tarn::codepages::systemConvert(m_inputText, static_cast<size_t>(m_inputLength), m_codePage, m_outputQueue);
  m_convertedInQueue = true;
  // Capped because a larger count would not fit the signed result.
  FinishConverted(static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)));
  return ConvertCodepage();
}

int32_t CKVLCharacterset::ConvertCodepage() {
  if (m_convertedInQueue) return m_convertedLength;  // already written there
  m_outputQueue.Alloc(static_cast<uint32_t>(m_convertedLength));
  if (m_convertedLength > 0) m_outputQueue.Append(m_convertedBytes.get(), m_convertedLength);
  return m_convertedLength;
}

// Each unit gives exactly one byte, so the input length serves as both capacity and result; a
// surrogate pair therefore gives two bytes.
int32_t CKVLCharacterset::ConvertWithTable() {
  if (!m_inputText || m_inputLength <= 0) return 0;
  uint8_t* bytes = BeginConverted(m_inputLength);
  tarn::codepages::convertWithMap(*m_charMap, m_inputText, m_inputLength, m_defaultChar, bytes);
  FinishConverted(m_inputLength);
  return ConvertCodepage();
}

// The classes on the host conversion do not carry their number: the caller must set m_codePage as
// well, or a converter made for 437 would use page 0, the host's default.
std::unique_ptr<CKVLCharacterset> createCharacterset(int32_t codePage) {
  std::unique_ptr<CKVLCharacterset> cs;
  switch (codePage) {
    case 1: cs = std::make_unique<KATAKANA>(); break;
    case 23: cs = std::make_unique<Thai42>(); break;
    case 27: cs = std::make_unique<Farsi>(); break;
    case 31: cs = std::make_unique<Thai14>(); break;
    case 34: cs = std::make_unique<Thai11>(); break;
    case 35: cs = std::make_unique<Thai18>(); break;
    case 39: cs = std::make_unique<Thai16>(); break;
    case 42: cs = std::make_unique<Khmer>(); break;
    case 49: cs = std::make_unique<TCVN3>(); break;
    case 50: cs = std::make_unique<TCVN3_CAPITAL>(); break;
    case 51: cs = std::make_unique<VISCII>(); break;
    case 52: cs = std::make_unique<CP912>(); break;
    case 437: cs = std::make_unique<CP437>(); break;
    case 737: cs = std::make_unique<CP737>(); break;
    case 775: cs = std::make_unique<CP775>(); break;
    case 850: cs = std::make_unique<CP850>(); break;
    case 852: cs = std::make_unique<CP852>(); break;
    case 855: cs = std::make_unique<CP855>(); break;
    case 857: cs = std::make_unique<CP857>(); break;
    case 858: cs = std::make_unique<CP858>(); break;
    case 860: cs = std::make_unique<CP860>(); break;
    case 862: cs = std::make_unique<CP862>(); break;
    case 863: cs = std::make_unique<CP863>(); break;
    case 864: cs = std::make_unique<Arabic>(); break;
    case 865: cs = std::make_unique<CP865>(); break;
    case 866: cs = std::make_unique<CP866>(); break;
    case 874: cs = std::make_unique<CP874>(); break;
    case 928: cs = std::make_unique<CP928>(); break;
    case 1250: cs = std::make_unique<Windows1250>(); break;
    case 1251: cs = std::make_unique<Windows1251>(); break;
    case 1252: cs = std::make_unique<Windows1252>(); break;
    case 1253: cs = std::make_unique<Windows1253>(); break;
    case 1254: cs = std::make_unique<Windows1254>(); break;
    case 1255: cs = std::make_unique<Windows1255>(); break;
    case 1256: cs = std::make_unique<Arabic>(); break;
    case 1257: cs = std::make_unique<Windows1257>(); break;
    case 1258: cs = std::make_unique<Windows1258>(); break;
    default: cs = std::make_unique<CKVLCharacterset>(); break;
  }
  // Called on the finished object, since a virtual call from the base constructor would reach only
  // the base's empty version.
  cs->BuildTable();
  return cs;
}

// Converts into a queue of its own first, so `out` is replaced only once success is known. The
// zero-filled n + 1 bytes supply the zero byte at the end.
int32_t wideToCodepage(const char16_t* text, int32_t count, std::unique_ptr<uint8_t[]>& out, uint32_t codePage) {
  if (!text || count <= 0) return 0;
  CKVLQueue converted;  // wiped when it goes
  const size_t n = tarn::codepages::systemConvert(text, static_cast<size_t>(count), codePage, converted);
  if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return 0;
  auto bytes = std::make_unique<uint8_t[]>(n + 1);
  std::memcpy(bytes.get(), converted.data, n);
  out = std::move(bytes);
  return static_cast<int32_t>(n);
}

int32_t copyWideText(const char16_t* text, int32_t count, std::unique_ptr<char16_t[]>& out) {
  if (!text || count <= 0) return 0;
  auto copy = std::make_unique_for_overwrite<char16_t[]>(static_cast<size_t>(count) + 1);
  std::memcpy(copy.get(), text, static_cast<size_t>(count) * sizeof(char16_t));
  // The buffer was not zero-filled, so the closing NUL is written by hand.
  copy[count] = 0;
  out = std::move(copy);
  return count;
}

int32_t copyNarrowText(const char* text, std::unique_ptr<char[]>& out) {
  if (!text || !*text) return 0;
  const size_t n = std::strlen(text);
  auto copy = std::make_unique<char[]>(n + 1);
  std::memcpy(copy.get(), text, n);
  out = std::move(copy);
  return static_cast<int32_t>(n);
}

// With "abc" and count 10, four bytes are copied, the zero byte included. With count 2 only "ab"
// is written, so `dest` must already hold a zero byte after it for the final strlen to stop at.
int32_t copyNarrowTextInto(const char* text, char* dest, int32_t count) {
  if (!text || !dest) return 0;
  if (*text && count > 0) {
    // Never read past the text's zero byte.
    const size_t n = std::min(static_cast<size_t>(count), std::strlen(text) + 1);
    std::memcpy(dest, text, n);
  }
  return static_cast<int32_t>(std::strlen(dest));
}
