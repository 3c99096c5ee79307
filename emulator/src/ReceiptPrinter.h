// The emulated receipt printer: what it answers to the commands it reads and
// the automatic status block it sends. Not locked: the emulator calls it under
// its own mutex.
#pragma once

#include "ReceiptStream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::emu::detail {

struct ReceiptSettings {
  std::string model = "KAVELOR_RP82";
  std::string firmware = "V1.00";
  uint8_t modelId = 0x82;  // the answer to GS I 1
  bool coverOpen = false;
  bool paperEmpty = false;
  std::optional<std::array<uint8_t, 4>> block;  // a block set by the test instead of the computed one
  std::array<std::string, 6> statistics{"0", "0", "0", "0", "0", "0"};
  uint8_t battery = '3';
  uint32_t printBuffer = 0;
  // Out of paper or cover open: end-of-job requests wait in the buffer,
  // real-time requests are still answered.
  bool holdEndOfJob = false;
  // Memory switch groups, eight characters each ("00000000" when never set).
  std::map<uint8_t, std::string> memorySwitches;
  // The card reader's start and end sentinels of tracks 1 to 3.
  std::array<std::array<std::string, 2>, 3> sentinels{{{"%", "?"}, {";", "?"}, {";", "?"}}};
  // The smart card's answer body to a whole 1F 53 request; unset: the built-in card.
  std::function<std::optional<Bytes>(const Bytes&)> smartCard;
  bool cardPowered = false;
};

constexpr size_t kSwitchGroupSize = 8;
constexpr uint8_t kMsrSwitchGroup = 8;

std::string memorySwitch(const ReceiptSettings& s, uint8_t group);
// The card reader's sentinel mode (0 to 2, 3 for none) and encryption, as
// switch group 8 gives them: character 1 not '0' encrypts, characters 2 and 3
// "00", "01", "10" are modes 0, 1, 2.
int sentinelMode(const ReceiptSettings& s);
bool msrEncrypted(const ReceiptSettings& s);
// A swipe in the form of the current sentinel mode; nullopt for a set of
// tracks that form has no record for.
std::optional<Bytes> cardRecord(const ReceiptSettings& s, const std::array<std::optional<std::string>, 3>& tracks);

// The automatic status block of the printer's state.
std::array<uint8_t, 4> statusBlock(const ReceiptSettings& s);

// One printer's input (one per route: the direct link or a device id).
class ReceiptPrinter {
 public:
  struct Out {
    Bytes answer;         // the answers to one delivery, sent together
    bool status = false;  // automatic status back was switched on: send a block
  };
  using Record = ReceiptStream::Sink;

  void feed(ReceiptSettings& s, const uint8_t* data, size_t size, Out& out, const Record& record);
  bool asb() const { return asb_; }
  void dropInput() { stream_ = ReceiptStream{}; }  // a half command dies with its link
  bool midCommand() const { return stream_.pending() > 0; }
  // The answers to the end-of-job requests held so far, in order; forgets them.
  std::vector<Bytes> takeHeldEndOfJob() { return std::exchange(heldEndOfJob_, {}); }

  Bytes probe{0x00};  // the answer to GS I 4; empty: none

 private:
  void respond(ReceiptSettings& s, const std::string& name, const Bytes& cmd, Out& out);

  ReceiptStream stream_;
  bool asb_ = false;
  std::vector<Bytes> heldEndOfJob_;
};

}  // namespace tarn::emu::detail
