/*
 * Plays the receipt printer's side of the conversation. Input bytes go through the printer's
 * ReceiptStream, and each command cut from them is first recorded and then answered by its name.
 * Answers gather in one Out per delivery, except end-of-job answers, which are kept in the printer
 * while the settings hold them. Printer state that tests can change, such as memory switches,
 * sentinels, paper and cover, lives in ReceiptSettings; switch group 8 also decides how cardRecord
 * lays out a swipe.
 */
#include "ReceiptPrinter.h"

#include <algorithm>

namespace tarn::emu::detail {

namespace {

constexpr uint8_t kInfo = 0x5F;           // "_" text 00
constexpr uint8_t kBlock = 0x37;          // "7" data 00
constexpr uint8_t kRealtimeFixed = 0x12;  // bits 1 and 4 of every real-time status byte

// The text must hold no 00 byte, since 00 ends the answer: "V1.00" goes out as 5F 56 31 2E 30 30
// 00.
void info(Bytes& out, const std::string& text) {
  out.push_back(kInfo);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0x00);
}

// The statistics counters by the last two bytes of the request.
int statisticsIndex(uint8_t half, uint8_t counter) {
  // The counter byte picks a pair and half picks one of the two in it: counter 68 with half 2
  // gives 2 + 1 = 3. The result indexes ReceiptSettings::statistics, or is -1 for a request that
  // gets no answer.
  int base = counter == 0x66 ? 0 : counter == 0x68 ? 2 : counter == 0x63 ? 4 : -1;
  if (base < 0 || (half != 1 && half != 2)) return -1;
  return base + (half - 1);
}

constexpr uint8_t kSwitchBlock = 0x21;    // 37 21 value 00
constexpr uint8_t kSentinelBlock = 0x81;  // 37 81 track start 1F end 00
constexpr uint8_t kUnitSeparator = 0x1F;

// GS ( E pL pH function ...: read (04 n) and write (03 n value) a switch group.
void memorySwitchCommand(ReceiptSettings& s, const Bytes& cmd, ReceiptPrinter::Out& out) {
  // Function and group sit at 5 and 6, after the five bytes 1D 28 45 pL pH. A write is taken only
  // with exactly eight characters, 15 bytes in all, which keeps stored groups at the length that
  // sentinelMode and msrEncrypted index into.
  if (cmd.size() < 7) return;
  const uint8_t group = cmd[6];
  if (cmd[5] == 0x04) {
    const std::string value = memorySwitch(s, group);
    out.answer.insert(out.answer.end(), {kBlock, kSwitchBlock});
    out.answer.insert(out.answer.end(), value.begin(), value.end());
    out.answer.push_back(0x00);
  } else if (cmd[5] == 0x03 && cmd.size() == 7 + kSwitchGroupSize) {
    s.memorySwitches[group] = std::string(cmd.begin() + 7, cmd.end());
  }
}

// Needs b.size() >= from, or the subtraction wraps; msrCommand tests trackOk first, which proves
// that byte 6 is there.
bool printableSentinel(const Bytes& b, size_t from) {
  const size_t n = b.size() - from;
  return n >= 1 && n <= 10 &&
         std::all_of(b.begin() + std::ptrdiff_t(from), b.end(), [](uint8_t c) { return c >= 0x20 && c <= 0x7F; });
}

// 08 4D 53 pL pH function ...: the card reader's sentinels, mode and encryption.
void msrCommand(ReceiptSettings& s, const Bytes& cmd, ReceiptPrinter::Out& out) {
  if (cmd.size() < 6) return;
  const uint8_t function = cmd[5];
  // Tracks come as the characters '1' to '3' and become indexes 0 to 2; a command without a track
  // byte gives -1.
  const int track = cmd.size() > 6 ? cmd[6] - '1' : -1;
  const bool trackOk = track >= 0 && track <= 2;
  switch (function) {
    case 0x31:  // sentinel mode 0 to 2, kept as switch group 8's characters 2 and 3
      // Mode 1 stores "01" and mode 2 stores "10" in characters 2 and 3, the pairs sentinelMode
      // reads back. The rest of the group, such as the encryption character, stays as it was.
      if (cmd.size() == 7 && cmd[6] <= 2) {
        std::string value = memorySwitch(s, kMsrSwitchGroup);
        value[1] = cmd[6] == 2 ? '1' : '0';
        value[2] = cmd[6] == 1 ? '1' : '0';
        s.memorySwitches[kMsrSwitchGroup] = value;
      }
      break;
    case 0x32:
    case 0x33:
      if (trackOk && printableSentinel(cmd, 7))
        s.sentinels[size_t(track)][function - 0x32] = std::string(cmd.begin() + 7, cmd.end());
      break;
    case 0x34:
      if (trackOk && cmd.size() == 7) {
        // With the default sentinels, track '1' answers 37 81 31 25 1F 3F 00.
        const auto& [start, end] = s.sentinels[size_t(track)];
        out.answer.insert(out.answer.end(), {kBlock, kSentinelBlock, cmd[6]});
        out.answer.insert(out.answer.end(), start.begin(), start.end());
        out.answer.push_back(kUnitSeparator);
        out.answer.insert(out.answer.end(), end.begin(), end.end());
        out.answer.push_back(0x00);
      }
      break;
    case 0x35: out.answer.push_back(msrEncrypted(s) ? 0x01 : 0x00); break;
    default: break;
  }
}

// The built-in card: status 00 and plausible data.
std::optional<Bytes> builtInCard(ReceiptSettings& s, const Bytes& cmd) {
  switch (cmd[2]) {
    case 0x11: s.cardPowered = false; return Bytes{0x00};
    case 0x12: s.cardPowered = true; return Bytes{0x00, 0x3B, 0x02, 0x14, 0x50};
    case 0x15: return Bytes{0x00, 0x90, 0x00};
    case 0x16: return Bytes{0x00};
    case 0x17: return Bytes{0x00, uint8_t(s.cardPowered ? 0x0C : 0x08)};
    case 0x20: return Bytes{cmd[3]};  // the type as asked
    default: return std::nullopt;
  }
}

// 1F 53 function ...: 02 80 L body FF.
void smartCardCommand(ReceiptSettings& s, const Bytes& cmd, ReceiptPrinter::Out& out) {
  // A smartCard callback replaces the built-in card entirely; when it returns nullopt the request
  // gets no answer, with no fallback to the built-in one.
  std::optional<Bytes> body = s.smartCard ? s.smartCard(cmd) : builtInCard(s, cmd);
  // The length travels in one byte, so a body over 255 bytes cannot be framed. The built-in reply
  // to function 15 becomes 02 80 03 00 90 00 FF.
  if (!body || body->size() > 0xFF) return;
  out.answer.insert(out.answer.end(), {0x02, 0x80, uint8_t(body->size())});
  out.answer.insert(out.answer.end(), body->begin(), body->end());
  out.answer.push_back(0xFF);
}

}  // namespace

