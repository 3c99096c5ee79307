#pragma once
// Shape of the generated row tables (tools/gen_catalogue_tables.py).

#include <cstddef>
#include <cstdint>

namespace tarn::catalogue_tables {

enum class CellKind : uint8_t { Int64, Int32, Bool, Int64List, Int32List };

// One key of a row: the number (booleans 0 or 1) or the list it holds.
struct Cell {
  const char* key;
  CellKind kind;
  int64_t number;
  const int64_t* list;
  size_t listSize;
};

struct Row {
  const char* label;
  const char* name;
  bool startsWith;  // else the whole name must be equal
  const Cell* cells;
  size_t cellCount;
};

struct Table {
  const Row* rows;
  size_t rowCount;
};

extern const Table kPosTable;
extern const Table kLabelTable;
extern const Table kVdsTable;

}  // namespace tarn::catalogue_tables
