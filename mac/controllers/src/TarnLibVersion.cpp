#include "TarnLibVersion.h"

#include "DevCommunicator.h"

namespace tarn {

namespace {
constexpr int kMajor = 3;
constexpr int kMinor = 0;
constexpr int kPatch = 1;
}  // namespace

std::string TarnLibVersion::getVersionInfo() {
  std::string version = "V";
  for (const int part : {kMajor, kMinor, kPatch}) version += std::to_string(part) + '.';
  version.back() = '_';
  return version + getBuildDate();
}

// One library, one build stamp: the communication layer already turns the
// compiler's date and time into it.
std::string TarnLibVersion::getBuildDate() { return DevCommunicator::getBuildDateInfo(); }

}  // namespace tarn
