// Receipt text through the receipt builder against appending the same bytes
// to a vector (the floor), in one run, the sides in turn:
//   - a 40-line receipt with in-text sequences, one barcode and one QR code,
//     one builder call a line (aim: at most 20 x the floor);
//   - one 1.7 MB text of 40,000 lines in one call (aim: at most 3 x);
//   - the receipt's lines as one text in one call (its parts between
//     sequences are short in a long text).
// The floor appends, call by call, the very bytes the builder made.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KvlCommandPOS.h"
#include "ReceiptLines.h"
#include "SideBySide.h"

namespace {

const char* const kModel = "KAVELOR_RP82";
void receipt(tarn::KvlCommandPOS& pos, const std::vector<std::u16string>& lines, std::vector<size_t>* sizes) {
  for (const std::u16string& line : lines) {
    pos.addPrintText(line);
    if (sizes) sizes->push_back(pos.getBufferWithClear(false).size());
  }
  if (!pos.addPrint1DBarcodeWithData("4006381333931", 67, 0x32, 60, 3)) std::abort();
  if (sizes) sizes->push_back(pos.getBufferWithClear(false).size());
  if (!pos.addPrintQRCodeWithData("https://kavelor.example/r/2026121509410003", 0x32, 0x31, 5)) std::abort();
  if (sizes) sizes->push_back(pos.getBufferWithClear(false).size());
}

}  // namespace

int main(int argc, char** argv) {
  // Both sides take their megabytes from the heap: glibc's sliding mmap
  // threshold would otherwise map fresh pages for whichever side asks for a
  // few bytes more than the last block freed. --fresh-pages leaves it on.
  bool freshPages = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--fresh-pages") {
      freshPages = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  const auto options = tarn::bench::parseOptions(static_cast<int>(rest.size()), rest.data());
  if (!freshPages) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
  }
  std::size_t sink = 0;

  // The receipt: the floor's pieces are the bytes each call added.
  const std::vector<std::u16string> lines = tarn::bench::receiptLines();
  std::vector<size_t> sizes;
  std::vector<uint8_t> made;
  {
    tarn::KvlCommandPOS pos(kModel);
    receipt(pos, lines, &sizes);
    made = pos.getBuffer();
  }
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t i = 0, from = 0; i < sizes.size(); from = sizes[i++]) {
    pieces.emplace_back(made.begin() + static_cast<ptrdiff_t>(from), made.begin() + static_cast<ptrdiff_t>(sizes[i]));
  }
  tarn::bench::compare(options,
                       "40-line receipt, barcode and QR code, " + std::to_string(lines.size()) + " text calls, " +
                           std::to_string(made.size()) + " bytes",
                       {{"append floor",
                         [&] {
                           std::vector<uint8_t> out;
                           for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
                           sink += out.size();
                         }},
                        {"receipt builder", [&] {
                           tarn::KvlCommandPOS pos(kModel);
                           receipt(pos, lines, nullptr);
                           sink += pos.getBuffer().size();
                         }}});

  // One text in one call against appending its bytes.
  auto oneCall = [&](const std::string& title, const std::u16string& text) {
    std::vector<uint8_t> made;
    {
      tarn::KvlCommandPOS pos(kModel);
      pos.addPrintText(text);
      made = pos.getBuffer();
    }
    tarn::bench::compare(options, title + ", " + std::to_string(made.size()) + " bytes",
                         {{"append floor",
                           [&] {
                             std::vector<uint8_t> out;
                             out.insert(out.end(), made.begin(), made.end());
                             sink += out.size();
                           }},
                          {"receipt builder", [&] {
                             tarn::KvlCommandPOS pos(kModel);
                             pos.addPrintText(text);
                             sink += pos.getBuffer().size();
                           }}});
  };
  std::u16string text;
  for (int i = 0; i < 40000; ++i) {
    const std::string number = std::to_string(100000 + i);
    text += u"Line " + std::u16string(number.begin(), number.end());
    text += u" the quick brown fox jumps ove\n";
  }
  oneCall("one text of 40,000 lines", text);
  // The receipt's lines in one call: short parts between sequences.
  std::u16string joined;
  for (const std::u16string& line : lines) joined += line;
  oneCall("the receipt's " + std::to_string(lines.size()) + " lines in one call", joined);
  std::printf("(ratio: time against the append floor; aims: receipt <= 20, long text <= 3)\n");
  return sink == 0;
}
