#include "ReceivedDataParsers.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <span>

#include "tarn/hubframe/HubFrame.h"

namespace tarn::comm {
namespace {

constexpr uint8_t kMarker0 = 0x08;
constexpr uint8_t kMarker1 = 0x7E;
constexpr size_t kControlHeader = 5;  // marker, letter, id, count or first length byte
constexpr size_t kDataHeader = 8;     // marker, letter, id, 32-bit length
constexpr int64_t kPnPDeviceId = 80;
constexpr int64_t kUnassigned = -1;

bool isReceiptPrinterId(int64_t id) { return id >= 10 && id <= 19; }

std::string hex2(const char* format, int a, int b = 0, int c = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

void trace(ParserEvents& events, const char* func, const std::string& text) {
  if (events.tracing()) events.trace(func, text);
}

size_t findMarker(const std::vector<uint8_t>& buffer, size_t from) {
  for (size_t i = from; i + 1 < buffer.size(); ++i) {
    if (buffer[i] == kMarker0 && buffer[i + 1] == kMarker1) return i;
  }
  return buffer.size();
}

}  // namespace

bool is1stASB(uint8_t b) {
  switch (b) {
    case 0x10:
    case 0x14:
    case 0x18:
    case 0x1C:
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x3C:
    case 0x54:
    case 0x58:
    case 0x5C: return true;
    default: return false;
  }
}

bool is2stASB(uint8_t b) {
  switch (b) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x08:
    case 0x20:
    case 0x40:
    case 0x60: return true;
    default: return false;
  }
}

bool is3stASB(uint8_t b) { return b == 0x00 || b == 0x03 || b == 0x0C || b == 0x0F || b == 0x80; }

bool is4stASB(uint8_t b) { return b == 0x00 || b == 0x0F || b == 0x4F; }

bool compareASB(uint8_t byte, int64_t position) {
  switch (position) {
    case 0: return is1stASB(byte);
    case 1: return is2stASB(byte);
    case 2: return is3stASB(byte);
    case 3: return is4stASB(byte);
    default: return false;
  }
}

void dataEnqueue(const uint8_t* data, size_t size, bool isNormalData, int64_t deviceId, ParserEvents& events) {
  static const char* const kFunc = "DevCommunicator::dataEnqueue";
  if (size == 0) {
    trace(events, kFunc, "data length is zero");
    return;
  }
  std::vector<uint8_t> dataQueue;
  // A device information reply ("_" ... 00) is never split.
  if (isNormalData || (data[0] == 0x5F && data[size - 1] == 0x00)) {
    dataQueue.assign(data, data + size);
  } else {
    std::array<uint8_t, 4> block{};
    size_t matched = 0;
    size_t i = 0;
    while (i < size) {
      const size_t remaining = size - i;
      if (remaining >= 4 - matched && compareASB(data[i], static_cast<int64_t>(matched))) {
        block[matched++] = data[i++];
        if (matched == 4) {
          events.statusData(deviceId, block);
          matched = 0;
        }
      } else if (matched == 0) {
        dataQueue.push_back(data[i++]);
      } else {
        // A broken block: its bytes are data; the breaking byte is looked at again.
        dataQueue.insert(dataQueue.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(matched));
        matched = 0;
      }
    }
  }
  if (!dataQueue.empty()) {
    const size_t count = dataQueue.size();
    events.normalData(deviceId, std::move(dataQueue));
    if (events.tracing()) events.trace(kFunc, "res data = " + std::to_string(count));
  }
}

namespace {

constexpr const char* kYhiveFunc = "DevCommunicator::yHiveDataEnqueue";

// The hub frame reader's lines for what the cutter skips and holds.
class YhiveTrace final : public hubframe::Cutter::Watch {
 public:
  explicit YhiveTrace(ParserEvents& events) : events_(events) {}
  // A line that cannot be made for lack of memory is left out.
  void skipped(hubframe::ByteView from, size_t /*count*/, bool fresh) override try {
    if (!events_.tracing()) return;
    // Bytes before a frame in a piece that came while nothing was held: the
    // piece cannot start a frame.
    if (fresh && from[0] != hubframe::kMagic[0]) {
      events_.trace(kYhiveFunc, "no add this data");
      return;
    }
    // The first three bytes where no frame starts (00 past the bytes at hand).
    const auto at = [&](size_t i) { return i < from.size() ? from[i] : 0; };
    events_.trace(kYhiveFunc, hex2("started with [%02x] [%02x] [%02x]]", at(0), at(1), at(2)));
  } catch (const std::bad_alloc&) {
  }
  void waiting(size_t /*held*/, size_t /*needed*/) override try {
    trace(events_, kYhiveFunc, "need more data");
  } catch (const std::bad_alloc&) {
  }

