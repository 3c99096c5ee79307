/*
 * Feeds byte streams to the hub frame cutter chunk by chunk and compares the frames handed to the
 * callback, the bytes still held and the bytes counted as junk with a table. Each row gets a fresh
 * cutter, so state carries over only between the chunks of one row. A second test resets a cutter
 * in the middle of a frame.
 */
#include "HubFrameCutter.h"

#include "LoopbackPeer.h"

#include <gtest/gtest.h>

namespace kvltest {
namespace {

struct Cut {
  uint8_t id;
  Bytes payload;
  bool operator==(const Cut&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Cut& c) {
  // Without the casts to int a uint8_t would print as a character, not as a number.
  os << "id " << int(c.id) << " [";
  for (uint8_t b : c.payload) {
    os << ' ' << std::hex << int(b) << std::dec;
  }
  return os << " ]";
}

struct Case {
  const char* name;
  std::vector<Bytes> chunks;
  std::vector<Cut> frames;
  size_t held;    // bytes kept for the next chunk
  uint64_t junk;  // bytes dropped
};

TEST(HubFrameCutter, CutsStreamsIntoFrames) {
  const Bytes k = {0x4B}, kv = {0x4B, 0x56};
  // Junk traced by hand: in 01 4B 4B 56 00 the second 4B looks like a start until 00 stands where
  // 4C must be, so all five bytes count. In 10 20 4B 56 two are dropped and two held.
  const Case cases[] = {
      {"split inside the magic",
       {kv, Bytes{0x4C, 0x05, 0x00, 0x03, 0x41, 0x42, 0x43}},
       {{5, {0x41, 0x42, 0x43}}},
       0,
       0},
      {"one byte per chunk", {{0x4B}, {0x56}, {0x4C}, {0x07}, {0x00}, {0x01}, {0x33}}, {{7, {0x33}}}, 0, 0},
      {"junk before, including a false start", {Bytes{0x01, 0x4B, 0x4B, 0x56, 0x00} + frame(9, {1})}, {{9, {1}}}, 0, 5},
      {"half a frame waits", {Bytes{0x4B, 0x56, 0x4C, 0x05, 0x00, 0x04, 0x61}}, {}, 7, 0},
      {"empty payload is a frame", {frame(3, {})}, {{3, {}}}, 0, 0},
      {"two frames and a tail in one chunk",
       {frame(1, {0xAA}) + frame(255, {0x00, 0x0A}) + k},
       {{1, {0xAA}}, {255, {0x00, 0x0A}}},
       1,
       0},
      {"big-endian length", {frame(2, Bytes(0x0102, 0xEE))}, {{2, Bytes(0x0102, 0xEE)}}, 0, 0},
      {"a frame may contain the magic", {frame(4, {0x4B, 0x56, 0x4C, 0x00})}, {{4, {0x4B, 0x56, 0x4C, 0x00}}}, 0, 0},
      {"junk only, a possible start kept", {Bytes{0x10, 0x20, 0x4B, 0x56}}, {}, 2, 2},
  };
  for (const Case& c : cases) {
    kvl::HubFrameCutter cutter;
    std::vector<Cut> got;
    for (const Bytes& chunk : c.chunks) {
      cutter.feed(chunk.data(), chunk.size(), [&](uint8_t id, const uint8_t* p, size_t n) {
        got.push_back({id, Bytes(p, p + n)});
      });
    }
    EXPECT_EQ(got, c.frames) << c.name;
    EXPECT_EQ(cutter.held(), c.held) << c.name;
    EXPECT_EQ(cutter.junkBytes(), c.junk) << c.name;
  }
}

TEST(HubFrameCutter, ResetDropsAHeldPartialFrame) {
  kvl::HubFrameCutter cutter;
  // Announces four payload bytes and brings one, so no frame comes out before the reset.
  const Bytes half = {0x4B, 0x56, 0x4C, 0x05, 0x00, 0x04, 0x61};
  int frames = 0;
  auto sink = [&](uint8_t, const uint8_t*, size_t) { ++frames; };
  cutter.feed(half.data(), half.size(), sink);
  cutter.reset();
  const Bytes next = frame(6, {1});
  cutter.feed(next.data(), next.size(), sink);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(cutter.held(), 0u);
}

}  // namespace
}  // namespace kvltest
