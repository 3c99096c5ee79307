#pragma once
// Shared pieces of the receipt builder tests: model names by kind, and a
// recognition-sequence source whose bytes are fixed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CatalogueModelNames.h"
#include "KvlCommandPOS.h"

namespace tarn::testing {

using Bytes = std::vector<uint8_t>;

inline std::string thermalModel() { return model_names::rowName("R05"); }   // type 1
inline std::string impactModel() { return model_names::rowName("R54"); }    // type 9
inline std::string mobileModel() { return model_names::rowName("R45"); }    // type 5
inline std::string plainCutModel() { return model_names::rowName("R33"); }  // the plain-cut family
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

// One builder call with its expected bytes, or the message of its refusal.
struct BuilderRow {
  const char* name;
  std::string model;
  std::function<bool(KvlCommandPOS&)> call;
  Bytes expected;       // when accepted
  const char* refusal;  // message when refused, else null
};

// Runs each row on a fresh builder that already holds one byte, with the
// recognition sequence off: a refused call must leave that byte alone.
inline void runBuilderRows(const std::vector<BuilderRow>& rows) {
  for (const BuilderRow& row : rows) {
    SCOPED_TRACE(row.name);
    KvlCommandPOS builder(row.model, 0, false);
    builder.appendByte(0xEE);
    const bool accepted = row.call(builder);
    const Bytes out = builder.getBuffer();
    if (row.refusal != nullptr) {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(builder.lastErrorMsg(), row.refusal);
      EXPECT_EQ(out, Bytes{0xEE});
    } else {
      EXPECT_TRUE(accepted) << builder.lastErrorMsg().value_or("");
      EXPECT_FALSE(builder.lastErrorMsg());
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(Bytes(out.begin() + 1, out.end()), row.expected);
    }
  }
}

}  // namespace tarn::testing
