/*
 * Cuts a printer's byte stream into named commands, whatever pieces the bytes arrive in.
 * ReceiptStream::feed appends to a buffer and asks cutReceiptCommand for the command at its head;
 * the first byte picks a cutter, which works out the length from the command's own fields. A
 * cutter returns nullopt while bytes are missing, and the rest then waits in the buffer for the
 * next feed. Other cuts are at least one byte long and lie inside the buffer, so the loop moves on
 * even through unknown input.
 */
#include "ReceiptStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarn::emu::detail {

namespace {

constexpr uint8_t ESC = 0x1B, GS = 0x1D, DLE = 0x10, FS = 0x1C, BS = 0x08;

std::string letterName(const char* prefix, uint8_t b) {
  char buf[24];
  // A space or a byte outside printable ASCII is written in hex, so 1D 7F is named "GS 0x7F".
  // Other code compares these names as strings, so their form must not change.
  if (b > 0x20 && b < 0x7F)
    std::snprintf(buf, sizeof buf, "%s %c", prefix, b);
  else
    std::snprintf(buf, sizeof buf, "%s 0x%02X", prefix, b);
  return buf;
}

// Argument bytes after ESC letter for the fixed-length commands.
int escArgs(uint8_t l) {
  // -1 sends cutEsc on to the letters whose length depends on their data, and then to its two-byte
  // default.
  switch (l) {
    case '@':
    case '2':
    case 'L':
    case 'S':
    case 'i':
    case 'm':
    case '<':
    case 0x0C: return 0;
    case 'a':
    case 'E':
    case '-':
    case '!':
    case 'M':
    case 't':
    case 'R':
    case 'd':
    case 'J':
    case '3':
    case 'G':
    case 'V':
    case '{':
    case 'T':
    case 'r':
    case ' ':
    case '%':
    case '?':
    case 'U':
    case 'e':
    case 'K':
    case '=': return 1;
    case 'c': return 2;  // ESC c n m
    case '$':
    case '\\': return 2;
    case 'p': return 3;
    case 'W': return 8;
    default: return -1;
  }
}

int gsArgs(uint8_t l) {
  switch (l) {
    case ':': return 0;
    case 'a':
    case 'I':
    case '!':
    case 'B':
    case 'H':
    case 'h':
    case 'w':
    case 'f':
    case '/':
    case 'T':
    case 'r':
    case 'b':
    case 'E':
    case 0x7F: return 1;
    case 'L':
    case 'W':
    case '$':
    case '\\':
    case 'P': return 2;
    case '^': return 3;
    default: return -1;
  }
}

int fsArgs(uint8_t l) {
  switch (l) {
    case '&':
    case '.': return 0;
    case 'C':
    case '!':
    case '-':
    case 'W': return 1;
    case 'p':
    case 'S': return 2;
    default: return -1;
  }
}

size_t le16(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8; }

using R = std::optional<Cut>;

// A command of `need` bytes, when they are all there.
R whole(std::string name, size_t need, size_t avail) {
  // A length past the limit would keep the stream waiting for bytes that may never come, so one
  // byte is given up as "junk" and reading resumes at the next.
  if (need > kMaxReceiptCommand) return Cut{"junk", 1};
  if (avail < need) return std::nullopt;
  return Cut{std::move(name), need};
}

// Up to and including the first NUL at or after `from`.
R toNul(std::string name, const uint8_t* d, size_t from, size_t avail) {
  // The NUL belongs to the command: 1B 44 08 10 00 is cut as 5 bytes.
  for (size_t i = from; i < avail; ++i)
    if (d[i] == 0x00) return Cut{std::move(name), i + 1};
  return std::nullopt;
}

R cutEsc(const uint8_t* d, size_t avail) {
  if (avail < 2) return std::nullopt;
  const uint8_t l = d[1];
  const std::string name = letterName("ESC", l);
  if (int args = escArgs(l); args >= 0) return whole(name, 2 + size_t(args), avail);
  if (l == 'D') return toNul(name, d, 2, avail);
  if (l == '*') {
    if (avail < 5) return std::nullopt;
    const size_t n = le16(d + 3);
    // Mode 33 with nL = 0A and nH = 01 has 266 columns of three bytes, 803 bytes in all.
    return whole(name, 5 + n * (d[2] >= 32 ? 3 : 1), avail);
  }
  if (l == '&') {  // ESC & y c1 c2, then per character x and y*x bytes
    if (avail < 5) return std::nullopt;
    const size_t y = d[2];
    size_t at = 5;
    // Each character's width byte gives the place of the next one, so the walk stops for more
    // input whenever a width is not there yet. With y = 3 and widths 12 and 10, at goes 5, 42, 73.
    for (int c = d[3]; c <= d[4]; ++c) {
      if (avail <= at) return std::nullopt;
      at += 1 + y * d[at];
    }
    return whole(name, at, avail);
  }
  // An unknown letter is taken together with its ESC, so that it does not print as text.
  return Cut{name, 2};
}

R cutGs(const uint8_t* d, size_t avail) {
  if (avail < 2) return std::nullopt;
  const uint8_t l = d[1];
  const std::string name = letterName("GS", l);
  if (int args = gsArgs(l); args >= 0) return whole(name, 2 + size_t(args), avail);
  switch (l) {
    case 'V':
      if (avail < 3) return std::nullopt;
      // From 65 up the cut mode carries a feed byte.
      return whole(name, d[2] >= 65 ? 4 : 3, avail);
    case 'k':
      if (avail < 3) return std::nullopt;
      // Types 0 to 6 end their data with a NUL; higher ones give its length in the byte after the
      // type.
      if (d[2] <= 6) return toNul(name, d, 3, avail);
      if (avail < 4) return std::nullopt;
      return whole(name, 4 + size_t(d[3]), avail);
    case 'v':
      if (avail < 8) return std::nullopt;
      // d[2] becomes part of the name, so 1D 76 30 is "GS v 0", the name decodeReceiptRaster looks
      // for.
      return whole(letterName("GS v", d[2]), 8 + le16(d + 4) * le16(d + 6), avail);
    case '*':
      if (avail < 4) return std::nullopt;
      return whole(name, 4 + size_t(d[2]) * d[3] * 8, avail);
    case '(':
      if (avail < 3) return std::nullopt;
      // Unlike the other GS ( commands, this frame has its sizes high byte first and after two
      // fixed bytes, so it must be caught before the general length below.
      if (d[2] == '}') {  // the LZ4 frame: 1D 28 7D FC 01 C(BE) R(BE) block CRC
        if (avail < 9) return std::nullopt;
        return whole("LZ4 frame", 9 + (size_t(d[5]) << 8 | d[6]) + 1, avail);
      }
      if (avail < 5) return std::nullopt;
      return whole(letterName("GS (", d[2]), 5 + le16(d + 3), avail);
    case '8':
      if (avail < 3) return std::nullopt;
      if (d[2] != 'L') return whole(letterName("GS 8", d[2]), 3, avail);
      if (avail < 7) return std::nullopt;
      // The length has four bytes here, low first; whole() turns an oversized one into junk.
      return whole("GS 8 L", 7 + (size_t(d[3]) | size_t(d[4]) << 8 | size_t(d[5]) << 16 | size_t(d[6]) << 24), avail);
    default: return Cut{name, 2};
  }
}

R cutFs(const uint8_t* d, size_t avail) {
  if (avail < 2) return std::nullopt;
  const uint8_t l = d[1];
  const std::string name = letterName("FS", l);
  if (int args = fsArgs(l); args >= 0) return whole(name, 2 + size_t(args), avail);
  if (l == '(') {
    if (avail < 5) return std::nullopt;
    return whole(letterName("FS (", d[2]), 5 + le16(d + 3), avail);
  }
  if (l == 'D') {  // the printer's own lines and boxes: FS DLINE / FS DBOX, x1 y1 x2 y2 (2 each), thickness
    for (const char* shape : {"LINE", "BOX"}) {
      const size_t len = std::strlen(shape);
      // Compares only the bytes that have come. "FS D" alone still fits LINE and waits, while "FS
      // DB" skips LINE and waits for the rest of BOX.
      const size_t have = std::min(avail - 2, len);
      if (std::memcmp(d + 2, shape, have) != 0) continue;
      if (have < len) return std::nullopt;
      // The nine bytes are four coordinates of two bytes and the thickness, so a line takes 15
      // bytes and a box 14.
      return whole(std::string("FS D") + shape, 2 + len + 9, avail);
    }
  }
  return Cut{name, 2};
}

R cutDle(const uint8_t* d, size_t avail) {
  if (avail < 2) return std::nullopt;
  switch (d[1]) {
    case 0x04: return whole("DLE EOT", 3, avail);
    case 0x05: return whole("DLE ENQ", 3, avail);
    case 0x14: return whole("DLE DC4", 5, avail);
    case 0x08: return whole("DLE BS", 8, avail);  // 10 08 72 03 06 02 05 e
    case GS: {                                    // a prefixed GS command
      auto inner = cutGs(d + 1, avail - 1);
      if (!inner) return std::nullopt;
      // The name stays that of the inner command but the bytes keep the leading 10, by which
      // respond knows the print buffer request.
      return Cut{inner->name, inner->length + 1};
    }
    // Takes the DLE alone, so the byte after it is read again as the start of a command.
    default: return Cut{"DLE", 1};
  }
}

// The run-length frame ends where its code has given width/8 x lines bytes.
R cutRle(const uint8_t* d, size_t avail) {
  if (avail < 12) return std::nullopt;
  // The frame carries no length of its own, so its code must be walked, from the start again on
  // each try, until it has produced this many bytes.
  const size_t want = le16(d + 8) / 8 * le16(d + 10);
  size_t at = 12, got = 0;
  while (got < want) {
    if (at >= avail) return std::nullopt;
    if (d[at] == 0x00 || d[at] == 0xFF) {
      if (at + 1 >= avail) return std::nullopt;
      // A run may overshoot want; the frame is still cut here, and the raster decoder then marks
      // it bad.
      got += d[at + 1];
      at += 2;
    } else {
      ++got;
      ++at;
    }
  }
  // Adds the five trailer bytes without checking them. For 16 dots by 2 lines, FF 03 81 ends at 15
  // and the frame is 20 bytes long.
  return whole("RLE frame", at + 5, avail);
}

// The smart card reader: 1F 53 function, with a mode or type byte (16, 20)
// or a length and an APDU (15).
R cutUs(const uint8_t* d, size_t avail) {
  if (avail < 2) return std::nullopt;
  // 1F opens a command only before 53; otherwise it goes alone and the next byte is read afresh.
  if (d[1] != 0x53) return Cut{"0x1F", 1};
  if (avail < 3) return std::nullopt;
  switch (d[2]) {
    case 0x15:
      if (avail < 4) return std::nullopt;
      // The byte after the function counts the APDU bytes that follow it.
      return whole("US S", 4 + size_t(d[3]), avail);
    case 0x16:
    case 0x20: return whole("US S", 4, avail);
    default: return Cut{"US S", 3};
  }
}

R cutBs(const uint8_t* d, size_t avail) {
  if (avail < 2) return std::nullopt;
  if (d[1] == 0x0E) return whole("statistics", 7, avail);
  if (d[1] == 0x53) {  // the driver's recognition: 08 53 43 r c, or 08 53 53 n r1..rn c
    if (avail < 4) return std::nullopt;
    // Any other third byte falls through to the end, where the BS is cut alone.
    if (d[2] == 0x43) return whole("recognition", 5, avail);
    if (d[2] == 0x53) return whole("recognition", 5 + size_t(d[3]), avail);
  }
  if (d[1] == 0x56) {  // cut: 08 56 '0'/'1', or 'A'/'B' and a feed
    if (avail < 3) return std::nullopt;
    return whole("cut", d[2] == 'A' || d[2] == 'B' ? 4 : 3, avail);
  }
  if (d[1] == 0x4D) {  // font (08 4D 00 n), or the card reader's settings: 08 4D 53 pL pH function data
    if (avail < 3) return std::nullopt;
    if (d[2] == 0x00) return whole("font", 4, avail);
    if (d[2] != 0x53) return Cut{"BS", 1};
    // The function byte has to be there before the length can be used, since one function is cut
    // without regard to it.
    if (avail < 6) return std::nullopt;
    // The encryption query says 2 while only its function byte follows.
    if (d[5] == 0x35) return Cut{"BS M S", 6};
    return whole("BS M S", 5 + le16(d + 3), avail);
  }
  if (d[1] == 0x43) {
    if (avail < 3) return std::nullopt;
    if (d[2] == 0x52) return cutRle(d, avail);
    if (d[2] == 0x4C) {
      if (avail < 8) return std::nullopt;
      // Eight bytes of head, the packed stream and four bytes of trailer.
      return whole("LZMA frame", 8 + (size_t(d[5]) | size_t(d[6]) << 8 | size_t(d[7]) << 16) + 4, avail);
    }
  }
  return Cut{"BS", 1};
}

}  // namespace

