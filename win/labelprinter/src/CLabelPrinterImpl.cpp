// The builder object, line conversion, printer settings and the print job.
#include "tarn/labelprinter/CLabelPrinterImpl.h"

#include <memory>

#include "LineText.h"
#include "tarn/codepages/CKVLCharacterset.h"
#include "tarn/core/Wipe.h"

using namespace tarn::labelprinter;

namespace {

constexpr uint32_t kCommandBufferSize = 64;
constexpr uint32_t kNewLabelSize = 1024;

// Gives back what a failed print job had already put into the caller's queue.
void truncateQueue(CKVLQueue& queue, uint32_t length) {
  // A queue at or below the mark has nothing to give back; without this test the unsigned
  // subtraction below would wrap to a huge wipe size.
  if (queue.length <= length) return;
  // The wipe comes before the new length because its size is worked out from the old one.
  wipeMemory(queue.data + length, queue.length - length);
  queue.length = length;
}

}  // namespace

namespace tarn::labelprinter {

// Default converter: builds a character set object for the given page, converts the line and
// appends the bytes to out. The result is what Append returns; callers take 0 for a non-empty line
// as a failed conversion.
uint32_t convertWithCharacterset(const char16_t* line, int32_t count, int32_t codePage, CKVLQueue& out) {
  std::unique_ptr<CKVLCharacterset> cs = createCharacterset(codePage);
  cs->m_defaultChar = '?';
  cs->SetInputText(line, count);
  cs->m_codePage = static_cast<uint32_t>(codePage);
  cs->ConvertUni2Codepage();
  const CKVLQueue& bytes = cs->OutputQueue();
  return out.Append(bytes.data, bytes.length);
}

}  // namespace tarn::labelprinter

CLabelPrinterImpl::CLabelPrinterImpl() : CLabelPrinterImpl(convertWithCharacterset) {}

// Every conversion of this object goes through the converter passed here. The default constructor
// delegates with convertWithCharacterset.
CLabelPrinterImpl::CLabelPrinterImpl(LineConverter converter)
    : commandBuffer(kCommandBufferSize), converter_(converter) {
  reset();
}

CLabelPrinterImpl::~CLabelPrinterImpl() = default;

// Puts back the starting values of the settings. It adds no command line and leaves commandBuffer
// alone, so lines already collected stay in the label.
void CLabelPrinterImpl::reset() {
  conversionCodepage = 0;
  labelLength = 1261;
  gapLength = 0;
  mediaType = u"G";
  offsetLength = 0;
  printingType = u"d";
  orientation = u"T";
  horizontalMargin = 0;
  verticalMargin = 0;
  printWidth = 0;
  speed = 4;
  density = 10;
  cuttingPosition = 0;
  autoCutText = u"n";
  cutPeriod = 0;
  codepageNumber = 0;
}

uint32_t CLabelPrinterImpl::convert(const XStringW& line, int32_t page, CKVLQueue& queue) const {
  return converter_(line.GetText(), line.GetLength(), page, queue);
}

// Returns the converter's raw count, unlike addLine, which turns it into a result code.
uint32_t CLabelPrinterImpl::appendCommand(const XStringW& line) {
  return convert(line, conversionCodepage, commandBuffer);
}

uint32_t CLabelPrinterImpl::appendCommandTo(const XStringW& line, CKVLQueue& queue) {
  return convert(line, conversionCodepage, queue);
}

// The setters store a new value only after this reports success, so a refused line does not change
// what later setup blocks repeat.
int32_t CLabelPrinterImpl::addLine(const XStringW& line, int32_t page) {
  // A line that converts to nothing would silently leave the label.
  if (convert(line, page, commandBuffer) == 0 && !line.IsEmpty()) {
    return TARN_RESULT_CODEPAGE_NOT_SUPPORTED;
  }
  return TARN_RESULT_SUCCESS;
}

// Only the low byte of the letter counts. 'J' gives 932 and 'U' gives 0, while a letter without an
// entry, such as 'A', keeps the current conversionCodepage.
int32_t CLabelPrinterImpl::codepageForFont(int32_t fontLetter) const {
  return codepageForFontLetter(lowByte(fontLetter), conversionCodepage);
}

