// Uses the class library through headers that need C++20 and prints its version.
#include <cstdio>

#include <framework/KvlCommandPOS.h>
#include <framework/TarnLibVersion.h>

int main() {
  tarn::KvlCommandPOS commands("KAVELOR_TP80");
  std::printf("%s\n", tarn::TarnLibVersion::getVersionInfo().c_str());
  return 0;
}