std::string memorySwitch(const ReceiptSettings& s, uint8_t group) {
  auto it = s.memorySwitches.find(group);
  return it == s.memorySwitches.end() ? std::string(kSwitchGroupSize, '0') : it->second;
}

int sentinelMode(const ReceiptSettings& s) {
  const std::string v = memorySwitch(s, kMsrSwitchGroup);
  const std::string pair = v.substr(1, 2);
  // "11" and any pair with other characters end up as 3, for which cardRecord has no record.
  return pair == "00" ? 0 : pair == "01" ? 1 : pair == "10" ? 2 : 3;
}

bool msrEncrypted(const ReceiptSettings& s) { return memorySwitch(s, kMsrSwitchGroup)[0] != '0'; }

// Mode 2 wraps each track in the configured sentinels and ends it with CR LF. Modes 0 and 1 share
// one framed record with fixed sentinels, so s.sentinels has no effect there.
std::optional<Bytes> cardRecord(const ReceiptSettings& s, const std::array<std::optional<std::string>, 3>& tracks) {
  const int mode = sentinelMode(s);
  Bytes out;
  if (mode == 2) {
    for (size_t t = 0; t < 3; ++t) {
      if (!tracks[t]) continue;
      for (const std::string* part : {&s.sentinels[t][0], &*tracks[t], &s.sentinels[t][1]})
        out.insert(out.end(), part->begin(), part->end());
      out.insert(out.end(), {0x0D, 0x0A});
    }
    // A swipe without tracks gives an empty record here, while the framed form below returns
    // nullopt for it.
    return out;
  }
  if (mode == 3) return std::nullopt;
  // The letter of each set of tracks (bit 0 track 1 ... bit 2 track 3).
  static constexpr char kLetters[8] = {0, 'A', 'B', 'C', 'D', 0, 'E', 'F'};
  const int set = (tracks[0] ? 1 : 0) | (tracks[1] ? 2 : 0) | (tracks[2] ? 4 : 0);
  // Tracks 1 and 2 make set 3, letter 'C'; tracks 1 and 3 alone make set 5, which has no letter
  // and so no record.
  const char letter = kLetters[set];
  if (!letter) return std::nullopt;
  out = {0x02, uint8_t(letter), '1', '1', 0x1C};
  // Tracks 1 and 2 thus give 02 'C' '1' '1' 1C 1C, then %track1? 1C ;track2? and the closing 03 0D
  // 0A.
  if (letter == 'C' || letter == 'E' || letter == 'F') out.push_back(0x1C);
  bool first = true;
  for (size_t t = 0; t < 3; ++t) {
    if (!tracks[t]) continue;
    if (!first) out.push_back(0x1C);
    first = false;
    out.push_back(t == 0 ? '%' : ';');
    out.insert(out.end(), tracks[t]->begin(), tracks[t]->end());
    out.push_back('?');
  }
  out.insert(out.end(), {0x03, 0x0D, 0x0A});
  return out;
}

