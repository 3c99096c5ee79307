/*
 * Answers questions about files and folders, creates and removes folder trees, and finds resources
 * that lie beside the executable. Failures come back as false, an empty string or an empty
 * optional. The picture and document lookups both go through applicationResourcePath, which
 * accepts bare names only.
 */
#include "Files.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Picture.h"

namespace tarn::platform {

// Creates each level in turn: /tmp/a/b tries /tmp, /tmp/a and /tmp/a/b. EEXIST also covers a plain
// file of that name, so the final isFolder decides. Levels made before a failure stay.
bool makeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty() || partial == "/") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return isFolder(path);
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link counts as existing, which removeTree relies on.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A path that was not there to begin with counts as removed.
bool removeTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error && !fileExists(path);
}

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::string hostMachineName() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return name.machine;
}

std::optional<std::string> applicationResourcePath(const std::string& name, bool pictureExtensions) {
  // A slash could lead out of the folder, and a zero byte would cut the path short in the system
  // calls.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::nullopt;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  const std::string folder = exe.parent_path().string();
  // The empty extension must stay first: the exact name wins over name.png, and without
  // pictureExtensions the loop ends after it.
  static const char* const kExtensions[] = {"", ".png", ".jpg", ".jpeg", ".tiff", ".tif", ".bmp", ".gif"};
  for (const char* extension : kExtensions) {
    if (!pictureExtensions && *extension != '\0') break;
    const std::string path = folder + "/" + name + extension;
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return std::nullopt;
}

// Here rather than with the decoders, which are also built without the files layer.
std::shared_ptr<const Picture> Picture::fromApplicationResource(const std::string& name) {
  const std::optional<std::string> path = applicationResourcePath(name);
  return path ? fromFile(*path) : nullptr;
}

std::optional<std::string> documentPath(const std::string& pathOrFileUrl) {
  constexpr std::string_view kFileScheme = "file://";
  const std::string file = pathOrFileUrl.compare(0, kFileScheme.size(), kFileScheme) == 0
                               ? pathOrFileUrl.substr(kFileScheme.size())
                               : pathOrFileUrl;
  if (file.empty()) return std::nullopt;
  return applicationResourcePath(file, false).value_or(file);
}

}  // namespace tarn::platform
