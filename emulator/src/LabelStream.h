// The label printer's side of its command language, written for the emulator
// alone: a byte stream cut into CR LF lines, with the graphics blocks LD, LCR
// and LCL read by their own lengths so that raster bytes never read as a line.
#pragma once

#include "tarn/emulator/LabelPrinter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::emu::detail {

// One printer's input stream (one per hub device id).
class LabelStream {
 public:
  using LineSink = std::function<void(std::string line)>;
  using GraphicSink = std::function<void(LabelGraphic graphic)>;

  void feed(const uint8_t* data, size_t size, const LineSink& onLine, const GraphicSink& onGraphic);

 private:
  enum class State { Line, Header, Body, Pad, End };

  void startBlock(GraphicsKind kind, size_t headerSize);
  void headerDone();
  void finishBlock(const GraphicSink& onGraphic);

  State state_ = State::Line;
  std::string line_;
  LabelBytes header_;
  size_t headerSize_ = 0;
  LabelGraphic block_{};
  size_t bodyLeft_ = 0;  // LD and LCL: bytes still to come
  LabelBytes body_;      // LCL data
  size_t rasterSize_ = 0;
  size_t produced_ = 0;  // raster bytes read or decoded so far
  bool keep_ = true;     // false past the size the emulator keeps
  uint8_t runByte_ = 0;  // LCR: a run's value waiting for its length
  bool runOpen_ = false;
  bool rleBroken_ = false;
  size_t endSeen_ = 0;  // bytes of the CR LF after a block
};

// The emulated printer: streams per id, its answers and its records.
class LabelPrinter {
 public:
  std::string model = "KAVELOR_LE202";
  std::string firmware = "V1.00";
  std::array<uint8_t, 2> status{0x00, 0x00};

  // Reads the bytes for `id`; returns the printer's answers to them in order
  // (one entry per answered query line). `line` and `graphic` get the records.
  std::vector<LabelBytes> feed(uint8_t id, const uint8_t* data, size_t size, const std::function<void(LabelLine)>& line,
                               const std::function<void(LabelGraphic)>& graphic);
  uint64_t printed() const { return printed_; }

 private:
  std::optional<LabelBytes> answer(const std::string& line);

  std::map<uint8_t, LabelStream> streams_;
  uint64_t printed_ = 0;
};

}  // namespace tarn::emu::detail
