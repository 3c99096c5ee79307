// The running executable, as the C-export family sees it: the trace switch
// file and the trace folder sit beside the executable (not the library).
#pragma once

#include <string>

namespace tarn::platform {

// Absolute UTF-8 path of the executable (/proc/self/exe), or the path set by
// setExecutablePathForTesting; empty when it cannot be read.
std::string executablePath();

// Test seam: pretend the executable lives at `path` (its folder is then what
// the trace log uses). An empty path restores the real one.
void setExecutablePathForTesting(const std::string& path);

}  // namespace tarn::platform
