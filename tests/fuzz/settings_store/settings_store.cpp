// Fuzz target over the settings store reader: any store text is parsed
// without reading past it; a text it accepts writes back to the same values,
// and those values read through the controllers' registry helper as stored.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchFolder.h"
#include "tarn/core/CRegHelper.h"
#include "tarn/platform/registry.h"

using namespace tarn::platform;

namespace {

constexpr char16_t kKey[] = u"Software\\KAVELOR\\Fuzz";
constexpr size_t kValuesRead = 8;

bool same(const std::vector<RegistryEntry>& a, const std::vector<RegistryEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) return false;
  return true;
}

void readBack(const std::string_view text, const std::vector<RegistryEntry>& entries) {
  // The store root is the private folder of this process.
  static const bool rooted = ::setenv("XDG_CONFIG_HOME", scratchFolder().c_str(), 1) == 0;
  (void)rooted;
  writeScratchFile("Software/KAVELOR/Fuzz/settings.reg", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (size_t i = 0; i < entries.size() && i < kValuesRead; ++i) {
    const RegistryEntry& e = entries[i];
    RegistryValue value;
    if (registryQuery(RegistryRoot::CurrentUser, kKey, e.name, value) != RegistryStatus::Ok || value.type != e.type ||
        value.data != e.data)
      std::abort();
    XStringW shown;
    uint32_t number = 0;
    uint32_t bytes = 0;
    if (CRegHelper::GetValue(CRegHelper::Root::CurrentUser, XStringW(kKey), XStringW(e.name), shown, number, bytes) !=
        e.type)
      std::abort();
    if (e.type == kRegSz && size_t(shown.GetLength()) > e.data.size() / 2) std::abort();
    if (e.type == kRegBinary && bytes != e.data.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<RegistryEntry> entries;
  if (!parseRegistryStore(text, entries)) return 0;

  const std::string written = formatRegistryStore(entries);
  std::vector<RegistryEntry> again;
  if (!parseRegistryStore(written, again) || !same(entries, again) || formatRegistryStore(again) != written)
    std::abort();
  readBack(text, entries);
  return 0;
}
