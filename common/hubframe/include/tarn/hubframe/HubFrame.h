// The hub frame both families write to and read from the hub's shared link:
// "KVL", the one-byte device id, the payload length as 16 bits big-endian,
// the payload. Built and read here only; the standard library alone, so that
// it can be fuzzed on its own.
//
// Every reader checks the length before it touches a byte: a short or broken
// frame gives nothing, never a read past its end. The emulator keeps its own
// codec, so that each checks the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tarn::hubframe {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr std::array<uint8_t, 3> kMagic = {0x4B, 0x56, 0x4C};  // "KVL"
inline constexpr size_t kHeaderSize = 6;                              // magic, device id, length
inline constexpr size_t kMaxPayload = 0xFFFF;

// Offsets in the header.
inline constexpr size_t kIdOffset = 3;
inline constexpr size_t kLengthOffset = 4;

// Device ids: the hub itself, and every device (also the hub's presence reports).
inline constexpr uint8_t kHubId = 0;
inline constexpr uint8_t kAllDevicesId = 255;

// The hub commands that bracket one peripheral's data: a frame to the hub
// whose payload is the command and the peripheral's id.
inline constexpr uint8_t kPageStart = 0x70;
inline constexpr uint8_t kPageFinish = 0x71;
inline constexpr size_t kPageCommandSize = kHeaderSize + 2;
// Page start, the frame's header and page finish around one payload.
inline constexpr size_t kBracketedFraming = 2 * kPageCommandSize + kHeaderSize;

using Header = std::array<uint8_t, kHeaderSize>;
using PageCommand = std::array<uint8_t, kPageCommandSize>;

// --- writing

// The header of a frame with `length` payload bytes.
Header header(uint8_t deviceId, uint16_t length);
// Page start or page finish (`command`) for `deviceId`, a whole frame to the hub.
PageCommand pageCommand(uint8_t command, uint8_t deviceId);
// Appends one frame (an empty payload gives a bare header); false, with
// nothing appended, when the payload is longer than kMaxPayload.
bool appendFrame(Bytes& out, uint8_t deviceId, ByteView payload);
// Appends the payload cut into frames of at most kMaxPayload bytes each, in
// order; an empty payload appends nothing.
void appendFrames(Bytes& out, uint8_t deviceId, ByteView payload);

// --- reading

struct FrameHeader {
  uint8_t deviceId = 0;
  uint16_t length = 0;  // payload bytes announced
  bool operator==(const FrameHeader&) const = default;
};
// The header at the start of `bytes`: nothing when fewer than kHeaderSize
// bytes are there or they do not begin with the magic.
std::optional<FrameHeader> readHeader(ByteView bytes);
// Offset of the first whole magic in `bytes`; bytes.size() when there is none.
size_t findMagic(ByteView bytes);
// Offset of the first byte that may begin a frame: a whole magic, or a tail
// that is the magic's beginning; bytes.size() when there is none.
size_t findFrameStart(ByteView bytes);

// Cuts a byte stream fed in pieces into whole frames. Bytes that cannot begin
// a frame are junk and dropped; a frame split over pieces is held until it is
// whole. Every announced length is accepted (at most kMaxPayload by its width).
// A frame that cannot be held for lack of memory is dropped whole, as its
// header announces it, and cutting goes on at the next frame: no frame is ever
// joined from bytes of two. The sink is not to throw.
class Cutter {
 public:
  using FrameSink = std::function<void(uint8_t id, const uint8_t* payload, size_t length)>;

  // Told what becomes of bytes that are no whole frame yet, for the reader's
  // diagnostics; telling changes nothing of the cutting. Not to throw.
  class Watch {
   public:
    virtual ~Watch() = default;
    // `count` bytes that cannot begin a frame are dropped. `from` is the
    // stream from the first of them on, as far as the cutter has it at hand;
    // `fresh`: they begin a piece that came while nothing was held.
    virtual void skipped(ByteView /*from*/, size_t /*count*/, bool /*fresh*/) {}
    // A frame's header is whole and its payload is not: `held` of its
    // `needed` bytes are kept for the next piece.
    virtual void waiting(size_t /*held*/, size_t /*needed*/) {}
  };

  // Calls sink once per whole frame, in stream order, and `watch` (when
  // given) as bytes are skipped or held.
  void feed(const uint8_t* data, size_t length, const FrameSink& sink, Watch* watch = nullptr);
  // Drops what is held; the junk count stays.
  void reset();

  size_t held() const { return buffer_.size() - start_; }
  uint64_t junkBytes() const { return junk_; }
  // Bytes of frames dropped because they could not be held.
  uint64_t lostBytes() const { return lost_; }

 private:
  void feedPiece(const uint8_t* data, size_t length, const FrameSink& sink);
  // Cuts the whole frames at the start of `bytes`; answers the bytes used.
  // `fresh`: `bytes` is a piece that came while nothing was held.
  size_t cut(ByteView bytes, const FrameSink& sink, bool fresh);
  void hold(ByteView tail, const FrameSink& sink);
  // Adding `more` to what is held failed.
  void dropUnheld(ByteView more, const FrameSink& sink);

  Bytes buffer_;
  size_t start_ = 0;   // first unconsumed byte of buffer_
  size_t skip_ = 0;    // bytes still to come of a frame that could not be held
  uint64_t junk_ = 0;  // bytes dropped while looking for the magic
  uint64_t lost_ = 0;
  Watch* watch_ = nullptr;  // the one of the feed running
};

}  // namespace tarn::hubframe
