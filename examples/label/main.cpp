// A label through libTarnControllerLabelPrinter: an emulated label printer
// (tarn-emulator) at id 1 behind the hub is opened over the wired network,
// asked for its model and status, and prints a label with text, a barcode and
// a picture. The command lines the printer read are shown, and the picture as
// it decoded it.
#include <chrono>
#include <cstdio>
#include <string>

#include "../common/EmulatorProcess.h"
#include "tarn/labelprinter/TarnLabelPrinterExports.h"

namespace {

// A 16 x 16 grey PNG: a ring.
const char16_t kRingPng[] =
    u"iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAAAAAA6mKC9AAAAOElEQVR42mP4jwYYICQYIAQYGBAiDEh8sAgDhA9TBxKA64awwAJwGy"
    u"gQQDUUw1pMh2E6HdNzyAAAdQCXaSD7yBcAAAAASUVORK5CYII=";

std::string narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text)
    out += *text == u'\r' ? std::string("\\r") : *text == u'\n' ? std::string("\\n") : std::string(1, char(*text));
  return out;
}

bool check(bool ok, const char* what) {
  std::printf("%-52s %s\n", what, ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main() {
  example::EmulatorProcess hub;
  if (!hub.start({"--device", "label", "--attach", "1", "--show"})) return 1;
  std::printf("hub emulator on %s, label printer at id 1\n\n", hub.address().c_str());

  const std::u16string address(hub.address().begin(), hub.address().end());
  const int32_t key = selectInterface(2, address.c_str());
  bool ok = check(key > 0 && openService(key) == 0, "label printer opened behind the hub");
  std::printf("model \"%s\", %d dpi, at most %d dots wide, speeds \"%s\"\n", narrow(getModelName(key)).c_str(),
              getPrinterDPI(key), getMaxWidth(key), narrow(getSupportedSpeeds(key)).c_str());
  ok = check(checkPrinterStatus(key) == 0, "status: ready") && ok;

  hub.drain(std::chrono::milliseconds(200));
  const size_t before = hub.lines().size();
  ok = check(setLength(key, 400, 24, u"G", 0) == 0 && setSpeed(key, 3) == 0, "\nlabel length and speed") && ok;
  ok = check(drawTextDeviceFont(key, u"Tarn label demo", 20, 20, '3', 1, 1, 0, 0, 0, 0, 0, 0) == 0, "text") && ok;
  ok = check(drawBarcode1D(key, u"4006381333931", 20, 80, 1, 2, 6, 80, 1, 0, 0) == 0, "barcode") && ok;
  // The picture as Base64 text, sent LZMA-compressed (LCL).
  ok = check(drawBase64Image(key, kRingPng, 300, 80, -2, 128, -2, 2) == 0, "picture") && ok;
  ok = check(printBuffer(key, 1) == 0, "printBuffer(1)") && ok;

  const bool printed = hub.await("label id 1: P1", std::chrono::seconds(60)).has_value();
  std::printf("\ncommand lines the printer received:\n");
  bool picture = false;
  for (size_t i = before; i < hub.lines().size(); ++i) {
    const std::string& line = hub.lines()[i];
    std::printf("  %s\n", line.c_str());
    picture = picture || (line.find(": picture at 300,80: 2 bytes a row, 16 rows") != std::string::npos &&
                          line.size() > 9 && line.compare(line.size() - 9, 9, ", decoded") == 0);
  }
  ok = check(picture, "\nthe printer decoded a 16 x 16 picture") && ok;
  ok = check(printed, "the label reached the printer") && ok;
  ok = check(closeService(key, 0) == 0, "closed") && ok;
  hub.stop();
  return ok ? 0 : 1;
}
