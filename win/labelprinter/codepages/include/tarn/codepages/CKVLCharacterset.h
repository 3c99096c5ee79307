// Code-page converters of the label printer library: one object per command
// line turns its UTF-16 text into the bytes of the printer's code page. The
// converter reads the caller's text in place, so the text must stay valid
// until ConvertUni2Codepage has run.
//
//   std::unique_ptr<CKVLCharacterset> cs = createCharacterset(page);
//   cs->m_defaultChar = '?';
//   cs->SetInputText(text, count);
//   cs->m_codePage = page;
//   cs->ConvertUni2Codepage();
//   // the bytes: cs->OutputQueue().data, cs->OutputQueue().length
#pragma once

#include <cstdint>
#include <memory>

#include "tarn/core/CKVLQueue.h"

namespace tarn::codepages {
class UnitMap;
}

class CKVLCharacterset {
 public:
  CKVLCharacterset();
  virtual ~CKVLCharacterset();
  CKVLCharacterset(const CKVLCharacterset&) = delete;
  CKVLCharacterset& operator=(const CKVLCharacterset&) = delete;

  // Fills the character map from the class's table; nothing in the base.
  virtual void BuildTable();
  // Converts the input text, then runs ConvertCodepage; returns its result,
  // 0 without input text.
  virtual int32_t ConvertUni2Codepage();
  // Moves the converted bytes into the output queue; returns their count.
  virtual int32_t ConvertCodepage();

  // The first `count` units of the text (NUL units included) become the
  // input; a null text or a count of 0 or less leaves no input. The text is
  // not copied: the conversion reads it straight into the output queue.
  void SetInputText(const char16_t* text, int32_t count);
  int32_t InputLength() const { return m_inputLength; }
  const CKVLQueue& OutputQueue() const { return m_outputQueue; }

  // Only the system conversion reads it; 0 is the host's default page.
  uint32_t m_codePage = 0;
  // Written by the table conversions for every unit their table lacks.
  uint8_t m_defaultChar = '?';
  // Read only by the right-to-left pages.
  bool m_reorder = true;
  bool m_shape = true;

 protected:
  // The shared table conversion: one byte per UTF-16 unit.
  int32_t ConvertWithTable();
  const char16_t* InputText() const { return m_inputText; }
  // Converted bytes in a buffer of their own, for classes whose
  // ConvertCodepage reworks them.
  void SetConverted(std::unique_ptr<uint8_t[]> bytes, int32_t length);
  const uint8_t* ConvertedBytes() const { return m_convertedBytes.get(); }
  int32_t ConvertedLength() const { return m_convertedLength; }
  CKVLQueue& Queue() { return m_outputQueue; }
  // Zero-filled room for `capacity` converted bytes. Where the class moves
  // the bytes unchanged (the base ConvertCodepage), that room is the output
  // queue itself, so no copy is made; otherwise it is a buffer of its own
  // with a zero byte after the room. FinishConverted then records how many
  // were written.
  uint8_t* BeginConverted(int32_t capacity);
  void FinishConverted(int32_t length);

  const tarn::codepages::UnitMap* m_charMap;
  // False in classes whose ConvertCodepage reads the converted bytes apart
  // from the output queue.
  bool m_convertsIntoQueue = true;

 private:
  void ReleaseConverted();

  const char16_t* m_inputText = nullptr;
  int32_t m_inputLength = 0;
  std::unique_ptr<uint8_t[]> m_convertedBytes;
  int32_t m_convertedLength = 0;
  bool m_convertedInQueue = false;
  CKVLQueue m_outputQueue;
};

// A new converter for the code-page number with its table built. Numbers
// without a class of their own (0, negative and unknown ones included) give
// the base class, which uses the host conversion.
std::unique_ptr<CKVLCharacterset> createCharacterset(int32_t codePage);

// Converts `count` units with the host conversion for the code page. On
// success `out` holds the bytes and one zero byte after them, and the count
// of bytes is returned; a null text, a count of 0 or a page the host does not
// convert returns 0 and leaves `out` unchanged.
int32_t wideToCodepage(const char16_t* text, int32_t count, std::unique_ptr<uint8_t[]>& out, uint32_t codePage);

// `out` becomes a copy of the first `count` units followed by a NUL unit;
// returns count. A null text or a count of 0 or less returns 0, `out` unchanged.
int32_t copyWideText(const char16_t* text, int32_t count, std::unique_ptr<char16_t[]>& out);

// `out` becomes a copy of the NUL-terminated text with its zero byte; returns
// its length. A null or empty text returns 0, `out` unchanged.
int32_t copyNarrowText(const char* text, std::unique_ptr<char[]>& out);

// Copies `count` bytes of the text into `dest` (never more than the text and
// its zero byte) and returns the length of the text then in `dest`.
int32_t copyNarrowTextInto(const char* text, char* dest, int32_t count);

// Classes of the host conversion: they behave as the base class.
#define TARN_SYSTEM_CHARSET(Name) \
  class Name : public CKVLCharacterset {};
TARN_SYSTEM_CHARSET(CP437)
TARN_SYSTEM_CHARSET(CP737)
TARN_SYSTEM_CHARSET(CP775)
TARN_SYSTEM_CHARSET(CP850)
TARN_SYSTEM_CHARSET(CP852)
TARN_SYSTEM_CHARSET(CP855)
TARN_SYSTEM_CHARSET(CP857)
TARN_SYSTEM_CHARSET(CP858)
TARN_SYSTEM_CHARSET(CP860)
TARN_SYSTEM_CHARSET(CP862)
TARN_SYSTEM_CHARSET(CP863)
TARN_SYSTEM_CHARSET(CP865)
TARN_SYSTEM_CHARSET(CP866)
TARN_SYSTEM_CHARSET(CP874)
TARN_SYSTEM_CHARSET(Windows1250)
TARN_SYSTEM_CHARSET(Windows1251)
TARN_SYSTEM_CHARSET(Windows1252)
TARN_SYSTEM_CHARSET(Windows1253)
TARN_SYSTEM_CHARSET(Windows1254)
TARN_SYSTEM_CHARSET(Windows1255)
TARN_SYSTEM_CHARSET(Windows1257)
TARN_SYSTEM_CHARSET(Windows1258)
#undef TARN_SYSTEM_CHARSET
