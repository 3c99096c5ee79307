// The network port's write path against a plain socket: 16 MiB written in
// 64 KiB writes of 1024-byte chunks to a loopback reader, each repetition
// ending when the reader has every byte. Prints both sides and the port's
// throughput as a share of the plain socket's.
#include <cstdio>
#include <memory>
#include <string>

#include "DevCommInfo.h"
#include "DevNetworkPort.h"
#include "DrainSocket.h"
#include "LoopbackClient.h"
#include "SideBySide.h"

namespace {

// The sizes nest evenly: 64 chunks to a write and 256 writes to a repetition. The plain side
// relies on this, since a kWrite that is not a multiple of kChunk would make its last send read
// past the block.
constexpr size_t kChunk = 1024;
constexpr size_t kWrite = 64 * 1024;
constexpr size_t kTotal = 16u << 20;

}  // namespace

int main(int argc, char** argv) {
  const auto options = tarn::bench::parseOptions(argc, argv);
  std::vector<uint8_t> block(kWrite);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);

  // Each side has a reader of its own, so bytes from one side cannot satisfy the other side's
  // wait.
  DrainSocket plainReader;
  const int plain = tarn::bench::connectLoopback(plainReader.port());
  uint64_t plainSent = 0;

  DrainSocket portReader;
  tarn::DevCommInfo info;
  info.setCommType(tarn::DEV_TYPE_NETWORK);
  info.setIpAddress("127.0.0.1:" + std::to_string(portReader.port()));
  info.setPingEnable(false);
  // Set to the plain side's send size, so that both sides are compared at 1024 bytes a piece
  // although the port is handed 64 KiB at a time.
  info.setMaxWriteLength(static_cast<int32_t>(kChunk));
  auto port = std::make_shared<tarn::DevNetworkPort>();
  if (!port->openPortInSync(info, 5.0)) {
    std::fprintf(stderr, "the network port did not open\n");
    return 1;
  }
  uint64_t portSent = 0;

  tarn::bench::compare(options, "write 16 MiB in 1024-byte chunks",
                       {{"plain socket",
                         [&] {
                           for (size_t done = 0; done < kTotal; done += kWrite) {
                             for (size_t at = 0; at < kWrite; at += kChunk) {
                               tarn::bench::sendAll(plain, block.data() + at, kChunk);
                             }
                           }
                           // The totals live outside the lambdas and grow with every repetition,
                           // as waitFor is given the bytes sent since the start.
                           plainSent += kTotal;
                           plainReader.waitFor(plainSent);
                         }},
                        {"network port", [&] {
                           for (size_t done = 0; done < kTotal; done += kWrite) {
                             // A write that returns anything but 65536 throws, so the side does
                             // not go on to wait for bytes that were never sent.
                             if (port->writeDataInSync(block, 5.0) != static_cast<int64_t>(kWrite))
                               throw std::runtime_error("write");
                           }
                           portSent += kTotal;
                           portReader.waitFor(portSent);
                         }}});
  port->close(0.0);
  ::close(plain);
  // For example, a ratio of 1.25 means the port reaches 1 / 1.25 = 0.8 of the plain socket's
  // throughput.
  std::printf("(ratio: time against the plain socket; the port's throughput share is its inverse)\n");
  return 0;
}
