#pragma once
// Shared pieces of the label builder tests: models by capability and a
// runner for tables of (call, expected line or refusal).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CatalogueModelNames.h"
#include "mac/commands/BuilderRows.h"
#include "KvlCommandKLAN.h"

namespace tarn::testing {

using Bytes = std::vector<uint8_t>;

// Speed list 0,4..9; media 3; cutter and rewinder; length 32000.
inline std::string fullModel() { return model_names::rowName("L001"); }
// Speed list 2,4..7; length 24000.
inline std::string speed2Model() { return model_names::rowName("L002"); }
// Direct thermal only; cutter, no rewinder.
inline std::string directThermalModel() { return model_names::rowName("L005"); }
// No cutter, no rewinder, no RFID.
inline std::string bareModel() { return model_names::rowName("L012"); }
// Cutter and RFID, transponder positions -300..8000.
inline std::string rfidModel() { return model_names::rowName("L030"); }
inline std::string larkLabelModel() { return model_names::kLarkLabelModel; }
inline std::string unknownModel() { return "NO_SUCH_LABEL_MODEL"; }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One call with the line it appends (ASCII), or the message of its refusal.
struct LabelRow {
  const char* name;
  std::string model;
  std::function<bool(KvlCommandKLAN&)> call;
  std::string expected;  // when accepted
  const char* refusal;   // message when refused, else null
};

// Each row runs on a fresh builder for its model that already holds one
// byte: a refused call must leave it alone and append nothing.
inline void runLabelRows(const std::vector<LabelRow>& rows) {
  std::vector<BuilderRowOf<KvlCommandKLAN>> byteRows;
  for (const LabelRow& row : rows) {
    byteRows.push_back({row.name, row.model, row.call, ascii(row.expected), row.refusal});
  }
  runRowsOn(byteRows, [](const std::string& model) { return KvlCommandKLAN(model); });
}

}  // namespace tarn::testing
