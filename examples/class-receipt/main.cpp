// A receipt through the class library: the emulated receipt printer
// (tarn-emulator) on loopback; the application opens TarnControllerPrinter,
// prints text in two code pages, a barcode, a QR code and a picture sent as
// LZ4 strips, cuts, then shows the commands the printer read; the printer
// writes the picture its rasters make beside this program (a PBM image).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <framework/KvlCommandPOS.h>
#include <framework/Picture.h>
#include <framework/TarnControllerPrinter.h>

#include "../common/EmulatorProcess.h"

namespace {

const char* const kModel = "KAVELOR_RP82";

// A round logo with the shop's initial: black on white, 256 x 128 dots.
tarn::platform::PictureRef logo() {
  constexpr uint32_t w = 256, h = 128;
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double dx = x - 64.0, dy = y - 64.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      const bool ring = r > 48 && r < 60;
      const bool letter = (y > 34 && y < 46 && x > 40 && x < 88) || (x > 58 && x < 70 && y > 34 && y < 96);
      const bool bars = x > 140 && x < 240 && y % 24 < 12 && y > 20 && y < 108 && x < 140 + y;
      const uint8_t v = ring || letter || bars ? 0 : 255;
      rgba.insert(rgba.end(), {v, v, v, 255});
    }
  return tarn::platform::Picture::fromRgba(std::move(rgba), w, h);
}

// Beside the program: the folder of /proc/self/exe.
std::string besideProgram(const std::string& name) {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return name;
  std::string self(path.data(), static_cast<size_t>(n));
  return self.substr(0, self.find_last_of('/') + 1) + name;
}

bool check(const char* what, int64_t result) {
  std::printf("%-44s %s\n", what, result == tarn::TARN_SUCCESS ? "ok" : ("failed: " + std::to_string(result)).c_str());
  return result == tarn::TARN_SUCCESS;
}

}  // namespace

int main() {
  const std::string picturePath = besideProgram("class-receipt-picture.pbm");
  example::EmulatorProcess emulator;
  if (!emulator.start({"--bypass", "--device", "receipt", "--show", "--picture", picturePath})) return 1;
  std::printf("emulated receipt printer %s at %s\n", kModel, emulator.address().c_str());

  tarn::TarnControllerPrinter printer;
  printer.selectInterface(tarn::TARN_INTERFACE_WIRED_LAN, emulator.address());
  printer.selectCommandMode(1);
  if (!check("openService", printer.openService())) return 1;
  std::printf("model %s, firmware %s\n", printer.getModelName().c_str(), printer.getFirmwareVersion().c_str());
  emulator.drain(std::chrono::milliseconds(200));
  const size_t before = emulator.lines().size();

  bool ok = true;
  ok &= check("setCharacterset(16) Windows-1252", printer.setCharacterset(16));
  ok &= check("printText", printer.printText(u"Caf\u00e9 du Lac \u2013 cr\u00e8me br\u00fbl\u00e9e  4,50 \u20ac\n"));
  ok &= check("setCharacterset(17) PC866", printer.setCharacterset(17));
  ok &= check("printText", printer.printText(u"\u0421\u043f\u0430\u0441\u0438\u0431\u043e! "
                                             u"\u0414\u043e \u0432\u0441\u0442\u0440\u0435\u0447\u0438\n"));
  ok &= check("print1DBarcode EAN-13", printer.print1DBarcode("4006381333931", 104, 2, 80, 1, 2));
  ok &= check("printQRCode", printer.printQRCode("https://example.com/receipt/0042", 205, 1, 6, '1'));
  {
    // The controller's picture operations never ask for LZ4: the builder does.
    tarn::KvlCommandPOS picture(kModel);
    picture.addSetAlignment(1);
    picture.addImage(logo(), int64_t{256}, 128, 0, 64, 3, 0);
    ok &= check("LZ4 picture through directIO", printer.directIO(picture.getBuffer()));
  }
  ok &= check("cutPaper(66)", printer.cutPaper(66));

  // The printer shows each command it read, and at the cut the picture its
  // rasters make (the logo; text and codes the printer draws itself are not
  // among them).
  const auto summary = emulator.await("receipt picture:", std::chrono::seconds(60));
  emulator.drain(std::chrono::milliseconds(200));
  std::printf("\nwhat the printer read:\n");
  for (size_t i = before; i < emulator.lines().size(); ++i) std::printf("  %s\n", emulator.lines()[i].c_str());
  ok &= summary && summary->find(" 0 strips") == std::string::npos &&
        summary->find(", 0 bad frames") != std::string::npos;
  printer.closeService(0);
  emulator.stop();
  return ok ? 0 : 1;
}
