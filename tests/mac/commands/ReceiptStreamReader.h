/*
 * Turns a stream of receipt commands back into picture rows with one forward cursor, p_. readAll
 * repeats readOne, which picks a frame reader by the leading bytes; that reader checks the frame,
 * moves the cursor past it and appends a RasterStrip, while a recognition sequence is only
 * counted. readLzma unpacks its payload and runs a second reader over it. Call readAll once,
 * before using strips, securityCodes or picture(); after a false result they hold just what was
 * read up to the failure.
 */
#pragma once
// Test-only reader of receipt command streams, written from the published
// command layouts and not from the builder: it walks raster frames and the
// recognition sequence, checks every length field and decodes each frame
// back to its rows. LZ4 blocks are decoded with liblz4, LZMA streams with xz.

#include <gtest/gtest.h>
#include <lz4.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarn::testing {

using StreamBytes = std::vector<uint8_t>;

inline StreamBytes xzDecodeAlone(const StreamBytes& stream) {
  // The process id keeps test processes running side by side off each other's files. Calls within
  // one process share the name, so they must run one after another.
  const auto base = std::filesystem::temp_directory_path() / ("kvl_reader_" + std::to_string(::getpid()));
  const std::string in = base.string() + ".lzma", out = base.string() + ".out";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before xz opens it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  const int rc = std::system(("xz --format=lzma -dc '" + in + "' > '" + out + "' 2>/dev/null").c_str());
  std::ifstream f(out, std::ios::binary);
  StreamBytes result{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  EXPECT_EQ(rc, 0) << "xz refused the stream";
  return result;
}

struct RasterStrip {
  int kind;  // 0 GS v 0, 1 run-length, 2 LZMA, 3 LZ4
  unsigned bytesPerLine, lines;
  StreamBytes rows;
};

class ReceiptStreamReader {
 public:
  explicit ReceiptStreamReader(const StreamBytes& s) : s_(s) {}

  // Reads frames until the end; false (with a test failure) on anything the
  // layouts do not allow.
  bool readAll() {
    while (p_ < s_.size()) {
      if (!readOne()) return false;
    }
    return true;
  }

  std::vector<RasterStrip> strips;
  int securityCodes = 0;

  // All rows of the picture, the strips' rows one after another.
  StreamBytes picture() const {
    StreamBytes out;
    for (const auto& st : strips) out.insert(out.end(), st.rows.begin(), st.rows.end());
    return out;
  }

 private:
  // Relies on p_ never passing the size, or the unsigned difference would wrap; the readers check
  // their bounds before they move p_.
  bool has(size_t n) const { return s_.size() - p_ >= n; }
  unsigned le16(size_t at) const { return s_[at] | (s_[at + 1] << 8); }
  unsigned be16(size_t at) const { return (s_[at] << 8) | s_[at + 1]; }
  bool startsWith(std::initializer_list<uint8_t> head) const {
    if (!has(head.size())) return false;
    size_t i = p_;
    for (uint8_t b : head)
      if (s_[i++] != b) return false;
    return true;
  }
  // Returns false so that a reader can report and stop in one statement. The offset is the frame's
  // start until the reader moves p_, and for a bad trailer the trailer's start.
  bool fail(const std::string& why) {
    ADD_FAILURE() << why << " at offset " << p_;
    return false;
  }

  bool readOne() {
    if (startsWith({0x1D, 0x76, 0x30, 0x00})) return readGsV0();
    if (startsWith({0x08, 0x43, 0x52})) return readRle();
    if (startsWith({0x08, 0x43, 0x4C})) return readLzma();
    if (startsWith({0x1D, 0x28, 0x7D, 0xFC, 0x01})) return readLz4();
    if (startsWith({'L', 'L'})) {  // the tests' fixed recognition sequence
      p_ += 2;
      ++securityCodes;
      return true;
    }
    return fail("unknown command");
  }

  // Width in bytes and line count are little-endian: 1D 76 30 00 02 00 03 00 means 2 bytes by 3
  // lines, so 6 data bytes and a frame of 14.
  bool readGsV0() {
    if (!has(8)) return fail("short GS v 0 header");
    const unsigned b = le16(p_ + 4), n = le16(p_ + 6);
    if (!has(8 + size_t{b} * n)) return fail("GS v 0 data past the end");
    strips.push_back({0, b, n, StreamBytes(s_.begin() + p_ + 8, s_.begin() + p_ + 8 + b * n)});
    p_ += 8 + size_t{b} * n;
    return true;
  }

  bool readRle() {
    if (!has(12)) return fail("short run-length header");
    for (size_t i = 3; i < 8; ++i)
      if (s_[p_ + i] != 0) return fail("run-length reserved bytes");
    const unsigned dots = le16(p_ + 8), n = le16(p_ + 10);
    if (dots % 8) return fail("run-length width not whole bytes");
    const size_t want = size_t{dots / 8} * n;
    size_t q = p_ + 12;
    StreamBytes rows;
    // 00 and FF are followed by a count from 1 to 255, other bytes stand for themselves: FF 03 41
    // gives FF FF FF 41. A run may cross lines, but not the end of the strip.
    while (rows.size() < want) {
      if (q >= s_.size()) return fail("run-length code past the end");
      const uint8_t b = s_[q++];
      if (b == 0x00 || b == 0xFF) {
        if (q >= s_.size() || s_[q] == 0) return fail("bad run count");
        rows.insert(rows.end(), s_[q++], b);
      } else {
        rows.push_back(b);
      }
    }
    if (rows.size() != want) return fail("run crosses the strip's end");
    p_ = q;
    if (!startsWith({0x08, 0x43, 0x52, 0xFF, 0x00})) return fail("run-length trailer");
    p_ += 5;
    strips.push_back({1, dots / 8, n, rows});
    return true;
  }

  bool readLzma() {
    if (!has(8) || s_[p_ + 3] || s_[p_ + 4]) return fail("LZMA header");
    // A 24-bit little-endian length: 10 02 01 gives 0x010210, or 66064 bytes.
    const size_t len = s_[p_ + 5] | (s_[p_ + 6] << 8) | (size_t{s_[p_ + 7]} << 16);
    if (!has(8 + len + 4)) return fail("LZMA stream past the end");
    const StreamBytes stream(s_.begin() + p_ + 8, s_.begin() + p_ + 8 + len);
    p_ += 8 + len;
    if (!startsWith({0x08, 0x43, 0x4C, 0xFF})) return fail("LZMA trailer");
    p_ += 4;
    // The stream holds one whole GS v 0 command.
    const StreamBytes inner = xzDecodeAlone(stream);
    ReceiptStreamReader sub(inner);
    if (!sub.readAll() || sub.strips.size() != 1 || sub.strips[0].kind != 0 || sub.securityCodes != 0)
      return fail("LZMA content is not one GS v 0 command");
    strips.push_back(sub.strips[0]);
    strips.back().kind = 2;
    return true;
  }

  bool readLz4() {
    if (!has(9)) return fail("short LZ4 header");
    // Packed and unpacked size, big-endian here, unlike the other frames.
    const unsigned c = be16(p_ + 5), r = be16(p_ + 7);
    if (!has(9 + size_t{c} + 1)) return fail("LZ4 block past the end");
    uint8_t crc = 0;
    // The CRC-8 starts at 0 and covers header and block, high bit first with polynomial 7: a lone
    // byte 01 gives 07.
    for (size_t i = p_; i < p_ + 9 + c; ++i) {
      crc ^= s_[i];
      for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 7 : crc << 1);
    }
    if (crc != s_[p_ + 9 + c]) return fail("LZ4 CRC-8");
    StreamBytes records(r);
    const int got =
        LZ4_decompress_safe(reinterpret_cast<const char*>(s_.data() + p_ + 9), reinterpret_cast<char*>(records.data()),
                            static_cast<int>(c), static_cast<int>(r));
    if (got != static_cast<int>(r)) return fail("LZ4 block does not give R bytes");
    p_ += 9 + c + 1;
    // Line records: 16 count data 15 01, one a line, all of one length.
    StreamBytes rows;
    unsigned lines = 0, count = 0;
    // A record takes its data length plus 4 bytes: 16 02 AA BB 15 01 is 6 bytes with 2 of data.
    // The first record sets the length that the others must repeat.
    for (size_t q = 0; q < records.size(); ++lines) {
      if (records.size() - q < 2 || records[q] != 0x16) return fail("line record head");
      const unsigned cnt = records[q + 1];
      if (lines && cnt != count) return fail("line records of two lengths");
      count = cnt;
      if (records.size() - q < cnt + 4u || records[q + 2 + cnt] != 0x15 || records[q + 3 + cnt] != 0x01)
        return fail("line record tail");
      rows.insert(rows.end(), records.begin() + q + 2, records.begin() + q + 2 + cnt);
      q += cnt + 4;
    }
    strips.push_back({3, count, lines, rows});
    return true;
  }

  // A reference, not a copy: the caller's bytes must outlive the reader.
  const StreamBytes& s_;
  size_t p_ = 0;
};

}  // namespace tarn::testing