// The caller must keep the bytes after nullopt and call again with more behind them. The cutters
// hold no state between calls, so a command is measured anew from its first byte.
std::optional<Cut> cutReceiptCommand(const uint8_t* d, size_t avail) {
  if (avail == 0) return std::nullopt;
  switch (d[0]) {
    case ESC: return cutEsc(d, avail);
    case GS: return cutGs(d, avail);
    case DLE: return cutDle(d, avail);
    case FS: return cutFs(d, avail);
    case BS: return cutBs(d, avail);
    case 0x1F: return cutUs(d, avail);
    case 0x0A: return Cut{"LF", 1};
    case 0x0D: return Cut{"CR", 1};
    case 0x09: return Cut{"HT", 1};
    case 0x0C: return Cut{"FF", 1};
    case 0x18: return Cut{"CAN", 1};
    default: break;
  }
  if (d[0] < 0x20) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", d[0]);
    return Cut{buf, 1};
  }
  // Text takes what is there without waiting, so one run may come out in several cuts; bytes from
  // 7F up count as text too.
  size_t n = 1;
  while (n < avail && d[n] >= 0x20) ++n;
  return Cut{"text", n};
}

// Calls the sink for each whole command, in order. The sink must not feed the same stream, because
// the loop holds an offset into buf_ that the inner call would make stale.
void ReceiptStream::feed(const uint8_t* data, size_t size, const Sink& sink) {
  if (size) buf_.insert(buf_.end(), data, data + size);
  size_t head = 0;
  while (head < buf_.size()) {
    auto cut = cutReceiptCommand(buf_.data() + head, buf_.size() - head);
    if (!cut) break;
    const bool text = cut->name == "text";
    const Bytes bytes(buf_.begin() + std::ptrdiff_t(head), buf_.begin() + std::ptrdiff_t(head + cut->length));
    head += cut->length;
    // The flag tells that this text goes on from the previous cut: "Hel" and then "lo" in two
    // feeds give two texts, the second with true.
    sink(cut->name, bytes, text && textOpen_);
    // Only text that reaches the end of the buffer can go on in the next feed.
    textOpen_ = text && head == buf_.size();
  }
  // The start of a command waiting in the buffer ends the text run, even though the loop has not
  // cut that command yet.
  if (head < buf_.size()) textOpen_ = false;
  // Erased once after the loop rather than per command, which saves moving the rest of the buffer
  // each time.
  buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(head));
}

}  // namespace tarn::emu::detail
