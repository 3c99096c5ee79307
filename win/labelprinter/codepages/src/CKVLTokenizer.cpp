/*
 * Walks through its own copy of the text and writes a zero byte over the delimiter that ends a
 * token, so each token is a terminated string inside that copy.
 */
#include "tarn/codepages/CKVLTokenizer.h"

#include <cstring>

#include "tarn/codepages/CKVLCharacterset.h"
#include "tarn/core/Wipe.h"

CKVLTokenizer::CKVLTokenizer(const char* text, const char* delimiters) {
  m_textLength = copyNarrowText(text, m_text);
  m_delimitersLength = copyNarrowText(delimiters, m_delimiters);
}

CKVLTokenizer::~CKVLTokenizer() {
  if (m_text) wipeMemory(m_text.get(), m_textLength + 1);
  if (m_delimiters) wipeMemory(m_delimiters.get(), m_delimitersLength + 1);
}

const char* CKVLTokenizer::NextToken() {
  if (!m_text) return nullptr;
  char* start = m_firstCall ? m_text.get() : m_position;
  m_firstCall = false;
  if (!start) return nullptr;
  const char* delims = m_delimiters ? m_delimiters.get() : "";
  // Skips a whole run of delimiters, so "\n\nAB" cut at "\n" gives "AB" and no empty tokens.
  start += std::strspn(start, delims);
  if (*start == '\0') {
    m_position = start;
    return nullptr;
  }
  char* end = start + std::strcspn(start, delims);
  if (*end != '\0') {
    *end = '\0';
    m_position = end + 1;
  } else {
    m_position = end;
  }
  return start;
}
