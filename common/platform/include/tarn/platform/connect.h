// A TCP connection to a host name or numeric address, for both families'
// network ports. A name may resolve to several addresses (a dual-stack name
// gives ::1 before 127.0.0.1; a device may be reachable at only one of
// them): every address is tried, in the resolver's order, within the time of
// the open that asked.
#pragma once

#include <chrono>
#include <functional>

#include "tarn/platform/resolve.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

// The time the caller's open has left, on the caller's clock.
using TimeLeft = std::function<std::chrono::nanoseconds()>;

// Resolves `query` (waiting with `wait`, on the caller's clock), then
// connects to its addresses for at most timeLeft() (asked once, after the
// resolution) of real time, but never less than `least`: a connect that a
// refusal or an unreachable network ends moves on to the next address at
// once; one still unanswered after a short stagger (250 ms, less when the
// time left is short for the addresses still to try) keeps going while the
// next is started beside it. The first that connects wins; the rest are
// closed. A connection to itself (a loopback port in the ephemeral range
// with nothing listening) counts as refused. A readable `cancel` descriptor
// ends the wait. Answers a non-blocking, close-on-exec socket with
// TCP_NODELAY, or none (errno: ETIMEDOUT when the time ran out,
// EHOSTUNREACH for a name that did not resolve, ECANCELED, or the last
// address's error).
UniqueFd connectStream(const ResolveQuery& query, const ResolveWait& wait, const TimeLeft& timeLeft,
                       std::chrono::nanoseconds least = {}, int cancel = -1);
// The same with the whole open, resolution included, before `deadline` on
// the steady clock.
UniqueFd connectStreamBefore(const ResolveQuery& query, std::chrono::steady_clock::time_point deadline);

}  // namespace tarn::platform