// An index outside 1 to 22 has no page and is sent and stored as 0: index 30 with international 2
// gives "CS2,0", while index 6 gives "CS2,6" and page 1252.
int32_t CLabelPrinterImpl::setCharacterset(int32_t index, int32_t international) {
  const int32_t page = codepageForCharactersetIndex(index);
  const int32_t storedIndex = page == 0 ? 0 : index;
  XStringW line;
  line.Format(u"CS%d,%d\r\n", international, storedIndex);
  // The line is converted with the new page while the old one is still in force; on failure no
  // field has changed yet.
  const int32_t rc = addLine(line, page);
  if (rc != TARN_RESULT_SUCCESS) return rc;
  codepageIndex = storedIndex;
  internationalCharset = international;
  codepageNumber = page;
  // addText may later move conversionCodepage to a font's page; codepageNumber keeps the page
  // chosen here.
  conversionCodepage = codepageNumber;
  return TARN_RESULT_SUCCESS;
}

// Checking, sending and storing all use the low byte, so 0x164 counts as 'd' and gives "STd". NUL,
// CR and LF are refused before anything is added.
int32_t CLabelPrinterImpl::setPrintingType(int32_t letter) {
  if (!isLineSafeLetter(letter)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  line.Format(u"ST%c\r\n", static_cast<int>(lowByte(letter)));
  const int32_t rc = addLine(line);
  if (rc == TARN_RESULT_SUCCESS) printingType = letterText(letter);
  return rc;
}

int32_t CLabelPrinterImpl::setMargin(int32_t horizontal, int32_t vertical) {
  XStringW line;
  line.Format(u"SM%d,%d\r\n", horizontal, vertical);
  const int32_t rc = addLine(line);
  if (rc == TARN_RESULT_SUCCESS) {
    horizontalMargin = horizontal;
    verticalMargin = vertical;
  }
  return rc;
}

int32_t CLabelPrinterImpl::setLength(int32_t length, int32_t gap, const char16_t* media, int32_t offset) {
  // The media type is repeated in every later setup block.
  if (hasLineBreak(media)) return TARN_RESULT_INVALID_ARGUMENT;
  const XStringW mediaText(media);
  XStringW line;
  line.Format(u"SL%d,%d,%s,%d\r\n", length, gap, mediaText.GetText(), offset);
  const int32_t rc = addLine(line);
  if (rc != TARN_RESULT_SUCCESS) return rc;
  labelLength = length;
  gapLength = gap;
  mediaType = mediaText;
  // setOffset writes this same field, so the later of the two calls decides the offset in the
  // setup block.
  offsetLength = offset;
  return TARN_RESULT_SUCCESS;
}

// The format must hold exactly one %d, which takes value. field refers to the member behind the
// setting and keeps its old value when the line fails.
int32_t CLabelPrinterImpl::addSetting(const char16_t* format, int32_t value, int32_t& field) {
  XStringW line;
  line.Format(format, value);
  const int32_t rc = addLine(line);
  if (rc == TARN_RESULT_SUCCESS) field = value;
  return rc;
}

int32_t CLabelPrinterImpl::setWidth(int32_t width) { return addSetting(u"SW%d\r\n", width, printWidth); }

int32_t CLabelPrinterImpl::setSpeed(int32_t value) { return addSetting(u"SS%d\r\n", value, speed); }

int32_t CLabelPrinterImpl::setDensity(int32_t value) { return addSetting(u"SD%d\r\n", value, density); }

int32_t CLabelPrinterImpl::setOrientation(int32_t letter) {
  // The letter is repeated in every later setup block.
  if (!isLineSafeLetter(letter)) return TARN_RESULT_INVALID_ARGUMENT;
  XStringW line;
  line.Format(u"SO%c\r\n", static_cast<int>(lowByte(letter)));
  const int32_t rc = addLine(line);
  if (rc == TARN_RESULT_SUCCESS) orientation = letterText(letter);
  return rc;
}

int32_t CLabelPrinterImpl::setOffset(int32_t offset) { return addSetting(u"SA%d\r\n", offset, offsetLength); }

int32_t CLabelPrinterImpl::setCuttingPosition(int32_t position) {
  return addSetting(u"TA%d\r\n", position, cuttingPosition);
}

// The state is not stored, so the setup block does not repeat it. Any non-zero value switches the
// rewinder on.
int32_t CLabelPrinterImpl::setRewinder(int32_t enable) {
  return addLine(XStringW(enable != 0 ? u"RWD1\r\n" : u"RWD0\r\n"));
}

// Adds no line now; buildCutCommand turns these two fields into the cut command when the label is
// printed.
int32_t CLabelPrinterImpl::setAutoCutter(int32_t enable, int32_t period) {
  if (enable != 0) {
    autoCutText = u"y";
    cutPeriod = period;
  } else {
    autoCutText = u"n";
    // The period must go back to 0, because buildCutCommand looks at it first: a leftover 5 would
    // still send "CUTy,5".
    cutPeriod = 0;
  }
  return TARN_RESULT_SUCCESS;
}

// Built anew from the stored fields for each print. After reset() it reads "SOT", "SL1261,0,G,0"
// and "SM0,0", each with CR LF.
XStringW CLabelPrinterImpl::buildSetupCommands() const {
  XStringW block;
  block.Format(u"SO%s\r\n", orientation.GetText());
  // The media type "C" is sent without the offset, for example "SL1261,0,C".
  if (mediaType.GetLength() == 1 && mediaType.GetText()[0] == u'C') {
    block.AppendFormat(u"SL%d,%d,%s\r\n", labelLength, gapLength, mediaType.GetText());
  } else {
    block.AppendFormat(u"SL%d,%d,%s,%d\r\n", labelLength, gapLength, mediaType.GetText(), offsetLength);
  }
  block.AppendFormat(u"SM%d,%d\r\n", horizontalMargin, verticalMargin);
  return block;
}

XStringW CLabelPrinterImpl::buildCutCommand() const {
  XStringW line;
  // Periods up to 1 send just the stored letter, "CUTy" or "CUTn"; a period of 3 sends "CUTy,3".
  if (cutPeriod <= 1) {
    line.Format(u"CUT%s\r\n", autoCutText.GetText());
  } else {
    line.Format(u"CUTy,%d\r\n", cutPeriod);
  }
  return line;
}

// Appends setup block, collected label, cut command and print command to out, in that order. On
// failure out returns to its entry length and the label is kept; on success the label is given up,
// so a second call sends just the setup, cut and print lines.
int32_t CLabelPrinterImpl::printBuffer(int32_t copies, CKVLQueue& out) {
  const uint32_t start = out.length;
  auto addTo = [&](const XStringW& text) { return convert(text, conversionCodepage, out) != 0 || text.IsEmpty(); };
  int32_t rc = TARN_RESULT_SUCCESS;
  if (!addTo(buildSetupCommands())) {
    rc = TARN_RESULT_CODEPAGE_NOT_SUPPORTED;
  } else if (commandBuffer.length != 0 &&
             out.Append(commandBuffer.data, commandBuffer.length) != commandBuffer.length) {
    // Fewer bytes appended than the label holds counts as failure, since a cut-off label must not
    // be printed.
    rc = TARN_RESULT_FAILURE;
  } else if (!addTo(buildCutCommand())) {
    rc = TARN_RESULT_CODEPAGE_NOT_SUPPORTED;
  } else if (copies > 0) {
    // With copies at 0 or below no P line is added, yet the call succeeds and the label still
    // leaves the builder.
    XStringW print;
    print.Format(u"P%d\r\n", copies);
    if (!addTo(print)) rc = TARN_RESULT_CODEPAGE_NOT_SUPPORTED;
  }
  if (rc != TARN_RESULT_SUCCESS) {
    // The label stays in the builder, and the caller's queue as it was.
    truncateQueue(out, start);
    return rc;
  }
  if (!commandBuffer.Alloc(kNewLabelSize)) {
    // Never send the old label twice, even without memory for a fresh buffer.
    truncateQueue(commandBuffer, 0);
  }
  return TARN_RESULT_SUCCESS;
}
