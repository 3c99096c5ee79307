// Writing 64 MiB as 4096-byte hub units to a loopback reader: through kvlport,
// and through a plain socket as the baseline. Each iteration ends when the
// reader has received every byte.
#include "kvlport.h"

#include "DrainSocket.h"

#include <tarn/emulator/Emulator.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// kTotal is a whole multiple of kUnit: 67108864 / 4096 = 16384 writes per iteration. The loops
// step by kUnit but add kTotal to `sent`, so a kTotal that kUnit does not divide would put more
// bytes on the wire than the reader is waited for.
constexpr size_t kUnit = 4096;
constexpr size_t kTotal = 64u << 20;

// A bracketed hub unit of the largest chunk: page start, frame, page finish.
std::vector<uint8_t> hubUnit() {
  const uint8_t id = 10;
  // The 22 bytes are the page start (8), the frame header (6) and the page finish (8). That leaves
  // 4074 for the payload, stored high byte first as 0x0F 0xEA. Any change to the brackets has to
  // change this number too, or the unit is no longer kUnit bytes long.
  const size_t payload = kUnit - 22;
  std::vector<uint8_t> unit = {0x4B,
                               0x56,
                               0x4C,
                               0x00,
                               0x00,
                               0x02,
                               0x70,
                               id,
                               0x4B,
                               0x56,
                               0x4C,
                               id,
                               static_cast<uint8_t>(payload >> 8),
                               static_cast<uint8_t>(payload & 0xFF)};
  // Neighbouring payload bytes differ by 7 modulo 256, so the 0x4B 0x56 0x4C that opens each
  // header cannot turn up inside the payload.
  for (size_t i = 0; i < payload; ++i) {
    unit.push_back(static_cast<uint8_t>(i * 7));
  }
  const uint8_t finish[] = {0x4B, 0x56, 0x4C, 0x00, 0x00, 0x02, 0x71, id};
  unit.insert(unit.end(), finish, finish + sizeof finish);
  return unit;
}

// Writes 64 MiB per iteration as hub units through kvlport to `address`;
// `received(total)` waits until the reader has seen `total` bytes.
template <typename Received>
void writeThroughKvlport(benchmark::State& state, const std::u16string& address, Received received) {
  const int32_t handle = CreatePortW(2, address.c_str(), 10);
  SetConnectMode(handle, 1);
  if (OpenPort(handle, 10) != 1) {
    state.SkipWithError("OpenPort failed");
    return;
  }
  const std::vector<uint8_t> unit = hubUnit();
  uint64_t sent = 0;
  for (auto _ : state) {
    for (size_t done = 0; done < kTotal; done += kUnit) {
      // The lock is taken and released around each unit, and released before the result is
      // checked, so the error path does not leave it held.
      SetWriteLock(1, handle);
      const int32_t n = Write(unit.data(), static_cast<int32_t>(unit.size()), handle);
      SetWriteLock(0, handle);
      if (n != static_cast<int32_t>(kUnit)) {
        state.SkipWithError("short write");
        break;
      }
    }
    // `sent` runs on across iterations because `received` takes a running total: the second
    // iteration waits for 128 MiB, not for another 64.
    sent += kTotal;
    if (!received(sent)) {
      state.SkipWithError("the reader did not receive everything");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(sent));
  // The reader is a local of the calling benchmark, so the port is closed and removed here while
  // the reader still exists.
  ClosePort(handle, 10);
  RemovePort(handle, 10);
}

void BM_KvlportWrite(benchmark::State& state) {
  DrainSocket drain;
  std::u16string address = u"127.0.0.1:";
  for (char c : std::to_string(drain.port())) {
    address.push_back(static_cast<char16_t>(c));
  }
  // The writer and the drain both start from zero in each call of the benchmark, which keeps the
  // two totals comparable.
  writeThroughKvlport(state, address, [&](uint64_t total) {
    drain.waitFor(total);
    return true;
  });
}

void BM_PlainSocketWrite(benchmark::State& state) {
  DrainSocket drain;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(drain.port());
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as kvlport's links
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect failed");
    ::close(fd);
    return;
  }
  const std::vector<uint8_t> unit = hubUnit();
  uint64_t sent = 0;
  for (auto _ : state) {
    for (size_t done = 0; done < kTotal; done += kUnit) {
      size_t off = 0;
      // send may take only part of a unit: after 1000 bytes, the next call starts at offset 1000
      // with 3096 left.
      while (off < unit.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the process.
        const ssize_t n = ::send(fd, unit.data() + off, unit.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          state.SkipWithError("send failed");
          break;
        }
        off += static_cast<size_t>(n);
      }
    }
    sent += kTotal;
    drain.waitFor(sent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(sent));
  ::close(fd);
}

// The same units through kvlport to the hub emulator, which cuts every frame.
void BM_KvlportWriteToEmulator(benchmark::State& state) {
  tarn::emu::Options options;
  options.record = false;
  tarn::emu::Emulator emu(options);
  emu.start();
  writeThroughKvlport(state, emu.address16(), [&](uint64_t total) {
    // The wait is bounded: if the count has not reached `total` within 30 seconds, the false
    // result makes the writer report an error.
    return emu.waitFor([&] { return emu.receivedCount() >= total; }, std::chrono::seconds(30));
  });
}

}  // namespace

// Real time is used because the reader's work and the waiting for it fall outside the calling
// thread's CPU time, which the library would otherwise measure by.
BENCHMARK(BM_PlainSocketWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_KvlportWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_KvlportWriteToEmulator)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
