#pragma once
// Shared pieces of the receipt builder tests: model names by kind, and a
// recognition-sequence source whose bytes are fixed.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "BuilderRows.h"
#include "CatalogueModelNames.h"
#include "KvlCommandPOS.h"

namespace tarn::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::string thermalModel() { return model_names::rowName("R05"); }   // type 1
inline std::string impactModel() { return model_names::rowName("R54"); }    // type 9
inline std::string mobileModel() { return model_names::rowName("R45"); }    // type 5
inline std::string plainCutModel() { return model_names::rowName("R54"); }  // the plain-cut family
inline std::string larkModel() { return model_names::kLarkModel; }
inline std::string unknownModel() { return "NO_SUCH_MODEL"; }

// Short form "S", long form "L L": easy to spot in expected bytes.
class FixedSecurityCode : public KvlSecurityCodeSource {
 public:
  KvlBytes shortForm() override { return {'S'}; }
  KvlBytes longForm() override { return {'L', 'L'}; }
};

// Installs the fixed source for one test and restores the default after it.
class ScopedFixedSecurityCode {
 public:
  ScopedFixedSecurityCode() { KvlCommandPOS::setSecurityCodeSource(std::make_shared<FixedSecurityCode>()); }
  ~ScopedFixedSecurityCode() { KvlCommandPOS::setSecurityCodeSource(nullptr); }
};

using BuilderRow = BuilderRowOf<KvlCommandPOS>;

// The rows on receipt builders with the recognition sequence off.
inline void runBuilderRows(const std::vector<BuilderRow>& rows) {
  runRowsOn(rows, [](const std::string& model) { return KvlCommandPOS(model, 0, false); });
}

}  // namespace tarn::testing
