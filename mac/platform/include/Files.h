#pragma once
// The file and host services the class family's loggers and ports use.
// Paths are UTF-8; every call reports failure by its result and never throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

// The folder that stands in for the user's documents folder is the state
// folder both families log to: stateFolderPath() in
// tarn/platform/settingsfile.h.

// Creates the folder with every missing parent, new folders 0700; true when
// the folder exists afterwards.
bool makeFolders(const std::string& path);
bool isFolder(const std::string& path);
bool fileExists(const std::string& path);
// Removes a file or a folder with everything in it; false when something stayed.
bool removeTree(const std::string& path);

std::optional<uint64_t> fileSize(const std::string& path);

// The machine field of the system identification (uname), e.g. "x86_64".
std::string hostMachineName();

// The application's resources: the folder of the running executable. The
// path of the resource `name` (the name as given, else, with
// `pictureExtensions`, the name with a picture extension), or nothing when
// there is none; a name with a folder part, "." or ".." names no resource.
std::optional<std::string> applicationResourcePath(const std::string& name, bool pictureExtensions = true);
// The file a document path or file URL names (only a leading "file://" is
// cut), the application's own document of that bare name first; nothing
// when no path is left.
std::optional<std::string> documentPath(const std::string& pathOrFileUrl);

}  // namespace tarn::platform
