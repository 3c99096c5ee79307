// LZMA-alone streams as the printers' compressed graphics carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarn::emu::detail {

// What the stream decodes to; nullopt when it is malformed, does not end, or
// would decode to more than `limit` bytes.
std::optional<std::vector<uint8_t>> decodeAloneLzma(const uint8_t* data, size_t count, size_t limit);

}  // namespace tarn::emu::detail
