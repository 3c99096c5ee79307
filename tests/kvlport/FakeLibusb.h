// A USB device behind libusb's own calls: the program that links this file
// gets these definitions instead of the system library's. The device's bulk
// OUT endpoint takes nothing (a stalled printer): every transfer waits its
// whole time-out, as libusb's does, and records it.
#pragma once

#include <cstdint>

namespace kvltest::fakeusb {

// The longest time-out an OUT transfer asked for, and how many began.
unsigned longestOutTimeoutMs();
int outTransfers();
// Blocks until `count` OUT transfers have begun.
void waitForOutTransfers(int count);

}  // namespace kvltest::fakeusb
