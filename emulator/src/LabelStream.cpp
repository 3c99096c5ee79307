/*
 * Splits a label printer's input into text lines and binary graphics, and answers the queries
 * among the lines. LabelStream is a state machine that takes input in pieces of any size: a line
 * that starts with LD, LCR or LCL leads through header, body and line end, and then back to lines.
 * LabelPrinter keeps one such stream per id, adds up printed labels and passes lines and graphics
 * on to its caller.
 */
#include "LabelStream.h"

#include "AloneLzma.h"

#include <algorithm>
#include <cctype>

namespace tarn::emu::detail {

namespace {

// A picture larger than this is skipped by its length but not kept.
constexpr size_t kMaxKept = 64u << 20;
// A line without an end is cut here so that junk cannot grow without bound.
constexpr size_t kMaxLine = 1u << 20;

// Low byte first: 34 12 reads as 0x1234.
uint16_t le16(const LabelBytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

}  // namespace

void LabelStream::startBlock(GraphicsKind kind, size_t headerSize) {
  block_ = LabelGraphic{};
  block_.at = std::chrono::steady_clock::now();
  block_.kind = kind;
  header_.clear();
  headerSize_ = headerSize;
  // Drops the letters that announced the block, so they do not turn up in the next line.
  line_.clear();
  state_ = State::Header;
}

void LabelStream::headerDone() {
  // LD: x y bpr rows; LCR and LCL: a 00, then x y bpr rows (LCL: a 24-bit length).
  const size_t at = block_.kind == GraphicsKind::LD ? 0 : 1;
  block_.x = le16(header_, at);
  block_.y = le16(header_, at + 2);
  block_.bytesPerRow = le16(header_, at + 4);
  block_.rows = le16(header_, at + 6);
  // Widened before multiplying, since two 16-bit values can exceed the range of int.
  rasterSize_ = size_t(block_.bytesPerRow) * block_.rows;
  produced_ = 0;
  // A block over the limit is still counted through to its end, so the stream stays in step, but
  // its bytes are not stored.
  keep_ = rasterSize_ <= kMaxKept;
  body_.clear();
  runOpen_ = false;
  rleBroken_ = false;
  switch (block_.kind) {
    case GraphicsKind::LD:
      bodyLeft_ = rasterSize_;
      block_.codedLength = uint32_t(rasterSize_);
      break;
    // The coded size is not known in advance; this kind ends when the produced bytes fill the
    // raster.
    case GraphicsKind::LCR: bodyLeft_ = 0; break;
    case GraphicsKind::LCL:
      // Low byte first: 10 27 00 means 10000 coded bytes.
      bodyLeft_ = size_t(header_[9]) | size_t(header_[10]) << 8 | size_t(header_[11]) << 16;
      block_.codedLength = uint32_t(bodyLeft_);
      keep_ = keep_ && bodyLeft_ <= kMaxKept;
      break;
  }
  state_ = State::Body;
}

void LabelStream::finishBlock(const GraphicSink& onGraphic) {
  switch (block_.kind) {
    case GraphicsKind::LD:
      block_.raster = std::move(body_);
      block_.decoded = keep_;
      break;
    case GraphicsKind::LCR:
      block_.raster = std::move(body_);
      block_.decoded = keep_ && !rleBroken_;
      break;
    case GraphicsKind::LCL:
      if (keep_) {
        auto raster = decodeAloneLzma(body_.data(), body_.size(), rasterSize_);
        // Output of the wrong size is still handed over as the raster, but not marked as decoded.
        block_.decoded = raster && raster->size() == rasterSize_;
        if (raster) block_.raster = std::move(*raster);
      }
      break;
  }
  body_.clear();
  onGraphic(std::move(block_));
  block_ = LabelGraphic{};
}

void LabelStream::feed(const uint8_t* data, size_t size, const LineSink& onLine, const GraphicSink& onGraphic) {
  size_t i = 0;
  while (i < size) {
    switch (state_) {
      case State::Line: {
        const uint8_t b = data[i++];
        if (b == '\n') {
          // Removes a single CR, so lines ending in LF and in CR LF come out alike.
          if (!line_.empty() && line_.back() == '\r') line_.pop_back();
          onLine(std::move(line_));
          line_.clear();
          break;
        }
        line_.push_back(char(b));
        // Compares the whole line so far, so these letters start a block only at the beginning of
        // a line.
        if (line_ == "LD") {
          startBlock(GraphicsKind::LD, 8);
        } else if (line_ == "LCR") {
          startBlock(GraphicsKind::LCR, 9);
        } else if (line_ == "LCL") {
          startBlock(GraphicsKind::LCL, 12);
        } else if (line_.size() >= kMaxLine) {
          // The cut piece is delivered like a full line, and the next byte begins a new one.
          onLine(std::move(line_));
          line_.clear();
        }
        break;
      }
      case State::Header: {
        // Takes only what the header still lacks, as it may be spread over several calls.
        const size_t n = std::min(size - i, headerSize_ - header_.size());
        header_.insert(header_.end(), data + i, data + i + n);
        i += n;
        if (header_.size() == headerSize_) headerDone();
        break;
      }
      case State::Body:
        if (block_.kind == GraphicsKind::LCR) {
          // Runs of 00 or FF are (value, count); other bytes stand for themselves.
          while (i < size && produced_ < rasterSize_) {
            const uint8_t b = data[i++];
            ++block_.codedLength;
            size_t n = 1;
            uint8_t value = b;
            // This byte is the count of the run opened before it, possibly in an earlier call: 00
            // 05 gives five zeros, while 41 alone gives one 41.
            if (runOpen_) {
              runOpen_ = false;
              value = runByte_;
              n = b;
              // A bad count marks the block as not decoded but does not stop it. The count is
              // clipped so that produced_ cannot pass the raster size: with 3 bytes left, a count
              // of 10 adds 3.
              if (n == 0 || n > rasterSize_ - produced_) {
                rleBroken_ = true;
                n = std::min(n, rasterSize_ - produced_);
              }
            } else if (b == 0x00 || b == 0xFF) {
              runOpen_ = true;
              runByte_ = b;
              continue;
            }
            if (keep_) body_.insert(body_.end(), n, value);
            produced_ += n;
          }
          // An empty raster gets here without using up a byte, and the outer loop goes on with the
          // same one.
          if (produced_ == rasterSize_ && !runOpen_) {
            state_ = State::End;
            endSeen_ = 0;
          }
        } else {
          const size_t n = std::min(size - i, bodyLeft_);
          if (keep_) body_.insert(body_.end(), data + i, data + i + n);
          i += n;
          bodyLeft_ -= n;
          if (bodyLeft_ == 0) {
            // A raw raster of exactly one byte is followed by a 00.
            state_ = block_.kind == GraphicsKind::LD && rasterSize_ == 1 ? State::Pad : State::End;
            endSeen_ = 0;
          }
        }
        break;
      case State::Pad:
        // The padding byte is dropped without a look at its value.
        ++i;
        state_ = State::End;
        break;
      case State::End: {
        static const char kEnd[] = "\r\n";
        // Sits behind the body, so a block is handed over only once a byte after it has arrived. A
        // bare LF does not match the CR: it ends the block and then yields an empty line.
        if (data[i] == uint8_t(kEnd[endSeen_])) {
          ++i;
          if (++endSeen_ == 2) {
            block_.lineEnd = true;
            finishBlock(onGraphic);
            state_ = State::Line;
          }
          break;
        }
        // No line end: the block is over and the byte begins the next line.
        finishBlock(onGraphic);
        line_.clear();
        // The CR was already consumed while waiting for its LF, so it is put back as the start of
        // the next line. The current byte is not consumed and is read again as part of that line.
        if (endSeen_ == 1) line_ += '\r';
        state_ = State::Line;
        break;
      }
    }
  }
}

std::optional<LabelBytes> LabelPrinter::answer(const std::string& line) {
  auto text = [](const std::string& t) {
    LabelBytes out(t.begin(), t.end());
    out.push_back('\r');
    out.push_back('\n');
    return out;
  };
  if (line == "^PI0") return text(model);
  if (line == "^PI2") return text(firmware);
  // Two raw bytes, without the CR LF that the text answers carry.
  if (line == "^cp") return LabelBytes{status[0], status[1]};
  // Matches two single digits: with 12 labels printed, ^PI3,0,1 is answered with 0,1,12.
  if (line.size() == 8 && line.compare(0, 5, "^PI3,") == 0 && line[6] == ',' && std::isdigit(uint8_t(line[5])) &&
      std::isdigit(uint8_t(line[7])))
    return text(line.substr(5) + "," + std::to_string(printed_));
  return std::nullopt;
}

std::vector<LabelBytes> LabelPrinter::feed(uint8_t id, const uint8_t* data, size_t size,
                                           const std::function<void(LabelLine)>& line,
                                           const std::function<void(LabelGraphic)>& graphic) {
  std::vector<LabelBytes> answers;
  // Each id has its own stream, created on first use, so a block left open on one does not disturb
  // another.
  streams_[id].feed(
      data, size,
      [&](std::string text) {
        // P with one to eight digits adds to the count, so P3 adds 3. The size limit also keeps
        // std::stoull within its range.
        if (text.size() > 1 && text[0] == 'P' && text.find_first_not_of("0123456789", 1) == std::string::npos &&
            text.size() < 10)
          printed_ += std::stoull(text.substr(1));
        // Must come before the text is moved into the LabelLine below.
        if (auto a = answer(text)) answers.push_back(std::move(*a));
        line(LabelLine{std::chrono::steady_clock::now(), id, std::move(text)});
      },
      [&](LabelGraphic g) {
        // The stream does not know its id, so it is filled in here.
        g.id = id;
        graphic(std::move(g));
      });
  return answers;
}

}  // namespace tarn::emu::detail
