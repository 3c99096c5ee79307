// Fuzz target over the hub frame codec: the stream fed in pieces must give
// the frames, held bytes and junk count a plain reading of it gives, and the
// frames written again must cut into the same frames with nothing left over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HubFrameCutter.h"

namespace {

struct Frame {
  uint8_t id;
  std::vector<uint8_t> payload;
  bool operator==(const Frame&) const = default;
};

struct Reading {
  std::vector<Frame> frames;
  size_t held = 0;
  uint64_t junk = 0;
};

// Frames at every "KVL" with the whole frame present; a "KVL" (or a tail that
// may begin one) without its whole frame holds everything from there on.
Reading readPlainly(const uint8_t* data, size_t size) {
  static constexpr uint8_t kMagic[3] = {'K', 'V', 'L'};
  Reading r;
  size_t pos = 0;
  while (pos < size) {
    const size_t left = size - pos;
    bool magic = true;
    for (size_t i = 0; i < 3 && i < left; ++i) magic = magic && data[pos + i] == kMagic[i];
    if (!magic) {
      ++r.junk;
      ++pos;
      continue;
    }
    if (left < 6 || left < 6 + ((size_t(data[pos + 4]) << 8) | data[pos + 5])) break;
    const size_t length = (size_t(data[pos + 4]) << 8) | data[pos + 5];
    r.frames.push_back({data[pos + 3], std::vector<uint8_t>(data + pos + 6, data + pos + 6 + length)});
    pos += 6 + length;
  }
  r.held = size - pos;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the piece lengths (0 to 15, empty pieces included).
  uint32_t seed = data[0];
  ++data;
  --size;

  kvl::HubFrameCutter cutter;
  Reading got;
  const auto sink = [&](uint8_t id, const uint8_t* payload, size_t length) {
    got.frames.push_back({id, std::vector<uint8_t>(payload, payload + length)});
  };
  size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>((seed >> 16) % 16, size - at);
    // Each piece from its own allocation, so a read past it is caught.
    const std::vector<uint8_t> chunk(data + at, data + at + piece);
    cutter.feed(chunk.data(), chunk.size(), sink);
    at += piece;
  }
  cutter.feed(nullptr, 0, sink);

  const Reading want = readPlainly(data, size);
  if (got.frames != want.frames || cutter.held() != want.held || cutter.junkBytes() != want.junk) std::abort();

  cutter.reset();
  if (cutter.held() != 0) std::abort();

  tarn::hubframe::Bytes written;
  for (const Frame& f : got.frames)
    if (!tarn::hubframe::appendFrame(written, f.id, f.payload)) std::abort();
  Reading again;
  tarn::hubframe::Cutter rereader;
  rereader.feed(written.data(), written.size(), [&](uint8_t id, const uint8_t* payload, size_t length) {
    again.frames.push_back({id, std::vector<uint8_t>(payload, payload + length)});
  });
  if (again.frames != got.frames || rereader.held() != 0 || rereader.junkBytes() != 0) std::abort();
  return 0;
}
