// Fuzz target over the label printer's query replies: the model name, firmware
// and statistics texts, the status bytes, and the pacing row look-up that the
// reported name drives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/labelprinter/LabelQueries.h"
#include "tarn/labelprinter/PrinterModelTable.h"
#include "tarn/platform/ansi.h"

using namespace tarn::labelprinter;

namespace {

bool blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

bool isStatusCode(int32_t code) { return code == 0 || (code >= 1 && code <= 256 && (code & (code - 1)) == 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const PrinterInfoMap* const table = [] {
    auto* map = new PrinterInfoMap;
    loadPrinterInfo(*map);
    return map;
  }();

  // The reply as the query hands it over: the bytes read, then a zero.
  std::vector<uint8_t> reply(data, data + size);
  reply.push_back(0);
  const std::u16string text = replyText(reply.data(), size);
  size_t end = 0;
  while (end < size && data[end] != 0) ++end;
  if (text.size() != end) std::abort();
  for (size_t i = 0; i < end; ++i)
    if (text[i] != tarn::platform::ansiToUnit(data[i])) std::abort();

  const std::u16string name = trimTrailingSpace(text);
  if (name.size() > text.size() || text.compare(0, name.size(), name) != 0) std::abort();
  if (!name.empty() && blank(name.back())) std::abort();

  if (size >= 2 && !isStatusCode(statusCode(data[0], data[1]))) std::abort();

  if (const KVLPRT_INFO* row = findPrinterInfoIn(*table, name)) {
    if (row->modelName.empty() || name.find(row->modelName) == std::u16string::npos) std::abort();
  }
  return 0;
}
