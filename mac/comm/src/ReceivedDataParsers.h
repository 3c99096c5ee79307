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

// Hub frames ("KVL", id, 16-bit big-endian length, payload); holds an
// incomplete frame between chunks.
class YhiveFrameParser {
 public:
  void feed(const uint8_t* data, size_t size, ParserEvents& events);
  size_t held() const { return buffer_.size(); }
  // Drops an unfinished frame; answers the bytes dropped.
  size_t restart() { return std::exchange(buffer_, {}).size(); }

 private:
  std::vector<uint8_t> buffer_;
};

// Control frames of a printer forwarding its USB peripherals (08 7E, letter).
class UsbPeripheralControlParser {
 public:
  // Longest "D" payload accepted; a longer announced length is a broken frame.
  static constexpr uint32_t kMaxPayload = 1u << 20;

  void feed(const uint8_t* data, size_t size, ParserEvents& events);
  size_t held() const { return buffer_.size(); }
  size_t restart() { return std::exchange(buffer_, {}).size(); }

 private:
  std::vector<uint8_t> buffer_;
};

}  // namespace tarn::comm
