// The emulated receipt printer: what it answers to the commands it reads and
// the automatic status block it sends. Not locked: the emulator calls it under
// its own mutex.
#pragma once

#include "ReceiptStream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tarn::emu::detail {

struct ReceiptSettings {
    std::string model = "KAVELOR_RP82";
    std::string firmware = "V1.00";
    bool coverOpen = false;
    bool paperEmpty = false;
    std::optional<std::array<uint8_t, 4>> block;  // a block set by the test instead of the computed one
    std::array<std::string, 6> statistics{"0", "0", "0", "0", "0", "0"};
    uint8_t battery = '3';
    uint32_t printBuffer = 0;
};

// The automatic status block of the printer's state.
std::array<uint8_t, 4> statusBlock(const ReceiptSettings& s);

// One printer's input (one per route: the direct link or a device id).
class ReceiptPrinter {
public:
    struct Out {
        Bytes answer;         // the answers to one delivery, sent together
        bool status = false;  // automatic status back was switched on: send a block
    };
    using Record = ReceiptStream::Sink;

    void feed(const ReceiptSettings& s, const uint8_t* data, size_t size, Out& out, const Record& record);
    bool asb() const { return asb_; }
    void dropInput() { stream_ = ReceiptStream{}; }  // a half command dies with its link

    Bytes probe{0x00};  // the answer to GS I 4; empty: none

private:
    void respond(const ReceiptSettings& s, const std::string& name, const Bytes& cmd, Out& out);

    ReceiptStream stream_;
    bool asb_ = false;
};

}  // namespace tarn::emu::detail
