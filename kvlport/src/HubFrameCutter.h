// Cuts a received byte stream into hub frames: "KVL", device id, big-endian
// 16-bit length, payload. Bytes before a "KVL" are junk and dropped; a frame
// split over several chunks is held until it is complete. The codec both
// families share does the cutting.
#pragma once

#include "tarn/hubframe/HubFrame.h"

namespace kvl {

using HubFrameCutter = tarn::hubframe::Cutter;

}  // namespace kvl
