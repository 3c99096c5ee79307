// Replays fuzz inputs (files given as arguments) through the fuzz target, for
// builds without libFuzzer; the build's sanitizers catch what the fuzzer would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Every prefix too: the short forms are where the bounds matter.
    for (size_t n = 0; n <= input.size(); ++n) LLVMFuzzerTestOneInput(input.data(), n);
  }
  return 0;
}
