// The hub frame codec: the bytes the writers make, the header readers, and
// the cutter over streams cut at every place.
#include "tarn/hubframe/HubFrame.h"

#include <gtest/gtest.h>

#include "tarn/hubframe/OutgoingFrames.h"

#include <algorithm>
#include <string>

namespace tarn::hubframe {
namespace {

template <size_t N>
Bytes raw(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

struct Cut {
  uint8_t id;
  Bytes payload;
  bool operator==(const Cut&) const = default;
};

TEST(HubFrameWriter, BuildsHeadersAndPageCommands) {
  EXPECT_EQ(raw(header(0x28, 0x0102)), (Bytes{0x4B, 0x56, 0x4C, 0x28, 0x01, 0x02}));
  EXPECT_EQ(raw(header(kAllDevicesId, 0xFFFF)), (Bytes{0x4B, 0x56, 0x4C, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(raw(pageCommand(kPageStart, 0x28)), (Bytes{0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x70, 0x28}));
  EXPECT_EQ(raw(pageCommand(kPageFinish, 0xFE)), (Bytes{0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, 0xFE}));
  EXPECT_EQ(kBracketedFraming, 22u);
}

TEST(HubFrameWriter, AppendsOneFrameOrRefusesAnOverlongPayload) {
  Bytes out = {0xAA};
  ASSERT_TRUE(appendFrame(out, 5, Bytes{0x1B, 0x40}));
  ASSERT_TRUE(appendFrame(out, 6, {}));
  EXPECT_EQ(out, (Bytes{0xAA, 0x4B, 0x56, 0x4C, 0x05, 0x00, 0x02, 0x1B, 0x40, 0x4B, 0x56, 0x4C, 0x06, 0x00, 0x00}));

  const Bytes longest = counting(kMaxPayload);
  Bytes frame;
  ASSERT_TRUE(appendFrame(frame, 1, longest));
  EXPECT_EQ(frame.size(), kHeaderSize + kMaxPayload);
  const Bytes overlong = counting(kMaxPayload + 1);
  EXPECT_FALSE(appendFrame(frame, 1, overlong));
  EXPECT_EQ(frame.size(), kHeaderSize + kMaxPayload);
}

TEST(HubFrameWriter, SplitsAPayloadIntoFramesOfAtMostTheLongestPayload) {
  struct Case {
    size_t size;
    std::vector<size_t> frames;
  };
  const Case cases[] = {{0, {}},
                        {1, {1}},
                        {kMaxPayload, {kMaxPayload}},
                        {kMaxPayload + 1, {kMaxPayload, 1}},
                        {2 * kMaxPayload + 3, {kMaxPayload, kMaxPayload, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes payload = counting(c.size);
    Bytes out;
    appendFrames(out, 9, payload);
    Cutter cutter;
    std::vector<size_t> sizes;
    Bytes joined;
    cutter.feed(out.data(), out.size(), [&](uint8_t id, const uint8_t* p, size_t n) {
      EXPECT_EQ(id, 9);
      sizes.push_back(n);
      joined.insert(joined.end(), p, p + n);
    });
    EXPECT_EQ(sizes, c.frames);
    EXPECT_EQ(joined, payload);
    EXPECT_EQ(cutter.held(), 0u);
  }
}

TEST(HubFrameReader, ReadsHeadersAndFindsFrameStarts) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<FrameHeader> head;
    size_t magic;  // findMagic
    size_t start;  // findFrameStart
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt, 0, 0},
      {"header", {0x4B, 0x56, 0x4C, 0x07, 0xAB, 0xCD}, FrameHeader{7, 0xABCD}, 0, 0},
      {"five bytes", {0x4B, 0x56, 0x4C, 0x07, 0x00}, std::nullopt, 0, 0},
      {"junk first", {0x01, 0x4B, 0x56, 0x4C, 0x07, 0x00, 0x00}, std::nullopt, 1, 1},
      {"false start", {0x4B, 0x4B, 0x56, 0x4C, 0x00, 0x00, 0x00}, std::nullopt, 1, 1},
      {"tail of a magic", {0x10, 0x20, 0x4B, 0x56}, std::nullopt, 4, 2},
      {"no magic", {0x4B, 0x56, 0x4D, 0x00, 0x00, 0x00}, std::nullopt, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readHeader(c.bytes), c.head);
    EXPECT_EQ(findMagic(c.bytes), c.magic);
    EXPECT_EQ(findFrameStart(c.bytes), c.start);
  }
}

// Junk, frames, and a partial frame, cut in two at every place: the same
// frames, junk count and held tail each time.
TEST(HubFrameCutter, GivesTheSameFramesWhereverTheStreamIsCut) {
  Bytes stream = {0x01, 0x4B, 0x02};
  appendFrame(stream, 3, Bytes{0x4B, 0x56, 0x4C, 0x00});
  appendFrame(stream, 0, {});
  stream.push_back(0x4B);
  appendFrame(stream, 255, Bytes{0x01});
  stream.insert(stream.end(), {0x4B, 0x56, 0x4C, 0x04, 0x00, 0x03, 0x01});
  const std::vector<Cut> want = {{3, {0x4B, 0x56, 0x4C, 0x00}}, {0, {}}, {255, {0x01}}};
  for (size_t at = 0; at <= stream.size(); ++at) {
    SCOPED_TRACE(at);
    Cutter cutter;
    std::vector<Cut> got;
    const auto sink = [&](uint8_t id, const uint8_t* p, size_t n) { got.push_back({id, Bytes(p, p + n)}); };
    cutter.feed(stream.data(), at, sink);
    cutter.feed(stream.data() + at, stream.size() - at, sink);
    EXPECT_EQ(got, want);
    EXPECT_EQ(cutter.junkBytes(), 4u);
    EXPECT_EQ(cutter.held(), 7u);
  }
}

TEST(HubFrameCutter, KeepsAPartialFrameAcrossCompactionAndResetKeepsTheJunkCount) {
  Bytes stream = {0x00, 0x00};
  for (int i = 0; i < 40; ++i) appendFrame(stream, 1, counting(200));
  const Bytes last = [] {
    Bytes f;
    appendFrame(f, 2, counting(300));
    return f;
  }();
  stream.insert(stream.end(), last.begin(), last.begin() + 100);
  Cutter cutter;
  size_t frames = 0;
  const auto sink = [&](uint8_t id, const uint8_t*, size_t n) {
    ++frames;
    EXPECT_EQ(n, id == 1 ? 200u : 300u);
  };
  cutter.feed(stream.data(), stream.size(), sink);
  EXPECT_EQ(frames, 40u);
  EXPECT_EQ(cutter.held(), 100u);
  cutter.feed(last.data() + 100, last.size() - 100, sink);
  EXPECT_EQ(frames, 41u);
  EXPECT_EQ(cutter.held(), 0u);

  cutter.feed(last.data(), 10, sink);
  cutter.reset();
  EXPECT_EQ(cutter.held(), 0u);
  EXPECT_EQ(cutter.junkBytes(), 2u);
}

// A write cut anywhere in a stream of frames: what finish() gives completes
// the frame the cut fell in, with the write's own bytes, and no more.
TEST(HubFrameOutgoing, FinishesTheFrameACutFallsInWhereverItFalls) {
  Bytes stream = {'A', 'B'};  // not a frame: nothing to finish there
  std::vector<std::pair<size_t, size_t>> frames;
  for (const auto& [id, size] : {std::pair{1, 300}, {2, 0}, {3, 5}}) {
    const size_t start = stream.size();
    appendFrame(stream, uint8_t(id), counting(size_t(size)));
    frames.emplace_back(start, stream.size());
  }
  for (size_t p = 0; p <= stream.size(); ++p) {
    OutgoingFrames sent;
    sent.feed(stream.data(), p / 2);
    sent.feed(stream.data() + p / 2, p - p / 2);
    // Inside a frame once its magic went out: the hub's reader is then in it.
    size_t end = p;
    for (const auto& [start, stop] : frames) {
      if (p >= start + kMagic.size() && p < stop) end = stop;
    }
    EXPECT_EQ(sent.inside(), end > p) << p;
    Bytes whole(stream.begin(), stream.begin() + std::ptrdiff_t(p));
    const Bytes rest = sent.finish(stream.data() + p, stream.size() - p);
    whole.insert(whole.end(), rest.begin(), rest.end());
    EXPECT_EQ(whole, Bytes(stream.begin(), stream.begin() + std::ptrdiff_t(end))) << p;
    sent.feed(rest.data(), rest.size());
    EXPECT_FALSE(sent.inside()) << p;
  }
}

// A stream of frames with the spans where the hub's reader is inside one
// (from its magic to its last byte).
struct Tracked {
  Bytes stream;
  std::vector<std::pair<size_t, size_t>> frames;

  void junk(const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); }
  void frame(uint8_t id, const Bytes& payload) {
    const size_t start = stream.size();
    appendFrame(stream, id, payload);
    frames.emplace_back(start, stream.size());
  }
  // Where the frame the stream is inside at `p` ends; `p` when outside.
  size_t end(size_t p) const {
    for (const auto& [start, stop] : frames) {
      if (p >= start + kMagic.size() && p < stop) return stop;
    }
    return p;
  }
  // `sent`, fed the first `p` bytes, is inside a frame exactly where the
  // stream is, and finishes it with the stream's own bytes.
  void check(const OutgoingFrames& sent, size_t p) const {
    const size_t stop = end(p);
    ASSERT_EQ(sent.inside(), stop > p) << p;
    const Bytes rest = sent.finish(stream.data() + p, stream.size() - p);
    ASSERT_EQ(rest, Bytes(stream.begin() + std::ptrdiff_t(p), stream.begin() + std::ptrdiff_t(stop))) << p;
  }
};

// Headers cut at every offset and across two feeds, several frames in one
// feed, frames whose length says 0, junk and false starts between them: the
// tracker is where a byte-by-byte reader of the stream would be.
TEST(HubFrameOutgoing, FollowsFramesWhereverTheFeedsAreCut) {
  Tracked t;
  t.junk({'x', 'K', 'V', 'K', 'K'});
  t.frame(1, counting(3));
  t.frame(0, {});
  t.frame('K', Bytes{'K', 'V', 'L', 0, 0, 9});  // a header's look-alike inside a body
  t.junk({'K', 'V'});
  t.frame(0, {});
  t.frame(2, {});
  t.junk({'y', 'z'});
  t.frame(3, counting(1));
  t.frame(4, counting(7));
  const size_t n = t.stream.size();
  for (size_t p = 0; p <= n; ++p) {
    for (size_t q = 0; q <= p; ++q) {
      OutgoingFrames sent;
      sent.feed(t.stream.data(), q);
      sent.feed(t.stream.data() + q, p - q);
      ASSERT_NO_FATAL_FAILURE(t.check(sent, p)) << "first feed " << q;
    }
  }
}

// Bodies up to the longest length, some with headers' look-alikes inside,
// fed in pieces of a byte, around a header's size, and larger.
TEST(HubFrameOutgoing, PassesOverLongBodiesWhateverThePieces) {
  Tracked t;
  Bytes lookalikes = counting(kMaxPayload);
  for (size_t at = 0; at + kHeaderSize <= lookalikes.size(); at += 997) {
    const auto h = header(5, 0x0100);
    std::copy(h.begin(), h.end(), lookalikes.begin() + std::ptrdiff_t(at));
  }
  t.frame(5, lookalikes);
  t.frame(6, counting(4074));
  t.frame('K', counting(0x564C));  // the header reads "KVLKVL"
  t.frame(7, counting(300));
  const size_t n = t.stream.size();
  for (size_t piece : {size_t(1), size_t(5), size_t(6), size_t(7), size_t(4096), n}) {
    SCOPED_TRACE(piece);
    OutgoingFrames sent;
    for (size_t p = 0; p < n;) {
      const size_t take = std::min(piece, n - p);
      sent.feed(t.stream.data() + p, take);
      p += take;
      // finish() copies up to a whole frame: checked where the pieces are large.
      if (piece >= 4096) {
        ASSERT_NO_FATAL_FAILURE(t.check(sent, p));
      } else {
        ASSERT_EQ(sent.inside(), t.end(p) > p) << p;
      }
    }
    EXPECT_FALSE(sent.inside());
  }
}

// A frame longer than the write that was cut (its caller meant to send the
// rest later): zeros stand for what never came, a zero length included.
TEST(HubFrameOutgoing, FillsWithZerosWhereTheWriteEndsFirst) {
  const struct {
    Bytes fed, rest, want;
  } cases[] = {
      {{'K', 'V', 'L', 1, 0, 5, 'a', 'b'}, {'c'}, {'c', 0, 0}},
      {{'K', 'V', 'L', 1}, {}, {0, 0}},
      {{'K', 'V', 'L'}, {7}, {7, 0, 0}},
      {{'K', 'V'}, {}, {}},
      {{'x', 'K', 'V', 'L', 1, 0, 1}, {'z', 'K'}, {'z'}},
  };
  for (const auto& c : cases) {
    OutgoingFrames sent;
    sent.feed(c.fed.data(), c.fed.size());
    EXPECT_EQ(sent.finish(c.rest.data(), c.rest.size()), c.want);
  }
}

}  // namespace
}  // namespace tarn::hubframe
