#include "ReceiptPrinter.h"

namespace tarn::emu::detail {

namespace {

constexpr uint8_t kInfo = 0x5F;   // "_" text 00
constexpr uint8_t kBlock = 0x37;  // "7" data 00
constexpr uint8_t kRealtimeFixed = 0x12;  // bits 1 and 4 of every real-time status byte

void info(Bytes& out, const std::string& text) {
    out.push_back(kInfo);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
}

// The statistics counters by the last two bytes of the request.
int statisticsIndex(uint8_t half, uint8_t counter) {
    int base = counter == 0x66 ? 0 : counter == 0x68 ? 2 : counter == 0x63 ? 4 : -1;
    if (base < 0 || (half != 1 && half != 2)) return -1;
    return base + (half - 1);
}

}  // namespace

std::array<uint8_t, 4> statusBlock(const ReceiptSettings& s) {
    if (s.block) return *s.block;
    return {uint8_t(0x10 | (s.coverOpen ? 0x20 : 0)), 0x00, uint8_t(s.paperEmpty ? 0x0C : 0x00), 0x0F};
}

void ReceiptPrinter::feed(const ReceiptSettings& s, const uint8_t* data, size_t size, Out& out,
                          const Record& record) {
    stream_.feed(data, size, [&](const std::string& name, const Bytes& cmd, bool more) {
        record(name, cmd, more);
        respond(s, name, cmd, out);
    });
}

void ReceiptPrinter::respond(const ReceiptSettings& s, const std::string& name, const Bytes& cmd, Out& out) {
    const uint8_t last = cmd.back();
    if (name == "GS I") {
        switch (last) {
        case 0x04: out.answer.insert(out.answer.end(), probe.begin(), probe.end()); break;
        case 'A': info(out.answer, s.firmware); break;
        case 'B': info(out.answer, "KAVELOR"); break;  // the end-of-job marker
        case 'C': info(out.answer, s.model); break;
        case 'b': out.answer.insert(out.answer.end(), {kBlock, 0x45, s.battery, 0x00}); break;
        default: break;
        }
    } else if (name == "GS a") {
        asb_ = last != 0;
        if (asb_) out.status = true;
    } else if (name == "DLE EOT") {
        uint8_t b = kRealtimeFixed;
        if (last == 2) b |= uint8_t((s.coverOpen ? 0x04 : 0) | (s.paperEmpty ? 0x20 : 0));
        if (last == 4 && s.paperEmpty) b |= 0x60;
        out.answer.push_back(b);
    } else if (name == "GS 0x7F" && cmd.size() == 4 && cmd[0] == 0x10) {  // the print buffer
        if (last == 2) {
            std::string digits = std::to_string(s.printBuffer % 1000000);
            digits.insert(0, 6 - digits.size(), '0');
            out.answer.insert(out.answer.end(), {kBlock, 0x02});
            out.answer.insert(out.answer.end(), digits.begin(), digits.end());
            out.answer.push_back(0x00);
        } else if (last == 1) {
            out.answer.insert(out.answer.end(), {kBlock, 0x01, '1', 0x00});
        }
    } else if (name == "statistics") {
        int i = statisticsIndex(cmd[5], cmd[6]);
        if (i >= 0) info(out.answer, s.statistics[size_t(i)]);
    }
}

}  // namespace tarn::emu::detail
