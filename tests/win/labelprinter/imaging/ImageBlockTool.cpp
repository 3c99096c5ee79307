// Writes the graphics block of a picture file to standard output:
//   labelimage_tool <picture> <width> <threshold> <dither> <compression>
// for the Python reference check.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/labelgraphics/ImageBlock.h"
#include "tarn/platform/unicode.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s picture width threshold dither compression\n", argv[0]);
    return 2;
  }
  tarn::labelgraphics::ImageRequest r;
  r.width = std::atoi(argv[2]);
  r.threshold = std::atoi(argv[3]);
  r.method = std::atoi(argv[4]);
  r.compression = std::atoi(argv[5]);
  CKVLData block;
  const std::u16string path = tarn::platform::utf8ToUtf16(argv[1]);
  const int rc = tarn::labelgraphics::buildImageBlockFromFile(path.c_str(), r, block);
  if (rc != 0) {
    std::fprintf(stderr, "result %d\n", rc);
    return 1;
  }
  std::fwrite(block.data, 1, block.length, stdout);
  return 0;
}
