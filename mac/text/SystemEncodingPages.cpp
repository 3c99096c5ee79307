// Pages that hand each UTF-16 unit to the platform's string conversion.
#include "KvlCodePages.h"
#include "StringEncoding.h"

namespace tarn {

uint64_t UTF8::encodingValue() { return platform::kEncodingUTF8; }
uint64_t UTF16::encodingValue() { return platform::kEncodingUTF16BE; }
uint64_t UTF32::encodingValue() { return platform::kEncodingUTF32BE; }
uint64_t KS5601::encodingValue() { return platform::kEncodingEUCKR; }
uint64_t BIG5::encodingValue() { return platform::kEncodingBig5; }
uint64_t GB18030::encodingValue() { return platform::kEncodingGB18030; }
// GB2312 prints through GB 18030, which contains it.
uint64_t GB2312::encodingValue() { return platform::kEncodingGB18030; }
uint64_t SHIFT_JIS::encodingValue() { return platform::kEncodingShiftJIS; }

}  // namespace tarn
