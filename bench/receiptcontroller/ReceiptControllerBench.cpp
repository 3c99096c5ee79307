// A 576 x 2000 receipt picture printed through the receipt printer controller
// to the emulated printer on loopback, against the same bytes made with the
// receipt builder and written straight to a socket to the emulator. Both
// sides convert the picture; the difference is the controller's own cost
// (checks, framing, the port's write path). Each repetition ends when the
// emulator has read every byte. Printed: the medians and the throughput
// share of the controller (builder side / controller side; aim: at least
// 0.8), for a plain raster and for run-length strips. The middle side writes
// the builder's bytes through a network port of its own, which sends them in
// chunks of the network's largest write (1024 bytes): what is left between it
// and the controller is the controller's part.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "DevCommInfo.h"
#include "DevNetworkPort.h"
#include "KvlCommandPOS.h"
#include "LoopbackClient.h"
#include "Picture.h"
#include "QuietLoopback.h"
#include "ReceiptPicture.h"
#include "SideBySide.h"
#include "TarnControllerPrinter.h"
#include "tarn/emulator/Emulator.h"

namespace {

constexpr uint32_t kW = 576, kH = 2000;
const char* const kModel = "KAVELOR_RP82";

// The same recognition sequence every time, so both sides send as many bytes.
class FixedCode : public tarn::KvlSecurityCodeSource {
 public:
  tarn::KvlBytes shortForm() override { return {0x08, 0x53, 0x43, 0x11, 0xB4}; }
  tarn::KvlBytes longForm() override { return {0x08, 0x53, 0x53, 0x04, 1, 2, 3, 4, 0xA1}; }
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = tarn::bench::parseOptions(argc, argv);
  tarn::KvlCommandPOS::setSecurityCodeSource(std::make_shared<FixedCode>());
  tarn::test::QuietLoopback quiet;

  tarn::emu::Options o;
  o.receiptPrinter = true;
  o.receiptModel = kModel;
  o.hubMode = false;
  o.record = false;
  tarn::emu::Emulator emulator(o);
  emulator.start();

  tarn::TarnControllerPrinter printer;
  printer.selectInterface(tarn::TARN_INTERFACE_WIRED_LAN, emulator.address());
  printer.selectCommandMode(1);
  if (printer.openService() != tarn::TARN_SUCCESS) {
    std::fprintf(stderr, "the emulated printer did not open\n");
    return 1;
  }
  const int plain = tarn::bench::connectLoopback(emulator.port());
  // The port alone, as the controller sets it up for a network address, to
  // an emulator of its own: ports to one address would take each other's
  // notifications.
  tarn::emu::Emulator portEmulator(o);
  portEmulator.start();
  tarn::DevCommInfo info;
  info.setCommType(tarn::DEV_TYPE_NETWORK);
  info.setIpAddress(portEmulator.address());
  info.setPingEnable(false);
  auto port = std::make_shared<tarn::DevNetworkPort>();
  if (!port->openPortInSync(info, 5.0)) {
    std::fprintf(stderr, "the network port did not open\n");
    return 1;
  }
  const tarn::platform::PictureRef picture = tarn::bench::receiptLikePicture(kW, kH, 7);

  auto waitFor = [](tarn::emu::Emulator& e, uint64_t total) {
    if (!e.waitFor([&] { return e.receivedCount() >= total; }, std::chrono::seconds(30))) {
      throw std::runtime_error("the emulator did not read everything");
    }
  };
  for (const int64_t compress : {0, 1}) {
    tarn::KvlCommandPOS sample(kModel);
    sample.addImage(picture, int64_t{kW}, 128, 0, 246, compress, 0);
    const uint64_t size = sample.getBuffer().size();
    uint64_t expected = emulator.receivedCount();
    uint64_t portExpected = portEmulator.receivedCount();
    tarn::bench::compare(options,
                         std::string("576 x 2000 receipt picture, ") +
                             (compress ? "run-length strips" : "plain raster") + ", " + std::to_string(size) + " bytes",
                         {{"builder + socket",
                           [&] {
                             tarn::KvlCommandPOS builder(kModel);
                             builder.addImage(picture, int64_t{kW}, 128, 0, 246, compress, 0);
                             const std::vector<uint8_t> bytes = builder.getBuffer();
                             tarn::bench::sendAll(plain, bytes.data(), bytes.size());
                             expected += bytes.size();
                             waitFor(emulator, expected);
                           }},
                          {"builder + network port",
                           [&] {
                             tarn::KvlCommandPOS builder(kModel);
                             builder.addImage(picture, int64_t{kW}, 128, 0, 246, compress, 0);
                             const std::vector<uint8_t> bytes = builder.getBuffer();
                             if (port->writeDataInSync(bytes, 3.0) != static_cast<int64_t>(bytes.size())) {
                               throw std::runtime_error("port write failed");
                             }
                             portExpected += bytes.size();
                             waitFor(portEmulator, portExpected);
                           }},
                          {"controller", [&] {
                             const int64_t r = printer.printImage(picture, kW, -1, 128, 0, compress);
                             if (r != tarn::TARN_SUCCESS)
                               throw std::runtime_error("printImage failed: " + std::to_string(r));
                             expected += size;
                             waitFor(emulator, expected);
                           }}});
  }
  std::printf("(ratio: time against builder + socket; the controller's throughput share is its inverse, aim >= 0.8)\n");
  printer.closeService(0);
  port->close(0.0);
  ::close(plain);
  tarn::KvlCommandPOS::setSecurityCodeSource(nullptr);
  return 0;
}
