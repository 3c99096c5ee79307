// A private temporary folder for the fuzz targets that read real files; one
// per process, removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

inline const std::string& scratchFolder() {
  static const std::string folder = [] {
    std::string path = (std::filesystem::temp_directory_path() / "tarn-fuzz-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    return path;
  }();
  static const bool removed = std::atexit([] { std::filesystem::remove_all(folder); }) == 0;
  (void)removed;
  return folder;
}

// Replaces the file `name` (folders included) of the scratch folder with the bytes; returns its path.
inline std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::filesystem::path path = std::filesystem::path(scratchFolder()) / name;
  std::filesystem::create_directories(path.parent_path());
  // A new file rather than a truncated one: ext4 flushes a truncated file on close.
  std::filesystem::remove(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return path.string();
}
