// Dumps what the library answers, for check_catalogue.py: the key constants,
// every row's name, and the look-ups of each name, the name plus a letter and
// the case-changed name in all three tables.
//
// Lines (tab-separated):
//   key <constant> <stored string>
//   row <label> <name>
//   look <table> <probe> <count|none>     probe "<absent>" stands for no name
//   entry <key> <kind> <value>            the look-up's entries, lists comma-separated
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "CatalogueModelNames.h"
#include "KvlDeviceInformation.h"

namespace {

using namespace tarn;
using Lookup = std::optional<CapabilityDictionary> (*)(const std::optional<std::string>&);

// The macro makes the first column from each constant's own identifier with #k, so the printed
// name and the stored value cannot drift apart. Lines come out in table order.
const std::pair<const char*, const char*> kKeys[] = {
#define KEY(k) {#k, k}
    KEY(kModelName), KEY(kDeviceType), KEY(kInterfaceType), KEY(kSupportDownloadSound),
    KEY(kSupportDownloadFont), KEY(kVdsMaxX), KEY(kVdsMaxY), KEY(kVdsImageHeight),
    KEY(kVdsImageWidth), KEY(kLabelPrinterDPI), KEY(kLabelPrinterWidth),
    KEY(kLabelPrinterLength), KEY(kLabelPrinterLengthZPL), KEY(kLabelPrinterRFTransPosition),
    KEY(kLabelPrinterMediaType), KEY(kLabelPrinterOption), KEY(kLabelPrinterSpeed),
    KEY(kLabelPrinterHandlingTearOff), KEY(kLabelPrinterPlatform),
    KEY(kLabelPrinterSupportExternalBT), KEY(kLabelPrinterSupportRealTimeClock),
    KEY(kPosPrinterDPI), KEY(kPosPrinterWidth), KEY(kPosPrinterSavePaperWidth),
    KEY(kPosPrinterNVMemSize), KEY(kPosDatamatrixValue), KEY(kPosPowerSavingMode),
    KEY(kPosCutterDepthAdjust), KEY(kPosMobilePrinterTearOffPosition), KEY(kPosHasExtType),
    KEY(kPosHasBattery), KEY(kPosSupportMSR),
#undef KEY
};

// The first member fills the table field of the look lines. Each row added here costs one more
// look-up for every probe.
const std::pair<const char*, Lookup> kTables[] = {
    {"pos", &KvlDeviceInformation::getPosDeviceInformation},
    {"label", &KvlDeviceInformation::getLabelDeviceInformation},
    {"vds", &KvlDeviceInformation::getVdsDeviceInformation},
};

// The comma goes in only once out holds text, which works because std::to_string never returns an
// empty string: {203, 300} gives "203,300" and an empty list gives "".
template <typename T>
std::string joined(const std::vector<T>& list) {
  std::string out;
  for (const T& v : list) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

// std::visit picks the overload for the exact type held, so 32-bit and 64-bit numbers keep
// different kinds. Without the bool overload a bool would be promoted to int32_t and print as a
// number instead of yes or no.
void printValue(const std::string& key, const CatalogueValue& value) {
  struct Printer {
    std::string kind, text;
    void operator()(const std::string& v) { kind = "text", text = v; }
    void operator()(int64_t v) { kind = "int64", text = std::to_string(v); }
    void operator()(int32_t v) { kind = "int32", text = std::to_string(v); }
    void operator()(bool v) { kind = "bool", text = v ? "yes" : "no"; }
    void operator()(const std::vector<int64_t>& v) { kind = "int64list", text = joined(v); }
    void operator()(const std::vector<int32_t>& v) { kind = "int32list", text = joined(v); }
  } printer;
  // The visitor is passed as an lvalue, so the fields its overload fills are still there to print.
  std::visit(printer, value.storage());
  std::printf("entry\t%s\t%s\t%s\n", key.c_str(), printer.kind.c_str(), printer.text.c_str());
}

// A look-up without a result prints none and no entry lines, while an empty dictionary would print
// 0, so a reader of the dump can tell the two apart.
void look(const char* table, Lookup lookup, const std::optional<std::string>& probe) {
  const auto found = lookup(probe);
  const std::string shown = probe ? *probe : "<absent>";
  if (!found) {
    std::printf("look\t%s\t%s\tnone\n", table, shown.c_str());
    return;
  }
  std::printf("look\t%s\t%s\t%zu\n", table, shown.c_str(), found->size());
  for (const auto& [key, value] : *found) printValue(key, value);
}

// Changes ASCII letters alone, whatever the locale. Digits and signs stay, so "Ab-1" becomes
// "aB-1".
std::string swapCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

int main() {
  for (const auto& [constant, stored] : kKeys) std::printf("key\t%s\t%s\n", constant, stored);

  // Labels are tried, not listed, so that a missing or extra row shows.
  std::vector<std::string> names;
  const std::pair<const char*, int> families[] = {{"R%02d", 99}, {"L%03d", 999}, {"D%d", 99}};
  for (const auto& [format, last] : families) {
    for (int n = 1; n <= last; ++n) {
      // The longest label, "L999", needs four characters and the terminator.
      char label[8];
      std::snprintf(label, sizeof label, format, n);
      if (const char* name = model_names::rowName(label)) {
        std::printf("row\t%s\t%s\n", label, name);
        names.push_back(name);
      }
    }
  }

  // No name and the empty name are separate probes: look shows the second as an empty field.
  std::vector<std::optional<std::string>> probes = {std::nullopt, std::string()};
  // Each name adds four probes, one with an upper-case and one with a lower-case letter appended.
  // Ten names would give 2 + 4 * 10 = 42 probes and, over three tables, 126 look lines.
  for (const std::string& name : names) {
    probes.push_back(name);
    probes.push_back(name + "A");
    probes.push_back(name + "z");
    probes.push_back(swapCase(name));
  }
  for (const auto& probe : probes) {
    for (const auto& [table, lookup] : kTables) look(table, lookup, probe);
  }
  return 0;
}
