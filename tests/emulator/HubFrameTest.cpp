/*
 * Checks both directions of the hub framing: building a frame, and cutting frames out of a byte
 * stream however it is split. A frame is 4B 56 4C, an id, a big-endian 16-bit length and the
 * payload. The reader is fed chunks in stream order, calls the sink for each completed frame and
 * returns how many bytes it dropped as junk. An unfinished start stays inside it for the next
 * feed, and pending() gives its size.
 */
#include "HubFrame.h"
#include "LoopbackPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarn::emu::test {
namespace {

using detail::encodeFrame;
using detail::FrameReader;

TEST(HubFrame, EncodesBigEndianLengthUpTo65535) {
  EXPECT_EQ(encodeFrame(0x28, bytes({0x1B, 0x40})), bytes({0x4B, 0x56, 0x4C, 0x28, 0x00, 0x02, 0x1B, 0x40}));
  EXPECT_EQ(encodeFrame(0x00, Bytes{}), bytes({0x4B, 0x56, 0x4C, 0x00, 0x00, 0x00}));
  // The two length bytes differ, so a swapped order would show.
  Bytes big(0x0FEA, 0xAA);
  Bytes f = encodeFrame(7, big);
  ASSERT_EQ(f.size(), 6u + 0x0FEA);
  EXPECT_EQ(f[4], 0x0F);
  EXPECT_EQ(f[5], 0xEA);
  EXPECT_EQ(encodeFrame(1, Bytes(0xFFFF)).size(), 6u + 0xFFFF);
  // 0x10000 does not fit in two bytes; cut to 16 bits it would announce an empty payload.
  EXPECT_THROW(encodeFrame(1, Bytes(0x10000)), std::length_error);
}

struct ReaderCase {
  const char* name;
  std::vector<Bytes> chunks;
  std::vector<std::pair<int, Bytes>> frames;  // id, payload
  // Summed over the feeds of all chunks.
  size_t junk;
  size_t pending;  // bytes held after the last chunk
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class FrameReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(FrameReaderCases, CutsTheStream) {
  const ReaderCase& c = GetParam();
  FrameReader reader;
  std::vector<std::pair<int, Bytes>> got;
  size_t junk = 0;
  for (const Bytes& chunk : c.chunks)
    junk += reader.feed(chunk.data(), chunk.size(),
                        [&](uint8_t id, const uint8_t* p, size_t n) { got.emplace_back(id, Bytes(p, p + n)); });
  EXPECT_EQ(got, c.frames);
  EXPECT_EQ(junk, c.junk);
  EXPECT_EQ(reader.pending(), c.pending);
}

const Bytes kAbc = frame(5, text("ABC"));

// In xKKVK the K and KV are given up when the next byte does not fit, which makes five junk bytes,
// while a K or KV at the very end is held because the magic may go on. With a length of FFFF, the
// frame that follows counts as payload despite its magic: 6 + 9 = 15 bytes pending.
INSTANTIATE_TEST_SUITE_P(
    Chunks, FrameReaderCases,
    ::testing::Values(ReaderCase{"magic_split_after_KV",
                                 {text("KV"), bytes({0x4C, 0x05, 0x00, 0x03, 0x41, 0x42, 0x43})},
                                 {{5, text("ABC")}},
                                 0,
                                 0},
                      ReaderCase{"one_byte_per_chunk",
                                 [] {
                                   std::vector<Bytes> v;
                                   for (uint8_t b : kAbc) v.push_back({b});
                                   return v;
                                 }(),
                                 {{5, text("ABC")}},
                                 0,
                                 0},
                      ReaderCase{"junk_with_false_starts", {text("xKKVK") + kAbc}, {{5, text("ABC")}}, 5, 0},
                      ReaderCase{"junk_ending_in_K_is_kept", {text("zzK")}, {}, 2, 1},
                      ReaderCase{"junk_ending_in_KV_is_kept", {text("zzKV")}, {}, 2, 2},
                      ReaderCase{"two_frames_and_a_partial_header",
                                 {kAbc + frame(255, bytes({0x01})) + text("KVL")},
                                 {{5, text("ABC")}, {255, bytes({0x01})}},
                                 0,
                                 3},
                      ReaderCase{"empty_payload_at_the_end", {frame(0, {})}, {{0, {}}}, 0, 0},
                      ReaderCase{"largest_length_waits_for_its_payload",
                                 {bytes({0x4B, 0x56, 0x4C, 0x01, 0xFF, 0xFF}) + kAbc},
                                 {},
                                 0,
                                 6 + kAbc.size()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HubFrame, HalfAFrameWaitsForTheRest) {
  Bytes f = frame(9, Bytes(100, 0x33));
  FrameReader reader;
  int frames = 0;
  auto sink = [&](uint8_t id, const uint8_t*, size_t n) {
    EXPECT_EQ(id, 9);
    EXPECT_EQ(n, 100u);
    ++frames;
  };
  // The cut falls inside the payload: 56 bytes are the 6-byte header and 50 of the 100 payload
  // bytes.
  reader.feed(f.data(), 56, sink);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(reader.pending(), 56u);
  reader.feed(f.data() + 56, f.size() - 56, sink);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(reader.pending(), 0u);
}

}  // namespace
}  // namespace tarn::emu::test
