// ReadWithAge: a read ends where bytes the read thread took in at another
// time begin, and gives when its bytes were taken in, never later than they
// were; a long run of unread pieces keeps every byte.
#include "PortFixture.h"
#include "PortParts.h"
#include "StandingClock.h"
#include "kvlport_internal.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kvltest {
namespace {

constexpr int64_t kStart = 1000000;

struct Piece {
  int64_t at;    // ms after kStart when the peer sends it
  size_t bytes;  // how many
};

class ReadWithAgeTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    open(0, 0);
    ASSERT_EQ(SetDataReceiver(handle_, 0, onData<0>), 1);
  }

  // Sends each piece at its time and waits until it is filed, so that the
  // read thread takes it in at that time; records each byte's time.
  void sendPieces(const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) {
      clock_.moveTo(kStart + piece.at);
      Bytes bytes(piece.bytes);
      for (uint8_t& b : bytes) {
        b = uint8_t(sent_.size() * 31 + 7);
        sent_.push_back(b);
        takenAt_.push_back(kStart + piece.at);
      }
      peer_.send(bytes);
      const size_t total = sent_.size();
      ASSERT_TRUE(Recorder::get().waitFor([&](const Record& r) {
        auto it = r.data.find(0);
        return it != r.data.end() && it->second.size() >= total;
      })) << "piece at "
          << piece.at << " never filed";
    }
  }

  struct Got {
    size_t from;  // index of its first byte in what was sent
    size_t n;
    int64_t age;
  };
  // Reads with `size` until nothing is left, checking the bytes.
  std::vector<Got> readAll(int32_t size) {
    std::vector<Got> reads;
    std::vector<uint8_t> buffer(size_t(size), 0);
    while (read_ < sent_.size()) {
      int64_t age = -1;
      const int32_t n = ReadWithAge(buffer.data(), size, 0, handle_, 0, &age);
      if (n <= 0) {
        ADD_FAILURE() << "bytes from " << read_ << " never came";
        break;
      }
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, sent_.begin() + long(read_)))
          << "bytes from " << read_ << " lost or out of order";
      reads.push_back({read_, size_t(n), age});
      read_ += size_t(n);
    }
    return reads;
  }

  StandingClock clock_{kStart};
  std::vector<uint8_t> sent_;
  std::vector<int64_t> takenAt_;
  size_t read_ = 0;
};

TEST_F(ReadWithAgeTest, AReadEndsAtItsPiecesEndWithItsAge) {
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
    int32_t readSize;
  };
  const std::vector<Case> cases = {
      {"one read per piece", {{0, 5}, {40, 3}, {90, 7}}, 64},
      {"a small read splits a piece, each part with its age", {{0, 5}, {40, 3}}, 2},
      {"pieces taken in at one time are one", {{0, 4}, {0, 4}, {30, 2}}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t first = sent_.size();
    sendPieces(c.pieces);
    const int64_t now = kStart + c.pieces.back().at + 1000;
    clock_.moveTo(now);
    for (const Got& got : readAll(c.readSize)) {
      // The longest read that stays within one time and the asked size.
      size_t run = 0;
      while (got.from + run < sent_.size() && takenAt_[got.from + run] == takenAt_[got.from]) {
        ++run;
      }
      EXPECT_EQ(got.n, std::min(run, size_t(c.readSize))) << "read from " << got.from - first;
      EXPECT_EQ(got.age, now - takenAt_[got.from]) << "read from " << got.from - first;
    }
  }
}

TEST_F(ReadWithAgeTest, PastThePieceCapNoByteIsLostNorMadeYounger) {
  // One byte per piece, each a millisecond after the last: the pieces past
  // the cap join the last one kept. Then reads make room and a new piece has
  // its own time again.
  std::vector<Piece> pieces;
  for (size_t i = 0; i < kvl::kPieceCap + 50; ++i) {
    pieces.push_back({int64_t(i), 1});
  }
  sendPieces(pieces);
  int64_t now = kStart + int64_t(pieces.size()) + 1000;
  clock_.moveTo(now);
  std::vector<uint8_t> buffer(256);
  for (size_t i = 0; i < 10; ++i) {
    int64_t age = -1;
    ASSERT_EQ(ReadWithAge(buffer.data(), 256, 0, handle_, 0, &age), 1);
    EXPECT_EQ(buffer[0], sent_[i]);
    EXPECT_EQ(age, now - takenAt_[i]);
    ++read_;
  }
  sendPieces({{int64_t(pieces.size()) + 2000, 3}});
  now = kStart + int64_t(pieces.size()) + 3000;
  clock_.moveTo(now);
  const std::vector<Got> reads = readAll(256);
  for (const Got& got : reads) {
    for (size_t i = got.from; i < got.from + got.n; ++i) {
      ASSERT_GE(got.age, now - takenAt_[i]) << "byte " << i << " read as younger than it is";
    }
  }
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().n, 3u) << "the piece after the reads made room did not keep its own time";
  EXPECT_EQ(reads.back().age, 1000);
}

}  // namespace
}  // namespace kvltest
