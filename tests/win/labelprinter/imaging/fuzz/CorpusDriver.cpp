// Runs the fuzz entry over files and directories of inputs, for compilers
// without libFuzzer: each file once as it is and once under every mode.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  size_t runs = 0;
  auto feed = [&](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    for (uint8_t mode = 0; mode < 3; ++mode) {
      std::vector<uint8_t> framed{mode, 0xFF, 0x80, 0, 1, 0};
      framed.insert(framed.end(), bytes.begin(), bytes.end());
      LLVMFuzzerTestOneInput(framed.data(), framed.size());
      framed.resize(framed.size() / 2);  // truncated as well
      LLVMFuzzerTestOneInput(framed.data(), framed.size());
    }
    runs += 7;
  };
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) feed(e.path());
    } else {
      feed(p);
    }
  }
  std::printf("%zu runs\n", runs);
  return 0;
}
