/*
 * Gives the path of the running executable, read from /proc on each call unless a mutex-guarded
 * override is set.
 */
#include <unistd.h>

#include <mutex>
#include <vector>

#include "tarn/platform/process.h"

namespace tarn::platform {
namespace {

std::mutex g_mutex;
std::string g_override;

std::string readSelfExe() {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts silently and adds no terminator, so a full buffer may hold a cut path: a
    // 1024-byte path fills the first buffer and is read again with 2048.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string executablePath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  return readSelfExe();
}

void setExecutablePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = path;
}

}  // namespace tarn::platform
