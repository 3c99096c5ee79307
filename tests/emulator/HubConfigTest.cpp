// The hub's side of the configuration requests to id 0, over a real loopback
// link: replies byte for byte, the state they keep, and the fault modes.
#include "tarn/emulator/Emulator.h"

#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarn::emu::test {
namespace {

const Bytes kModelQuery = frame(0, {0x50});

class HubConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        emu = std::make_unique<Emulator>();
        emu->start();
        peer = std::make_unique<LoopbackPeer>(emu->port());
        ASSERT_TRUE(emu->waitFor([&] { return emu->connected(); }));
    }
    // Sends a request to id 0 and reads the reply frame of the expected size.
    Bytes ask(const Bytes& request, size_t replyPayload) {
        peer->send(frame(0, request));
        Bytes got = peer->read(6 + replyPayload);
        if (got.size() < 6) return {};
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), bytes({0x4B, 0x56, 0x4C, 0x00}));
        return Bytes(got.begin() + 6, got.end());
    }
    // The emulator answers in order: when the model reply comes first, the
    // request before it got no answer.
    void expectNoReplyTo(const Bytes& request) {
        const Bytes model = frame(0, bytes({0x50, 0x00, 0x5F}) + text("KAVELOR_YH100") + bytes({0x00}));
        peer->send(frame(0, request) + kModelQuery);
        EXPECT_EQ(peer->read(model.size()), model) << "a reply came for the request";
    }

    std::unique_ptr<Emulator> emu;
    std::unique_ptr<LoopbackPeer> peer;
};

TEST_F(HubConfigTest, QueriesAnswerWithTheHubsState) {
    emu->setHubSerial("SN42");
    emu->setUsbDevice(41, 0x5B3E, 0x0A5C);
    EXPECT_EQ(ask({0x18}, 6), bytes({0x18, 0x00, 'S', 'N', '4', '2'}));
    EXPECT_EQ(ask({0x45, 41}, 6), bytes({0x45, 41, 0x5B, 0x3E, 0x0A, 0x5C}));
    EXPECT_EQ(ask({0x45, 42}, 6), bytes({0x45, 42, 0, 0, 0, 0}));
    EXPECT_EQ(ask({0x0D, 120}, 8), bytes({0x0D, 120, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ask({0x40, 3}, 2), bytes({0x40, 3}));
}

TEST_F(HubConfigTest, SettingsAndCustomDevicesAreKept) {
    EXPECT_EQ(ask({0x0C, 120, 3, 1, 0, 2, 1}, 3), bytes({0x0C, 120, 0}));
    EXPECT_EQ(ask({0x0D, 120}, 8), bytes({0x0D, 120, 0, 3, 1, 0, 2, 1}));
    EXPECT_EQ(emu->serialSettings(120), (std::array<uint8_t, 5>{3, 1, 0, 2, 1}));

    EXPECT_EQ(ask({0x41, 3, 0x5B, 0x3E, 0x0A, 0x5C}, 3), bytes({0x41, 3, 0}));
    EXPECT_EQ(ask({0x41, 3, 0x12, 0x34, 0x56, 0x78}, 3), bytes({0x41, 3, 0}));
    EXPECT_EQ(ask({0x41, 3, 0x12, 0x34, 0x56, 0x78}, 3), bytes({0x41, 3, 1}));  // listed already
    EXPECT_EQ(ask({0x40, 3}, 10), bytes({0x40, 3, 0x5B, 0x3E, 0x0A, 0x5C, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(ask({0x40, 4}, 2), bytes({0x40, 4}));  // types are kept apart

    EXPECT_EQ(ask({0x42, 3, 0x5B, 0x3E, 0x0A, 0x5C}, 3), bytes({0x42, 3, 0}));
    EXPECT_EQ(ask({0x42, 3, 0x5B, 0x3E, 0x0A, 0x5C}, 3), bytes({0x42, 3, 1}));  // not listed
    EXPECT_EQ(emu->customDevices(3), bytes({0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(ask({0x43, 3}, 3), bytes({0x43, 3, 0}));
    EXPECT_EQ(emu->customDevices(3), Bytes{});
}

TEST_F(HubConfigTest, RequestsOfTheWrongLengthGetNoReply) {
    for (const Bytes& request : {bytes({0x18, 0x00}), bytes({0x45}), bytes({0x0C, 120, 1, 2, 3, 4}),
                                 bytes({0x41, 3, 0x5B, 0x3E, 0x0A}), bytes({0x43, 3, 0})}) {
        SCOPED_TRACE(int(request[0]));
        expectNoReplyTo(request);
    }
    EXPECT_EQ(emu->customDevices(3), Bytes{});
}

struct FaultCase {
    const char* name;
    Bytes request;
    ConfigFault fault;
    uint8_t value;
    Bytes reply;  // empty: none
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class HubConfigFaults : public HubConfigTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HubConfigFaults, ReplyIsDistorted) {
    const auto& c = GetParam();
    emu->setHubSerial("AB");
    emu->setConfigFault(c.request[0], c.fault, c.value);
    if (c.reply.empty()) {
        expectNoReplyTo(c.request);
    } else {
        EXPECT_EQ(ask(c.request, c.reply.size()), c.reply);
    }
    // Cleared, the hub answers normally again.
    emu->setConfigFault(c.request[0], ConfigFault::None);
    EXPECT_EQ(ask({0x18}, 4), bytes({0x18, 0x00, 'A', 'B'}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HubConfigFaults,
    ::testing::Values(
        FaultCase{"no_reply", {0x18}, ConfigFault::NoReply, 0, {}},
        FaultCase{"short", {0x18}, ConfigFault::WrongLength, 1, {0x18}},
        FaultCase{"padded", {0x45, 7}, ConfigFault::WrongLength, 7, {0x45, 7, 0, 0, 0, 0, 0}},
        FaultCase{"echo", {0x0D, 5}, ConfigFault::WrongEcho, 0, {0xF2, 0xFA, 0, 0, 0, 0, 0, 0}},
        FaultCase{"result", {0x0D, 5}, ConfigFault::ErrorResult, 7, {0x0D, 5, 7, 0, 0, 0, 0, 0}},
        FaultCase{"result_default", {0x43, 2}, ConfigFault::ErrorResult, 0, {0x43, 2, 1}},
        FaultCase{"result_without_result_byte", {0x40, 2}, ConfigFault::ErrorResult, 9, {0x40, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubConfigTest, RefusedRequestsChangeNothing) {
    emu->setConfigFault(0x0C, ConfigFault::ErrorResult, 2);
    emu->setConfigFault(0x41, ConfigFault::ErrorResult);
    EXPECT_EQ(ask({0x0C, 120, 3, 1, 0, 2, 1}, 3), bytes({0x0C, 120, 2}));
    EXPECT_EQ(ask({0x41, 3, 0x5B, 0x3E, 0x0A, 0x5C}, 3), bytes({0x41, 3, 1}));
    EXPECT_EQ(emu->serialSettings(120), (std::array<uint8_t, 5>{}));
    EXPECT_EQ(emu->customDevices(3), Bytes{});
}

}  // namespace
}  // namespace tarn::emu::test
