// The three ways to reach an emulated receipt printer, for tests run on each.
#pragma once

#include "tarn/emulator/Emulator.h"

#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace tarn::emu::test {

// "_" text 00, the printer's information answer.
inline Bytes info(const std::string& s) { return bytes({0x5F}) + text(s) + bytes({0}); }

// GS I 'B': the end-of-job request, answered "_KAVELOR" 00.
inline const Bytes kEndOfJob = bytes({0x1D, 0x49, 0x42});

// How the printer is reached: what the kit sends and what comes back.
struct Route {
  const char* name;
  uint8_t id;  // the printer's route as the emulator files it
  std::function<void(Options&)> setUp;
  std::function<Bytes(const Bytes&)> out;   // a request as the kit wraps it
  std::function<Bytes(const Bytes&)> back;  // one reply as the printer's route carries it
};

inline Bytes forwarded(uint8_t id, const Bytes& b) {
  size_t n = b.size();
  return bytes({0x08, 0x7E, 0x64, id, int(n & 0xFF), int(n >> 8 & 0xFF), 0, 0}) + b;
}
inline Bytes delivered(uint8_t id, const Bytes& b) {
  size_t n = b.size();
  return bytes({0x08, 0x7E, 0x44, id, int(n & 0xFF), int(n >> 8 & 0xFF), 0, 0}) + b;
}

inline void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

inline const Route kRoutes[] = {
    {"bare", 0, [](Options& o) { o.hubMode = false; }, [](const Bytes& b) { return b; },
     [](const Bytes& b) { return b; }},
    {"hub_id_10", 10, [](Options& o) { o.attached = {10}; }, [](const Bytes& b) { return frame(10, b); },
     [](const Bytes& b) { return frame(10, b); }},
    {"forwarded_id_12", 12,
     [](Options& o) {
       o.forwardingPrinter = true;
       o.attached = {12};
     },
     [](const Bytes& b) { return forwarded(12, b); }, [](const Bytes& b) { return delivered(12, b); }},
    {"forwarding_printer_itself", 0, [](Options& o) { o.forwardingPrinter = true; }, [](const Bytes& b) { return b; },
     [](const Bytes& b) { return b; }},
};

class ReceiptPrinterRoutes : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    Options o;
    o.receiptPrinter = true;
    GetParam().setUp(o);
    emu = std::make_unique<Emulator>(std::move(o));
    emu->start();
    peer = std::make_unique<LoopbackPeer>(emu->port());
    ASSERT_TRUE(emu->waitFor([&] { return emu->connected(); }));
  }
  void expectReply(const Bytes& request, const Bytes& reply) {
    peer->send(GetParam().out(request));
    Bytes want = GetParam().back(reply);
    EXPECT_EQ(peer->read(want.size()), want);
  }

  std::unique_ptr<Emulator> emu;
  std::unique_ptr<LoopbackPeer> peer;
};

}  // namespace tarn::emu::test
