// Cuts an 8-bit text into tokens at delimiter bytes, as strtok_r does, on its
// own copy of the text.
#pragma once

#include <memory>

class CKVLTokenizer {
 public:
  // Both texts are copied; a null or empty text leaves no tokens.
  CKVLTokenizer(const char* text, const char* delimiters);
  virtual ~CKVLTokenizer();
  CKVLTokenizer(const CKVLTokenizer&) = delete;
  CKVLTokenizer& operator=(const CKVLTokenizer&) = delete;

  // The next token (inside the tokenizer's copy, valid while it lives), or
  // null when only delimiters or nothing remain.
  const char* NextToken();

 private:
  std::unique_ptr<char[]> m_text;
  int32_t m_textLength = 0;
  std::unique_ptr<char[]> m_delimiters;
  int32_t m_delimitersLength = 0;
  char* m_position = nullptr;
  bool m_firstCall = true;
};
