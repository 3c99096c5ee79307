#pragma once
// The items that put a text on one display line, shared by the display
// controller and the display on a receipt printer's port.

#include <cstdint>
#include <optional>
#include <string>

#include "KvlCommandVDS.h"

namespace tarn {

// Cursor to the line's first column, the line cleared, the code page (and the
// international set when given), then the text. A line the model lacks drops
// the cursor and text items; the others still go.
inline void addDisplayLine(KvlCommandVDS& builder, int64_t line, int64_t codePage,
                           std::optional<int64_t> internationalCharacterSet, const std::u16string& text) {
  builder.addMoveCursorWithPosX(1, line);
  builder.addClearCursorLine();
  builder.addSetCodePage(codePage);
  if (internationalCharacterSet) builder.addSetInternationalCharacterset(*internationalCharacterSet);
  builder.addDisplayTextWithLine(line, text);
}

}  // namespace tarn