 private:
  ParserEvents& events_;
};

}  // namespace

void YhiveFrameParser::feed(const uint8_t* data, size_t size, ParserEvents& events) {
  YhiveTrace watch(events);
  cutter_.feed(
      data, size,
      [&](uint8_t id, const uint8_t* payload, size_t length) {
        try {
          dataEnqueue(payload, length, !isReceiptPrinterId(id), id, events);
        } catch (const std::bad_alloc&) {
          undelivered_ += length;
        }
      },
      &watch);
  run_.after(lostBytes(), events);
  trace(events, kYhiveFunc, "end");
}

void UsbPeripheralControlParser::feed(const uint8_t* data, size_t size, ParserEvents& events) {
  parse(data, size, events);
  run_.after(lost_, events);
}

void UsbPeripheralControlParser::parse(const uint8_t* data, size_t size, ParserEvents& events) {
  static const char* const kFunc = "DevCommunicator::usbPeripheralControlDeviceDataEnqueue";
  // The rest of a frame that could not be held goes unread.
  const size_t skipped = std::min(skip_, size);
  skip_ -= skipped;
  lost_ += skipped;
  data += skipped;
  size -= skipped;
  try {
    buffer_.insert(buffer_.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return dropUnheld(data, size, events);
  }
  // Frames are consumed by moving `pos`; the buffer is compacted once at the end.
  size_t pos = 0;
  auto held = [&] { return buffer_.size() - pos; };
  auto at = [&](size_t i) { return buffer_[pos + i]; };
  // Each piece is taken before it is handed on, so one that cannot be
  // handed on is dropped, never handed on again with the next chunk.
  auto deliver = [&](const uint8_t* bytes, size_t count, bool isNormalData, int64_t id) {
    try {
      dataEnqueue(bytes, count, isNormalData, id, events);
    } catch (const std::bad_alloc&) {
      lost_ += count;
    }
  };
  auto passOn = [&](size_t count, int64_t id) {
    pos += count;
    deliver(buffer_.data() + pos - count, count, false, id);
  };
  auto finish = [&] { buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos)); };
  for (;;) {
    if (held() < kControlHeader) break;
    const size_t marker = findMarker(buffer_, pos);
    if (marker == buffer_.size()) break;
    if (marker > pos) {
      passOn(marker - pos, kUnassigned);
      continue;
    }
    const uint8_t letter = at(2);
    if (std::string_view("PDRsSIN").find(static_cast<char>(letter)) == std::string_view::npos) {
      if (events.tracing()) events.trace(kFunc, hex2("Unknown component [%02x] [%02x]", letter, at(3)));
      passOn(4, kUnassigned);
      continue;
    }
    if (events.tracing()) events.trace(kFunc, hex2("Normal component [%02x]", letter));
    switch (letter) {
      case 'P': {
        const size_t count = at(4);
        if (held() < kControlHeader + count) return finish();
        // An empty report still tells "no device": it goes on as one 00.
        static const uint8_t kNone = 0;
        const uint8_t* ids = count ? buffer_.data() + pos + kControlHeader : &kNone;
        // Only the report goes: a frame behind it in the buffer stays.
        pos += kControlHeader + count;
        deliver(ids, count ? count : 1, true, kPnPDeviceId);
        continue;
      }
      case 'D': {
        // The length is read only once the whole header is here.
        if (held() < kDataHeader) return finish();
        const int64_t id = at(3);
        const uint32_t length = static_cast<uint32_t>(at(4)) | (static_cast<uint32_t>(at(5)) << 8) |
                                (static_cast<uint32_t>(at(6)) << 16) | (static_cast<uint32_t>(at(7)) << 24);
        if (length > kMaxPayload) {
          if (events.tracing())
            events.trace(kFunc, "payload length " + std::to_string(length) + " too large, frame dropped");
          pos = findMarker(buffer_, pos + 2);
          continue;
        }
        if (held() < kDataHeader + length) {
          trace(events, kFunc, "need more data");
          return finish();
        }
        pos += kDataHeader + length;
        deliver(buffer_.data() + pos - length, length, !isReceiptPrinterId(id), id);
        continue;
      }
      case 'R':
        if (held() < 6) return finish();
        pos += 6;
        continue;
      default:  // s, S, I, N
        if (events.tracing()) events.trace(kFunc, hex2("Other component = [%02x]", letter));
        passOn(held(), at(3));
        continue;
    }
  }
  if (held() > 0) passOn(held(), kUnassigned);
  finish();
  trace(events, kFunc, "end");
}

void UsbPeripheralControlParser::dropUnheld(const uint8_t* data, size_t size, ParserEvents& events) {
  // Only a "D" frame is held across chunks for long: with its whole header
  // at hand it is dropped as its length announces. Otherwise what is held
  // goes, and the chunk is read from its next marker on.
  std::vector<uint8_t> head(buffer_.begin(),
                            buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(buffer_.size(), kDataHeader)));
  head.insert(head.end(), data, data + std::min(size, kDataHeader - head.size()));
  lost_ += buffer_.size();
  const size_t had = buffer_.size();
  std::vector<uint8_t>().swap(buffer_);
  size_t rest = 0;
  if (head.size() == kDataHeader && head[0] == kMarker0 && head[1] == kMarker1 && head[2] == 'D') {
    const uint32_t length = static_cast<uint32_t>(head[4]) | (static_cast<uint32_t>(head[5]) << 8) |
                            (static_cast<uint32_t>(head[6]) << 16) | (static_cast<uint32_t>(head[7]) << 24);
    if (length <= kMaxPayload) rest = kDataHeader + length - had;
  }
  if (rest >= size) {
    skip_ = rest - size;
    lost_ += size;
    return;
  }
  size_t from = rest;
  if (rest == 0) {
    from = size;
    for (size_t i = 1; i + 1 < size; ++i) {
      if (data[i] == kMarker0 && data[i + 1] == kMarker1) {
        from = i;
        break;
      }
    }
  }
  lost_ += from;
  if (from < size) parse(data + from, size - from, events);
}

}  // namespace tarn::comm
