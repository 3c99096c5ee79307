// A label through libTarnControllerLabelPrinter: an emulated label printer at
// id 1 behind the hub is opened over the wired network, asked for its model
// and status, and prints a label with text, a barcode and a picture. The
// command lines the printer read are shown, and the picture as it decoded it.
#include <cstdio>
#include <string>

#include "tarn/emulator/Emulator.h"
#include "tarn/labelprinter/TarnLabelPrinterExports.h"

namespace {

// A 16 x 16 grey PNG: a ring.
const char16_t kRingPng[] =
    u"iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAAAAAA6mKC9AAAAOElEQVR42mP4jwYYICQYIAQYGBAiDEh8sAgDhA9TBxKA64awwAJwGy"
    u"gQQDUUw1pMh2E6HdNzyAAAdQCXaSD7yBcAAAAASUVORK5CYII=";

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += *text == u'\r' ? std::string("\\r") : *text == u'\n' ? std::string("\\n") : std::string(1, char(*text));
    return out;
}

bool check(bool ok, const char* what)
{
    std::printf("%-52s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

}  // namespace

int main()
{
    tarn::emu::Options options;
    options.attached = {1};
    options.labelPrinter = true;
    tarn::emu::Emulator hub(options);
    hub.start();
    std::printf("hub emulator %s on %s, label printer %s at id 1\n\n", options.hubModel.c_str(),
                hub.address().c_str(), options.labelModel.c_str());

    const int32_t key = selectInterface(2, hub.address16().c_str());
    bool ok = check(key > 0 && openService(key) == 0, "label printer opened behind the hub");
    std::printf("model \"%s\", %d dpi, at most %d dots wide, speeds \"%s\"\n", narrow(getModelName(key)).c_str(),
                getPrinterDPI(key), getMaxWidth(key), narrow(getSupportedSpeeds(key)).c_str());
    ok = check(checkPrinterStatus(key) == 0, "status: ready") && ok;

    hub.clearRecords();
    ok = check(setLength(key, 400, 24, u"G", 0) == 0 && setSpeed(key, 3) == 0, "\nlabel length and speed") && ok;
    ok = check(drawTextDeviceFont(key, u"Tarn label demo", 20, 20, '3', 1, 1, 0, 0, 0, 0, 0, 0) == 0, "text") && ok;
    ok = check(drawBarcode1D(key, u"4006381333931", 20, 80, 1, 2, 6, 80, 1, 0, 0) == 0, "barcode") && ok;
    // The picture as Base64 text, sent LZMA-compressed (LCL).
    ok = check(drawBase64Image(key, kRingPng, 300, 80, -2, 128, -2, 2) == 0, "picture") && ok;
    ok = check(printBuffer(key, 1) == 0, "printBuffer(1)") && ok;

    hub.waitFor([&] {
        const auto lines = hub.labelLines();
        return !lines.empty() && lines.back().text == "P1";
    });
    std::printf("\ncommand lines the printer received:\n");
    for (const auto& line : hub.labelLines())
        std::printf("  %s\n", line.text.c_str());
    const auto graphics = hub.labelGraphics();
    for (const auto& g : graphics) {
        std::printf("  [picture at %u,%u: %u bytes a row, %u rows, %u coded bytes]\n", g.x, g.y, g.bytesPerRow, g.rows,
                    g.codedLength);
        for (size_t row = 0; row < g.rows && g.decoded; ++row) {
            std::printf("    ");
            for (size_t bit = 0; bit < size_t(g.bytesPerRow) * 8; ++bit)
                std::putchar(g.raster[row * g.bytesPerRow + bit / 8] & (0x80 >> (bit % 8)) ? '#' : '.');
            std::printf("\n");
        }
    }
    ok = check(graphics.size() == 1 && graphics[0].decoded && graphics[0].bytesPerRow == 2 && graphics[0].rows == 16,
               "\nthe printer decoded a 16 x 16 picture") &&
         ok;
    ok = check(!hub.labelLines().empty() && hub.labelLines().back().text == "P1", "\nthe label reached the printer") &&
         ok;
    ok = check(closeService(key, 0) == 0, "closed") && ok;
    hub.stop();
    return ok ? 0 : 1;
}
