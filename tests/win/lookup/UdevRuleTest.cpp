// The udev rule shipped for USB access grants every device the kit opens.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "UsbDeviceList.h"
#include "tarn/platform/unicode.h"

namespace tarn::lookup {
namespace {

struct Match {
  std::string subsystem, vendor, product;  // product empty: any
};

// The quoted value after `key` on the line, or "" when the key is absent.
std::string valueOf(const std::string& line, const std::string& key) {
  // The operator and opening quote are part of the search, so ATTR{idVendor} does not match inside
  // ATTRS{idVendor}, nor SUBSYSTEM inside SUBSYSTEMS. Those three characters are the 3 added
  // below.
  const size_t at = line.find(key + "==\"");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 3;
  const size_t end = line.find('"', start);
  return end == std::string::npos ? std::string() : line.substr(start, end - start);
}

// Lower case, because the ids are compared exactly with the rule file's text. The unsigned char
// cast keeps tolower defined for negative chars.
std::string id(const char16_t* text) {
  std::string s = platform::utf16ToUtf8(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(UdevRule, GrantsEveryUsbDeviceTheKitOpens) {
  std::ifstream in(TARN_UDEV_RULE);
  ASSERT_TRUE(in) << TARN_UDEV_RULE;
  std::vector<Match> matches;
  bool granted = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "LABEL=\"tarn_device\"") granted = true;
    if (line.find("GOTO=\"tarn_device\"") == std::string::npos) continue;
    // A line uses either the ATTR or the ATTRS form; the absent one gives "", so joining them
    // yields the one present.
    std::string vendor = valueOf(line, "ATTR{idVendor}") + valueOf(line, "ATTRS{idVendor}");
    std::string product = valueOf(line, "ATTR{idProduct}") + valueOf(line, "ATTRS{idProduct}");
    matches.push_back({valueOf(line, "SUBSYSTEM"), vendor, product});
  }
  EXPECT_TRUE(granted) << "no LABEL=\"tarn_device\" to jump to";

  std::vector<UsbFilterPair> opened(controllerUsbFilter().begin(), controllerUsbFilter().end());
  opened.insert(opened.end(), lookupUsbFilter().begin(), lookupUsbFilter().end());
  for (const UsbFilterPair& pair : opened) {
    const std::string vendor = id(pair.vendorId);
    const std::string product = id(pair.productId);
    // Each device needs a rule in all three subsystems; a match in one does not count for another.
    for (const char* subsystem : {"usb", "hidraw", "tty"}) {
      bool covered = false;
      for (const Match& m : matches) {
        // Product 0000 in a filter pair means any product, so only a rule without a product covers
        // it. Other pairs are covered by such a rule or by their exact product.
        covered |= m.subsystem == subsystem && m.vendor == vendor &&
                   (m.product.empty() || (product != "0000" && m.product == product));
      }
      EXPECT_TRUE(covered) << subsystem << " " << vendor << ":" << product;
    }
  }
}

}  // namespace
}  // namespace tarn::lookup
