// Replays fuzz inputs through the fuzz target, for builds without libFuzzer;
// the build's sanitizers catch what the fuzzer would. Arguments are files or
// folders of files (a seed corpus, found cases).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (std::filesystem::is_directory(argv[i], error)) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.emplace_back(argv[i]);
    }
  }
  size_t runs = 0;
  for (const auto& path : files) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Every prefix too: the short forms are where the bounds matter.
    for (size_t n = 0; n <= input.size(); ++n) LLVMFuzzerTestOneInput(input.data(), n);
    runs += input.size() + 1;
  }
  std::printf("%zu files, %zu inputs replayed\n", files.size(), runs);
  return files.empty() ? 1 : 0;
}
