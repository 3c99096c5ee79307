// A kvlport port on a loopback peer, removed again after each test.
#pragma once

#include "LoopbackPeer.h"
#include "Recorder.h"
#include "kvlport.h"

#include <gtest/gtest.h>

namespace kvltest {

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::get().reset(); }
  void TearDown() override {
    for (int32_t id = 0; id < 256 && handle_ != 0; ++id) {
      RemovePort(handle_, id);
    }
  }

  // Creates the port for the peer, opens `id` in `mode` and accepts the link.
  void open(int32_t id, int32_t mode = 1) {
    handle_ = CreatePortW(2, peer_.address().c_str(), 10);
    ASSERT_NE(handle_, 0);
    ASSERT_EQ(SetConnectMode(handle_, mode), 1);
    ASSERT_EQ(OpenPort(handle_, id), 1);
    ASSERT_TRUE(peer_.accept());
  }

  // Reads the id's bytes until n arrived or the deadline passed.
  Bytes readId(int32_t id, size_t n, std::chrono::milliseconds timeout = 2000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes out;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      Bytes chunk(n - out.size());
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int32_t got = Read(chunk.data(), static_cast<int32_t>(chunk.size()),
                               static_cast<int32_t>(std::max<int64_t>(left.count(), 0)), handle_, id);
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    return out;
  }

  // Sends `bytes` followed by a marker frame for id 254 and waits until the
  // marker's receiver ran: everything before it has then been handled.
  void sendAndSettle(const Bytes& bytes) {
    SetDataReceiver(handle_, 254, onData<254>);
    const size_t before = Recorder::get().snapshot().data[254].size();
    peer_.send(bytes + frame(254, {0x4D}));
    ASSERT_TRUE(Recorder::get().waitFor([&](const Record& r) {
      auto it = r.data.find(254);
      return it != r.data.end() && it->second.size() > before;
    }));
  }

  LoopbackPeer peer_;
  int32_t handle_ = 0;
};

}  // namespace kvltest
