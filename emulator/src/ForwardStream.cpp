#include "ForwardStream.h"

#include <algorithm>
#include <optional>

namespace tarn::emu::detail {

namespace {

constexpr uint8_t kLead[2] = {fwd::kLead0, fwd::kLead1};

// Bytes after 08 7E letter that the command carries, or nothing while more
// must arrive. `body` points behind the letter.
std::optional<size_t> fixedBody(uint8_t letter, const uint8_t* body, size_t avail, bool& known) {
  known = true;
  switch (letter) {
    case fwd::kPnp: return 1;
    case fwd::kReceive: return 2;
    case fwd::kSetSettings: return 6;
    case fwd::kGetSettings:
    case fwd::kFindDevice:
    case fwd::kFindSerial: return 1;
    case fwd::kCustom:
      if (avail < 1) return std::nullopt;
      return (body[0] == 0x41 || body[0] == 0x44) ? 6 : 2;  // append/delete carry vid and pid
    default: known = false; return 0;
  }
}

}  // namespace

void ForwardReader::feed(const uint8_t* data, size_t size, const Sink& sink) {
  if (size) buf_.insert(buf_.end(), data, data + size);
  size_t head = 0;
  for (;;) {
    auto begin = buf_.begin() + std::ptrdiff_t(head);
    auto lead = std::search(begin, buf_.end(), kLead, kLead + 2);
    size_t at = size_t(lead - buf_.begin());
    // Everything before a command is the printer's own; a trailing 08 may
    // still become a command.
    size_t rawEnd = at;
    if (lead == buf_.end() && at > head && buf_.back() == fwd::kLead0) rawEnd = at - 1;
    if (rawEnd > head) sink.raw(buf_.data() + head, rawEnd - head);
    head = rawEnd;
    // Unless the printer is inside a command, whose argument it is.
    if (lead == buf_.end() && head < buf_.size() && sink.midCommand && sink.midCommand()) {
      sink.raw(buf_.data() + head, 1);
      ++head;
    }
    if (lead == buf_.end()) break;

    const size_t avail = buf_.size() - at;
    if (avail < 3) break;
    const uint8_t letter = buf_[at + 2];
    const uint8_t* body = buf_.data() + at + 3;
    const size_t bodyAvail = avail - 3;

    if (letter == fwd::kSend) {
      if (bodyAvail < 5) break;
      const uint32_t len =
          uint32_t(body[1]) | uint32_t(body[2]) << 8 | uint32_t(body[3]) << 16 | uint32_t(body[4]) << 24;
      if (len > kMaxForwarded) {
        head = at + 3;  // not a command we can hold: skip its header
        continue;
      }
      if (bodyAvail < 5 + size_t(len)) break;
      sink.routed(body[0], Bytes(body + 5, body + 5 + len));
      head = at + 3 + 5 + len;
      continue;
    }
    bool known = false;
    auto need = fixedBody(letter, body, bodyAvail, known);
    if (known) {
      if (!need || bodyAvail < *need) break;
      sink.command(letter, Bytes(body, body + *need));
      head = at + 3 + *need;
      continue;
    }
    // 08 7E id and bytes without a length.
    auto next = std::search(buf_.begin() + std::ptrdiff_t(at + 3), buf_.end(), kLead, kLead + 2);
    size_t end = size_t(next - buf_.begin());
    if (next == buf_.end() && end > at + 3 && buf_.back() == fwd::kLead0) --end;
    if (end == at + 3 && next == buf_.end()) break;  // nothing of it yet
    if (end > at + 3) sink.appended(letter, Bytes(body, static_cast<const uint8_t*>(buf_.data() + end)));
    head = end;
  }
  buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(head));
}

Bytes forwardReply(uint8_t letter, const Bytes& body) {
  // Sized up front: GCC 12 at -O2 warns falsely on insert after a braced list.
  Bytes out(3 + body.size());
  out[0] = fwd::kLead0;
  out[1] = fwd::kLead1;
  out[2] = letter;
  std::copy(body.begin(), body.end(), out.begin() + 3);
  return out;
}

Bytes deliveryFrame(uint8_t id, const uint8_t* data, size_t size) {
  Bytes out{fwd::kLead0, fwd::kLead1, fwd::kDelivery, id};
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint64_t(size) >> (8 * i)));
  out.insert(out.end(), data, data + size);
  return out;
}

}  // namespace tarn::emu::detail
