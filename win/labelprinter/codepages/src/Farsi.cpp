#include "tarn/codepages/Farsi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "UnitMap.h"
#include "tarn/codepages/CKVLTokenizer.h"
#include "tarn/codepages/TextLine.h"
#include "tarn/core/Wipe.h"

namespace {

// The four forms of a letter by base byte: {end, end joined, inside, inside
// joined}; a zero row means the byte is no letter and stays as it is.
using FormRow = std::array<uint8_t, 4>;

constexpr std::array<FormRow, 256> makeForms() {
  std::array<FormRow, 256> t{};
  struct Row {
    uint8_t base;
    FormRow forms;
  };
  constexpr Row rows[] = {
      {0x90, {0x90, 0x91, 0x90, 0x91}}, {0x93, {0x92, 0x92, 0x93, 0x93}}, {0x95, {0x94, 0x94, 0x95, 0x95}},
      {0x97, {0x96, 0x96, 0x97, 0x97}}, {0x99, {0x98, 0x98, 0x99, 0x99}}, {0x9A, {0x9A, 0x9A, 0x9B, 0x9B}},
      {0x9C, {0x9C, 0x9C, 0x9D, 0x9D}}, {0x9E, {0x9E, 0x9E, 0x9F, 0x9F}}, {0xA0, {0xA0, 0xA0, 0xA1, 0xA1}},
      {0xA7, {0xA7, 0xA7, 0xA8, 0xA8}}, {0xA9, {0xA9, 0xA9, 0xAA, 0xAA}}, {0xAB, {0xAB, 0xAB, 0xAC, 0xAC}},
      {0xAD, {0xAD, 0xAD, 0xAE, 0xAE}}, {0xE1, {0xE1, 0xE2, 0xE4, 0xE3}}, {0xE5, {0xE5, 0xE6, 0xE8, 0xE7}},
      {0xE9, {0xE9, 0xE9, 0xEA, 0xEA}}, {0xEB, {0xEB, 0xEB, 0xEC, 0xEC}}, {0xED, {0xED, 0xED, 0xEE, 0xEE}},
      {0xEF, {0xEF, 0xEF, 0xF0, 0xF0}}, {0xF3, {0xF1, 0xF1, 0xF3, 0xF3}}, {0xF4, {0xF4, 0xF4, 0xF5, 0xF5}},
      {0xF7, {0xF6, 0xF6, 0xF7, 0xF7}}, {0xF9, {0xF9, 0xF9, 0xFB, 0xFA}}, {0xFC, {0xFC, 0xFD, 0xFE, 0xFE}},
  };
  for (const auto& r : rows) t[r.base] = r.forms;
  return t;
}

constexpr std::array<FormRow, 256> kForms = makeForms();

constexpr std::array<uint8_t, 26> kJoining = {0x8E, 0x93, 0x95, 0x97, 0x99, 0x9A, 0x9C, 0x9E, 0xA0,
                                              0xA7, 0xA9, 0xAB, 0xAD, 0xAF, 0xE0, 0xE1, 0xE5, 0xE9,
                                              0xEB, 0xED, 0xEF, 0xF3, 0xF4, 0xF7, 0xF9, 0xFC};

bool isAsciiDigit(uint8_t b) { return b >= '0' && b <= '9'; }
bool isAsciiLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
// The page's digits and Arabic comma.
bool isFarsiDigit(uint8_t b) { return b >= 0x80 && b <= 0x8A; }
bool isLeftToRight(uint8_t b) { return isAsciiDigit(b) || isAsciiLetter(b) || isFarsiDigit(b); }
bool isSeparator(uint8_t b) {
  return b == 0x2C || b == 0x2D || b == 0x2E || b == 0x3A || b == 0x2F || b == 0x28 || b == 0x29 || b == 0x40;
}

}  // namespace

void Farsi::BuildTable() { m_charMap = &tarn::codepages::unitMapFor(tarn::codepages::TableId::Farsi); }

bool Farsi::JoinsNextLetter(uint8_t byte) {
  return std::find(kJoining.begin(), kJoining.end(), byte) != kJoining.end();
}

int32_t Farsi::SelectForms(const uint8_t* line, int32_t n, uint8_t* dest) {
  // Judged on the line as given, so dest must not be the line.
  for (int32_t i = 0; i < n; ++i) {
    const FormRow& row = kForms[line[i]];
    if (row[0] == 0) {
      dest[i] = line[i];
      continue;
    }
    const bool end = i == n - 1 || line[i + 1] == 0x20 || line[i + 1] == 0x0A;
    const bool joined = i > 0 && JoinsNextLetter(line[i - 1]);
    dest[i] = row[(end ? 0 : 2) + (joined ? 1 : 0)];
  }
  return n;
}

void Farsi::ReorderLine(const uint8_t* line, int32_t n, uint8_t* dest) {
  if (n <= 0) return;
  std::vector<uint8_t> r(line, line + n);
  // One flag per position, for lines of any length.
  std::vector<bool> marked(n, false);
  for (int32_t j = 0; j < n; ++j) {
    const uint8_t b = r[j];
    const bool inner = j > 0 && j < n - 1;
    if (isLeftToRight(b) || b == 0x25) {
      marked[j] = true;
    } else if (isSeparator(b) && inner) {
      marked[j] = isLeftToRight(r[j - 1]) || isLeftToRight(r[j + 1]) || r[j + 1] == 0x2B;
    } else if (b == 0x20 && j > 0) {
      marked[j] = r[j - 1] == 0x2E || isFarsiDigit(r[j - 1]);
    } else if (b == 0x2B && inner) {
      marked[j] = isAsciiDigit(r[j + 1]);
    }
  }
  // Left-to-right segments are reversed twice and so read left to right.
  for (int32_t j = 0; j < n;) {
    if (!marked[j]) {
      ++j;
      continue;
    }
    int32_t k = j;
    while (k < n && marked[k]) ++k;
    std::reverse(r.begin() + j, r.begin() + k);
    j = k;
  }
  std::reverse(r.begin(), r.end());
  // A number or word ending in a period moves to the front with what follows.
  int32_t k = 0;
  for (int32_t j = 0; j + 1 < n; ++j) {
    if ((isAsciiDigit(r[j]) || isAsciiLetter(r[j])) && r[j + 1] == 0x2E) {
      k = j;
      break;
    }
  }
  std::rotate(r.begin(), r.begin() + k, r.end());
  std::replace(r.begin(), r.end(), uint8_t{0x8A}, uint8_t{0x89});
  std::memcpy(dest, r.data(), n);
  wipeMemory(r.data(), r.size());
}

int32_t Farsi::ConvertCodepage() {
  const uint8_t* converted = ConvertedBytes();
  if (!converted) return 0;
  CKVLQueue& queue = Queue();
  // The converted bytes end in a zero byte; the tokenizer copies up to it.
  CKVLTokenizer tokens(reinterpret_cast<const char*>(converted), "\n");
  while (const char* token = tokens.NextToken()) {
    const auto n = static_cast<int32_t>(std::strlen(token));
    std::vector<uint8_t> line(n + 1, 0);
    if (m_shape) {
      SelectForms(reinterpret_cast<const uint8_t*>(token), n, line.data());
    } else {
      copyNarrowTextInto(token, reinterpret_cast<char*>(line.data()), n);
    }
    if (m_reorder) ReorderLine(line.data(), n, line.data());
    if (n > 0) queue.Append(line.data(), n);
    appendNewline(queue);
    wipeMemory(line.data(), line.size());
  }
  return static_cast<int32_t>(queue.length);
}
