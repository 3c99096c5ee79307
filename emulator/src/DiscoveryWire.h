// The emulator's own writer of discovery replies: absolute datagram offsets
// taken straight from the wire layouts.
#pragma once

#include "tarn/emulator/DiscoveryResponder.h"

namespace tarn::emu::detail {

Bytes writeWiredReply(const NetworkDevice& device);     // "IMIN", device.wiredLength bytes
Bytes writeWirelessReply(const NetworkDevice& device);  // "__[I_F]__[REG_RSP]", 47 or 111
Bytes writeIpv6Reply(const NetworkDevice& device);      // "kV_Sv6", 98
// Which probe a datagram is, if any.
std::optional<ProbeKind> probeOf(const uint8_t* data, size_t size);

}  // namespace tarn::emu::detail
