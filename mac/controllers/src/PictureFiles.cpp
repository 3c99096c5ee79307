/*
 * Turns a file name or URL into local paths to try, and from those into an existing file's path or
 * a loaded picture. Both lookups walk the same candidate list in order and stop at the first that
 * works. Only the picture lookup goes on to the network, once no local path has given a picture.
 */
#include "PictureFiles.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <filesystem>

#include "HttpGet.h"

namespace tarn::controllers {

namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr double kUrlTimeout = 10.0;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URL path with its %XX escapes decoded; none when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "a%2" the escape starts at 1, and 1 + 2 reaches the size 3, so
    // the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::vector<std::string> localPathCandidates(const std::string& file) {
  std::vector<std::string> paths;
  // A file URL keeps its path, with the leading slash.
  const bool fileUrl = startsWith(file, kFileScheme);
  const std::string path = fileUrl ? file.substr(kFileScheme.size()) : file;
  if (!path.empty()) paths.push_back(path);
  if (fileUrl) {
    const std::optional<std::string> decoded = percentDecoded(path);
    if (decoded && *decoded != path && !decoded->empty()) paths.push_back(*decoded);
  }
  return paths;
}

std::string existingLocalFile(const std::string& file) {
  for (const std::string& path : localPathCandidates(file)) {
    // With an error code the check does not throw; a path that can't be examined just counts as no
    // file.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return {};
}

platform::PictureRef pictureFromFile(const std::string& file) {
  for (const std::string& path : localPathCandidates(file)) {
    if (auto picture = platform::Picture::fromFile(path)) return picture;
  }
  if (startsWith(file, "http://")) {
    const std::optional<platform::HttpResponse> response =
        platform::httpGetInForce(file, kUrlTimeout);
    if (response && response->statusCode == 200) return platform::Picture::fromData(response->body);
  }
  return nullptr;
}

}  // namespace tarn::controllers
