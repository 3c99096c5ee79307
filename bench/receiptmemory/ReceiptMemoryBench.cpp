// Long receipts built one after another, as a print service does, in a
// process with glibc's default allocator settings, against a plain UTF-16 to
// 8-bit loop over the same characters into a buffer it keeps (the warm
// loop). The sides run in turn; then the allocator's thresholds are fixed
// (no mmap of fresh pages, no trimming) and the same sides run again. Printed:
//   - each side against the warm loop, under both settings (aim: one call a
//     line at most 8 x the loop under the default settings);
//   - each builder side's time under the default settings against its time
//     once the thresholds are fixed, both taken against the loop of their
//     phase so that load on the machine cancels (aim: at most 1.5).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KvlCommandPOS.h"
#include "SideBySide.h"

namespace {

const char* const kModel = "KAVELOR_RP82";

std::vector<std::u16string> receiptLines(int count) {
  std::vector<std::u16string> lines;
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(100000 + i);
    lines.push_back(u"Line " + std::u16string(number.begin(), number.end()) + u" the quick brown fox jumps ove\n");
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = tarn::bench::parseOptions(argc, argv);
  std::size_t sink = 0;
  // On a thread of its own, as in a print service: its memory comes from a
  // thread arena of the allocator, not the main heap.
  std::thread printing([&] {
    struct Case {
      int lines;
      std::vector<std::u16string> text;
      std::u16string joined;
    };
    std::vector<Case> cases;
    for (int n : {4000, 40000}) {
      Case c{n, receiptLines(n), {}};
      for (const auto& line : c.text) c.joined += line;
      cases.push_back(std::move(c));
    }
    std::vector<uint8_t> warm;  // the loop's buffer, kept from call to call
    std::map<std::string, double> medians[2];
    for (int phase = 0; phase < 2; ++phase) {
      if (phase == 1) {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
      }
      const char* const setting = phase == 0 ? "default allocator" : "fixed allocator thresholds";
      for (const Case& c : cases) {
        const std::string name = std::to_string(c.lines) + "-line receipts, " + setting;
        std::vector<tarn::bench::Side> sides{{"warm loop",
                                              [&] {
                                                warm.resize(c.joined.size());
                                                uint8_t* out = warm.data();
                                                for (const std::u16string& line : c.text) {
                                                  for (const char16_t ch : line)
                                                    *out++ = ch < 0x100 ? static_cast<uint8_t>(ch) : '?';
                                                }
                                                sink += static_cast<size_t>(out - warm.data()) + warm[7];
                                              }},
                                             {"builder, one call a line",
                                              [&] {
                                                tarn::KvlCommandPOS pos(kModel);
                                                for (const std::u16string& line : c.text) pos.addPrintText(line);
                                                sink += pos.getBuffer().size();
                                              }},
                                             {"builder, one call", [&] {
                                                tarn::KvlCommandPOS pos(kModel);
                                                pos.addPrintText(c.joined);
                                                sink += pos.getBuffer().size();
                                              }}};
        const auto rows = tarn::bench::compare(options, name, sides);
        for (const auto& [side, m] : rows) medians[phase][std::to_string(c.lines) + " lines, " + side] = m;
      }
    }
    std::printf("default allocator against fixed thresholds, each against the warm loop of its phase (aim <= 1.5):\n");
    for (const Case& c : cases) {
      const std::string loop = std::to_string(c.lines) + " lines, warm loop";
      for (const char* side : {"builder, one call a line", "builder, one call"}) {
        const std::string key = std::to_string(c.lines) + " lines, " + side;
        if (!medians[0].count(key) || !medians[1].count(key) || !medians[0].count(loop) || !medians[1].count(loop)) {
          continue;
        }
        const double cold = medians[0][key] / medians[0][loop];
        const double fixed = medians[1][key] / medians[1][loop];
        std::printf("  %-36s %5.2f x loop / %5.2f x loop = %5.2f\n", key.c_str(), cold, fixed, cold / fixed);
      }
    }
    std::printf("(ratio: time against the warm loop; aims: one call a line <= 8 under the default allocator)\n");
  });
  printing.join();
  return sink == 0;
}