std::array<uint8_t, 4> statusBlock(const ReceiptSettings& s) {
  if (s.block) return *s.block;
  // An open cover with no paper gives 30 00 0C 0F.
  return {uint8_t(0x10 | (s.coverOpen ? 0x20 : 0)), 0x00, uint8_t(s.paperEmpty ? 0x0C : 0x00), 0x0F};
}

void ReceiptPrinter::feed(ReceiptSettings& s, const uint8_t* data, size_t size, Out& out, const Record& record) {
  stream_.feed(data, size, [&](const std::string& name, const Bytes& cmd, bool more) {
    // Recorded before it is answered, so the record exists even for a command that respond
    // ignores.
    record(name, cmd, more);
    respond(s, name, cmd, out);
  });
}

void ReceiptPrinter::respond(ReceiptSettings& s, const std::string& name, const Bytes& cmd, Out& out) {
  // back() needs a non-empty command, which holds because the stream's cuts are at least one byte
  // long. Fixed indexes below, such as cmd[6] for statistics, likewise rest on the lengths the
  // stream cuts.
  const uint8_t last = cmd.back();
  if (name == "GS I") {
    // The end-of-job requests: answered once the printer reached them.
    const auto endOfJob = [&](Bytes answer) {
      // Each held answer stays a separate entry, so takeHeldEndOfJob can hand them out one by one
      // in request order.
      if (s.holdEndOfJob)
        heldEndOfJob_.push_back(std::move(answer));
      else
        out.answer.insert(out.answer.end(), answer.begin(), answer.end());
    };
    switch (last) {
      case 0x01: endOfJob({s.modelId}); break;
      case 0x04: out.answer.insert(out.answer.end(), probe.begin(), probe.end()); break;
      case 'A': info(out.answer, s.firmware); break;
      case 'B': {
        Bytes answer;
        info(answer, "KAVELOR");
        endOfJob(std::move(answer));
        break;
      }
      case 'C': info(out.answer, s.model); break;
      case 'b': out.answer.insert(out.answer.end(), {kBlock, 0x45, s.battery, 0x00}); break;
      default: break;
    }
  } else if (name == "GS a") {
    asb_ = last != 0;
    // Set on each GS a with a non-zero argument, even when status back was already on.
    if (asb_) out.status = true;
  } else if (name == "DLE EOT") {
    uint8_t b = kRealtimeFixed;
    // Cover open and paper out together give 12 | 04 | 20 = 36; request 4 without paper gives 72.
    if (last == 2) b |= uint8_t((s.coverOpen ? 0x04 : 0) | (s.paperEmpty ? 0x20 : 0));
    if (last == 4 && s.paperEmpty) b |= 0x60;
    out.answer.push_back(b);
  } else if (name == "GS 0x7F" && cmd.size() == 4 && cmd[0] == 0x10) {  // the print buffer
    if (last == 2) {
      // The remainder has at most six digits, so the padding count cannot go below zero: 42
      // becomes "000042" and 1234567 becomes "234567".
      std::string digits = std::to_string(s.printBuffer % 1000000);
      digits.insert(0, 6 - digits.size(), '0');
      out.answer.insert(out.answer.end(), {kBlock, 0x02});
      out.answer.insert(out.answer.end(), digits.begin(), digits.end());
      out.answer.push_back(0x00);
    } else if (last == 1) {
      out.answer.insert(out.answer.end(), {kBlock, 0x01, '1', 0x00});
    }
  } else if (name == "GS ( E") {
    memorySwitchCommand(s, cmd, out);
  } else if (name == "BS M S") {
    msrCommand(s, cmd, out);
  } else if (name == "US S") {
    smartCardCommand(s, cmd, out);
  } else if (name == "statistics") {
    int i = statisticsIndex(cmd[5], cmd[6]);
    if (i >= 0) info(out.answer, s.statistics[size_t(i)]);
  }
}

}  // namespace tarn::emu::detail
