/*
 * Answers capability look-ups by walking one generated table per device family and turning the
 * first matching row into a new dictionary. The three public look-ups differ only in the table
 * they hand to lookUp(), which tests names with holds() and converts cells with valueOf(). Stored
 * values keep their width and kind, and the CatalogueValue readers widen them when asked. The
 * tables are only read, and each answer owns its data.
 */
#include "KvlDeviceInformation.h"

#include "CatalogueTables.h"

namespace tarn {

std::optional<int64_t> CatalogueValue::integer() const {
  if (const auto* v = std::get_if<int64_t>(&value_)) return *v;
  if (const auto* v = std::get_if<int32_t>(&value_)) return *v;
  if (const auto* v = std::get_if<bool>(&value_)) return *v ? 1 : 0;
  return std::nullopt;
}

std::optional<bool> CatalogueValue::boolean() const {
  const auto number = integer();
  // Text and lists stay without an answer instead of reading as false.
  if (!number) return std::nullopt;
  return *number != 0;
}

const std::string* CatalogueValue::text() const { return std::get_if<std::string>(&value_); }

std::optional<std::vector<int64_t>> CatalogueValue::integerList() const {
  if (const auto* v = std::get_if<std::vector<int64_t>>(&value_)) return *v;
  if (const auto* v = std::get_if<std::vector<int32_t>>(&value_)) {
    // The 32-bit elements are widened one by one, so callers handle a single list type.
    return std::vector<int64_t>(v->begin(), v->end());
  }
  return std::nullopt;
}

namespace {

using catalogue_tables::Cell;
using catalogue_tables::CellKind;
using catalogue_tables::Row;
using catalogue_tables::Table;

CatalogueValue valueOf(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Int64: return CatalogueValue(cell.number);
    case CellKind::Int32: return CatalogueValue(static_cast<int32_t>(cell.number));
    case CellKind::Bool: return CatalogueValue(cell.number != 0);
    case CellKind::Int64List: return CatalogueValue(std::vector<int64_t>(cell.list, cell.list + cell.listSize));
    case CellKind::Int32List: return CatalogueValue(std::vector<int32_t>(cell.list, cell.list + cell.listSize));
  }
  // Reached only if kind holds a value outside the enumerators; the cell is then read as a 64-bit
  // number.
  return CatalogueValue(cell.number);
}

bool holds(const Row& row, const std::string& name) {
  const std::string_view rowName(row.name);
  return row.startsWith ? std::string_view(name).starts_with(rowName) : name == rowName;
}

std::optional<CapabilityDictionary> lookUp(const Table& table, const std::optional<std::string>& modelName) {
  if (!modelName || modelName->empty()) return std::nullopt;
  // Order decides between overlapping rows: a startsWith row for "AB" placed before a row for
  // "ABC" also takes "ABC".
  for (size_t i = 0; i < table.rowCount; ++i) {
    const Row& row = table.rows[i];
    if (!holds(row, *modelName)) continue;
    CapabilityDictionary dictionary;
    // Stores the name asked for, which can be longer than the row's own name. As emplace never
    // overwrites, a cell with the same key could not replace it, and of two cells with equal keys
    // the first stays.
    dictionary.emplace(kModelName, CatalogueValue(*modelName));
    for (size_t c = 0; c < row.cellCount; ++c) {
      dictionary.emplace(row.cells[c].key, valueOf(row.cells[c]));
    }
    return dictionary;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CapabilityDictionary> KvlDeviceInformation::getPosDeviceInformation(
    const std::optional<std::string>& modelName) {
  return lookUp(catalogue_tables::kPosTable, modelName);
}

std::optional<CapabilityDictionary> KvlDeviceInformation::getLabelDeviceInformation(
    const std::optional<std::string>& modelName) {
  return lookUp(catalogue_tables::kLabelTable, modelName);
}

std::optional<CapabilityDictionary> KvlDeviceInformation::getVdsDeviceInformation(
    const std::optional<std::string>& modelName) {
  return lookUp(catalogue_tables::kVdsTable, modelName);
}

}  // namespace tarn
