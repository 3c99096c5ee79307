// The byte stream a receipt printer with USB host ports reads: its own
// printer bytes, with 08 7E forwarding commands mixed in. Written for the
// emulator alone, from the printer's command layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarn::emu::detail {

using Bytes = std::vector<uint8_t>;

// Letters of the forwarding commands the printer knows.
namespace fwd {
constexpr uint8_t kLead0 = 0x08;
constexpr uint8_t kLead1 = 0x7E;
constexpr uint8_t kCustom = 0x43;       // C + G/A/D/I + type ...
constexpr uint8_t kDelivery = 0x44;     // D: data from a peripheral (printer to host)
constexpr uint8_t kFindDevice = 0x49;   // I id
constexpr uint8_t kFindSerial = 0x4E;   // N id
constexpr uint8_t kPnp = 0x50;          // P on/off
constexpr uint8_t kReceive = 0x52;      // R id on/off
constexpr uint8_t kSetSettings = 0x53;  // S id baud data stop parity flow
constexpr uint8_t kSend = 0x64;         // d id len(4, LE) data
constexpr uint8_t kGetSettings = 0x73;  // s id
}  // namespace fwd

// A forwarding command whose length runs past this is taken for junk: its
// header is dropped and the reader looks for the next command.
constexpr uint32_t kMaxForwarded = 64u << 20;

class ForwardReader {
 public:
  struct Sink {
    std::function<void(const uint8_t*, size_t)> raw;                 // the printer's own bytes
    std::function<void(uint8_t letter, const Bytes& args)> command;  // 50, 52, 53, 73, 43, 49, 4E
    std::function<void(uint8_t id, const Bytes& data)> routed;       // 64: data for peripheral id
    // 08 7E id and bytes without a length: up to the next 08 7E or the end
    // of what has arrived.
    std::function<void(uint8_t id, const Bytes& data)> appended;
    // True while the printer's own stream waits for the rest of a command:
    // a trailing 08 is then its argument, not the start of 08 7E.
    std::function<bool()> midCommand;
  };

  void feed(const uint8_t* data, size_t size, const Sink& sink);
  size_t pending() const { return buf_.size(); }
  void reset() { buf_.clear(); }

 private:
  Bytes buf_;
};

// 08 7E letter + body, for replies.
Bytes forwardReply(uint8_t letter, const Bytes& body);
// 08 7E 44 id len(4, LE) data.
Bytes deliveryFrame(uint8_t id, const uint8_t* data, size_t size);

}  // namespace tarn::emu::detail
