#pragma once
// Pictures and documents that the controllers' image operations name by a
// file name, a "file://" URL or an "http://" URL.

#include <string>
#include <vector>

#include "Picture.h"

namespace tarn::controllers {

// The local paths a file name or a "file://" URL may name, in the order they
// are tried: the text after a leading "file://" (the whole text without it),
// then, for a URL, the same with its %XX escapes decoded when that differs.
// Empty when there is no path to try.
std::vector<std::string> localPathCandidates(const std::string& file);

// The first candidate that is an existing regular file; empty when none is.
std::string existingLocalFile(const std::string& file);

// The picture a file name or URL names; null when none is found. An
// "http://" URL is fetched with the getter in force.
platform::PictureRef pictureFromFile(const std::string& file);

}  // namespace tarn::controllers
