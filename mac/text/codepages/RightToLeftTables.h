// Tables of the right-to-left pages (generated, see tools/gen_rtl_codepage_tables.py).
#pragma once

#include "KvlTextObject.h"

namespace tarn::codepages {

extern const KvlCodePageTable kPC862;
extern const KvlCodePageTable kPC864;
extern const KvlCodePageTable kPC1256;
extern const KvlCodePageTable kFarsiWithReshaper;

}  // namespace tarn::codepages
