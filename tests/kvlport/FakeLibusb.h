// A USB device behind libusb's own calls: the program that links this file
// gets these definitions instead of the system library's. One device with a
// bulk IN and a bulk OUT endpoint of 64-byte packets. By default its OUT
// endpoint takes nothing (a stalled printer): every transfer waits its whole
// time-out, as libusb's does, and records it. What it sends is handed to IN
// transfers packet by packet, as they are asked for; a transfer waits for
// its packet with no end of its own, as an IN transfer without time-out does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvltest::fakeusb {

// A fresh device: nothing to send, OUT stalled, no hold, plugged in.
void reset();

// The device sends `bytes` (cut into 64-byte packets).
void send(const std::vector<uint8_t>& bytes);
// While on, an IN transfer that came back with bytes is kept from its caller
// (as a transfer the kernel finished and libusb has not handed on yet).
void holdIn(bool on);
// Blocks until an IN transfer with bytes waits in the hold.
void waitUntilHeld();
// The device goes away: every transfer under way ends with "no device", new
// ones are refused, and its descriptor hangs up.
void unplug();
// Waits until every IN transfer is back with its caller, none is being
// handed back and none went out again, though the device has more to send;
// false when `limit` passed.
bool waitUntilInsParked(std::chrono::milliseconds limit);
// Waits until a transfer was cancelled or libusb was asked to handle events
// `rounds` times since the reset; false when `limit` passed.
bool waitForSpinOrCancel(int rounds, std::chrono::milliseconds limit);
// How many times libusb was asked to handle events since the reset.
int eventRoundsSoFar();
// What the device had still to send when it went.
size_t bytesNeverSent();

// The OUT endpoint takes what is written (true) or stalls (false).
void takeOut(bool on);
std::vector<uint8_t> taken();

// The longest time-out an OUT transfer asked for, and how many began.
unsigned longestOutTimeoutMs();
int outTransfers();
// Blocks until `count` OUT transfers have begun.
void waitForOutTransfers(int count);

// Transfers submitted and not yet handed back through their callback, and
// libusb contexts open (each link has its own).
int transfersUnderWay();
int openContexts();

}  // namespace kvltest::fakeusb
