// UTF-8 <-> UTF-16 for file system paths (Linux paths are UTF-8 bytes).
#pragma once

#include <string>
#include <string_view>

namespace tarn::platform {

// Ill-formed input becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace tarn::platform
