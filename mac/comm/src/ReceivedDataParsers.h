#pragma once
// The three parsers of received bytes: hub frames, the USB peripheral control
// frames of a forwarding printer, and the automatic status splitter the other
// two end in. The standard library and the hub frame codec only, so the fuzz
// target builds them alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tarn/hubframe/HubFrame.h"

namespace tarn::comm {

// Receives the parsers' events and diagnostics.
class ParserEvents {
 public:
  virtual ~ParserEvents() = default;
  virtual void statusData(int64_t deviceId, const std::array<uint8_t, 4>& block) = 0;
  virtual void normalData(int64_t deviceId, std::vector<uint8_t> data) = 0;
  // Diagnostics: `tracing` is asked first, so texts are only made when wanted.
  virtual bool tracing() const { return false; }
  virtual void trace(const char* /*func*/, const std::string& /*text*/) {}
  // Bytes dropped for lack of memory: told at the first drop of a run only.
  virtual void dropped(uint64_t /*bytes*/) {}
};

// Tells the first drop of each run of chunks that drop something.
class DropRun {
 public:
  void after(uint64_t lostSoFar, ParserEvents& events) {
    const bool dropping = lostSoFar != seen_;
    if (dropping && !dropping_) events.dropped(lostSoFar - seen_);
    dropping_ = dropping;
    seen_ = lostSoFar;
  }

 private:
  uint64_t seen_ = 0;
  bool dropping_ = false;
};

// Automatic status bytes by position (0..3).
bool is1stASB(uint8_t byte);
bool is2stASB(uint8_t byte);
bool is3stASB(uint8_t byte);
bool is4stASB(uint8_t byte);
bool compareASB(uint8_t byte, int64_t position);

// The splitter and delivery: normal data (or a device information reply
// "_"...00) goes out whole; other data has its 4-byte status blocks cut out.
void dataEnqueue(const uint8_t* data, size_t size, bool isNormalData, int64_t deviceId, ParserEvents& events);

// What could not be held for lack of memory is dropped whole (a frame, or
// the events of one) and counted; parsing goes on at the next frame.

// Hub frames ("KVL", id, 16-bit big-endian length, payload); holds an
// incomplete frame between chunks.
class YhiveFrameParser {
 public:
  void feed(const uint8_t* data, size_t size, ParserEvents& events);
  size_t held() const { return cutter_.held(); }
  // Drops an unfinished frame; answers the bytes dropped.
  size_t restart() {
    const size_t held = cutter_.held();
    cutter_.reset();
    return held;
  }
  // Bytes dropped because they could not be held or handed on.
  uint64_t lostBytes() const { return cutter_.lostBytes() + undelivered_; }

 private:
  hubframe::Cutter cutter_;
  uint64_t undelivered_ = 0;
  DropRun run_;
};

// Control frames of a printer forwarding its USB peripherals (08 7E, letter).
class UsbPeripheralControlParser {
 public:
  // Longest "D" payload accepted; a longer announced length is a broken frame.
  static constexpr uint32_t kMaxPayload = 1u << 20;

  void feed(const uint8_t* data, size_t size, ParserEvents& events);
  size_t held() const { return buffer_.size(); }
  size_t restart() {
    skip_ = 0;
    return std::exchange(buffer_, {}).size();
  }
  uint64_t lostBytes() const { return lost_; }

 private:
  void parse(const uint8_t* data, size_t size, ParserEvents& events);
  // Adding `size` bytes to what is held failed.
  void dropUnheld(const uint8_t* data, size_t size, ParserEvents& events);
  std::vector<uint8_t> buffer_;
  DropRun run_;
  size_t skip_ = 0;  // bytes still to come of a frame that could not be held
  uint64_t lost_ = 0;
};

}  // namespace tarn::comm
