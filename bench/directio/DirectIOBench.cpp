// directIO of a controller library, 64 KiB per call, to the emulated hub on
// loopback, against a plain socket that sends the same hub units (page start,
// data frame of at most 4074 bytes, page finish) to the same hub, one send
// per unit. Each repetition ends when the hub has read every byte. Aim: the
// library at least 0.9 of the socket's throughput.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "SideBySide.h"
#include "tarn/core/TarnControllerExports.h"
#include "tarn/emulator/Emulator.h"

namespace {

constexpr uint8_t kId = 10;
constexpr size_t kCall = 64 * 1024;
constexpr int kCallsPerRep = 256;  // 16 MiB
constexpr size_t kChunk = 4074;

using Bytes = std::vector<uint8_t>;

Bytes frame(uint8_t id, const uint8_t* payload, size_t size) {
  Bytes out(6 + size);
  const uint8_t header[] = {0x4B, 0x56, 0x4C, id, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  std::memcpy(out.data(), header, sizeof header);
  std::memcpy(out.data() + 6, payload, size);
  return out;
}

// The units the library sends for `data`, written out independently.
std::vector<Bytes> hubUnits(const Bytes& data) {
  std::vector<Bytes> units;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t n = std::min(kChunk, data.size() - at);
    const uint8_t start[] = {0x70, kId};
    const uint8_t finish[] = {0x71, kId};
    Bytes unit = frame(0, start, 2);
    const Bytes payload = frame(kId, data.data() + at, n);
    const Bytes end = frame(0, finish, 2);
    unit.insert(unit.end(), payload.begin(), payload.end());
    unit.insert(unit.end(), end.begin(), end.end());
    units.push_back(std::move(unit));
  }
  return units;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = tarn::bench::parseOptions(argc, argv);
  tarn::emu::Options o;
  o.attached = {kId};
  o.record = false;
  tarn::emu::Emulator hub(o);
  hub.start();

  const int32_t key = selectInterface(2, hub.address16().c_str());
  if (key <= 0 || openServiceById(key, kId, 3000) != 0) {
    std::fprintf(stderr, "the emulated hub did not open\n");
    return 1;
  }
  const int plain = tarn::bench::connectLoopback(hub.port());

  Bytes data(kCall);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 251);
  const std::vector<Bytes> units = hubUnits(data);
  uint64_t perCall = 0;
  for (const Bytes& u : units) perCall += u.size();

  uint64_t expected = hub.receivedCount();
  auto waitForAll = [&] {
    expected += perCall * kCallsPerRep;
    if (!hub.waitFor([&] { return hub.receivedCount() >= expected; }, std::chrono::seconds(30))) {
      throw std::runtime_error("the hub did not read everything");
    }
  };
  tarn::bench::compare(options, "64 KiB calls as 4 KiB hub units, 16 MiB per repetition",
                       {{"socket",
                         [&] {
                           for (int c = 0; c < kCallsPerRep; ++c) {
                             for (const Bytes& u : units) tarn::bench::sendAll(plain, u.data(), u.size());
                           }
                           waitForAll();
                         }},
                        {"directIO", [&] {
                           for (int c = 0; c < kCallsPerRep; ++c) {
                             if (directIO(key, data.data(), static_cast<int32_t>(data.size())) != 0) {
                               throw std::runtime_error("directIO failed");
                             }
                           }
                           waitForAll();
                         }}});
  std::printf("(ratio: time against the socket; the library's throughput share is its inverse, aim >= 0.9)\n");
  ::close(plain);
  closeService(key, 0);
  return 0;
}
