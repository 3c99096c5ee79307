#!/usr/bin/env python3
"""Turns the catalogue's row file and model-name file into C++ tables.

usage: gen_catalogue_tables.py catalogue_rows.txt model_names.txt out.cpp

A malformed line stops the build with its file and line number.
"""
import re
import sys

KINDS = {"text", "int64", "int32", "bool", "int64list", "int32list"}
CELL_KIND = {"int64": "Int64", "int32": "Int32", "bool": "Bool",
             "int64list": "Int64List", "int32list": "Int32List"}
INT_RANGES = {"int64": (-2**63, 2**63 - 1), "int32": (-2**31, 2**31 - 1)}
TABLES = {"pos": "kPosTable", "label": "kLabelTable", "vds": "kVdsTable"}


class DataError(Exception):
    pass


def lines_of(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.rstrip("\n")
            if text.strip() and not text.lstrip().startswith("#"):
                yield number, text


def expand_labels(item):
    """'R10-R15' or 'R01' -> list of labels."""
    m = re.fullmatch(r"([A-Z])(\d+)-\1(\d+)", item)
    if m:
        letter, first, last = m.group(1), m.group(2), m.group(3)
        if int(first) > int(last):
            raise DataError(f"empty label range {item}")
        return [f"{letter}{n:0{len(first)}d}" for n in range(int(first), int(last) + 1)]
    if re.fullmatch(r"[A-Z]\d+", item):
        return [item]
    raise DataError(f"bad label {item!r}")


def parse_int(text, kind):
    if not re.fullmatch(r"-?\d+", text):
        raise DataError(f"not an integer: {text!r}")
    value = int(text)
    low, high = INT_RANGES[kind]
    if not low <= value <= high:
        raise DataError(f"{value} does not fit {kind}")
    return value


def parse_value(text, kind):
    if kind in ("int64", "int32"):
        return parse_int(text, kind)
    if kind == "bool":
        if text not in ("yes", "no"):
            raise DataError(f"boolean must be yes or no: {text!r}")
        return 1 if text == "yes" else 0
    if kind in ("int64list", "int32list"):
        element = kind[:-4]
        out = []
        for item in text.split(","):
            m = re.fullmatch(r"(-?\d+)-(-?\d+)", item)
            if m:
                first, last = parse_int(m.group(1), element), parse_int(m.group(2), element)
                if first > last:
                    raise DataError(f"empty range {item}")
                out.extend(range(first, last + 1))
            else:
                out.append(parse_int(item, element))
        return out
    raise DataError(f"a row cannot hold a {kind} value")


def read_rows(path):
    keys = {}        # constant -> (stored, kind, tables)
    tables = {}      # table -> {"labels": [...], "equal": set(), "cells": {label: [...]}}
    current = None
    for number, line in lines_of(path):
        try:
            words = line.split()
            if words[0] == "key":
                if len(words) < 5 or words[3] not in KINDS:
                    raise DataError("key <constant> <stored> <kind> <tables...>")
                if words[1] in keys:
                    raise DataError(f"key {words[1]} twice")
                for t in words[4:]:
                    if t not in TABLES:
                        raise DataError(f"unknown table {t}")
                keys[words[1]] = (words[2], words[3], set(words[4:]))
            elif words[0] == "table":
                if len(words) != 3 or words[1] not in TABLES or words[1] in tables:
                    raise DataError("table <pos|label|vds> <first>-<last>, once each")
                current = words[1]
                tables[current] = {"labels": expand_labels(words[2]), "equal": set(), "cells": {}}
            elif current is None:
                raise DataError("row data before a table line")
            elif words[0] == "equal":
                table = tables[current]
                for item in words[1:]:
                    for label in expand_labels(item):
                        if label not in table["labels"]:
                            raise DataError(f"{label} is no row of {current}")
                        table["equal"].add(label)
            else:
                table = tables[current]
                labels = [label for item in words[0].split(",") for label in expand_labels(item)]
                cells = []
                for item in words[1:]:
                    constant, sep, value = item.partition("=")
                    if not sep or constant not in keys:
                        raise DataError(f"unknown key in {item!r}")
                    stored, kind, allowed = keys[constant]
                    if current not in allowed:
                        raise DataError(f"{constant} is not a key of the {current} table")
                    if any(stored == keys[c][0] for c, _, _ in cells):
                        raise DataError(f"{constant} twice in one row")
                    cells.append((constant, kind, parse_value(value, kind)))
                for label in labels:
                    if label not in table["labels"]:
                        raise DataError(f"{label} is no row of {current}")
                    if label in table["cells"]:
                        raise DataError(f"{label} has two value sets")
                    table["cells"][label] = cells
        except (DataError, IndexError) as e:
            raise SystemExit(f"{path}:{number}: {e}")
    for name, table in tables.items():
        missing = [label for label in table["labels"] if label not in table["cells"]]
        if missing:
            raise SystemExit(f"{path}: {name} rows without values: {' '.join(missing)}")
    return keys, tables


def read_names(path, all_labels):
    names = {}
    sets = {}        # constant -> list of strings, in order of the file
    for number, line in lines_of(path):
        try:
            word, _, rest = line.partition(" ")
            if word == "row":
                label, _, name = rest.strip().partition(" ")
                name = name.strip()
                if label not in all_labels:
                    raise DataError(f"{label} is no catalogue row")
                if label in names:
                    raise DataError(f"{label} named twice")
                if not re.fullmatch(r"[\x21-\x7e]+", name) or '"' in name or "\\" in name:
                    raise DataError(f"bad model name {name!r}")
                if name in names.values():
                    raise DataError(f"{name} names two rows")
                names[label] = name
            elif word == "set":
                constant, _, value = rest.strip().partition(" ")
                value = value.strip()
                if not re.fullmatch(r"k[A-Za-z0-9]+", constant) or not value:
                    raise DataError("set <constant> <value>")
                if value.startswith("@"):
                    if value[1:] not in names:
                        raise DataError(f"{value}: no such named row (name rows first)")
                    value = names[value[1:]]
                if '"' in value or "\\" in value:
                    raise DataError("quotes and backslashes are not allowed in a set value")
                sets.setdefault(constant, []).append(value)
            else:
                raise DataError(f"unknown line kind {word!r}")
        except DataError as e:
            raise SystemExit(f"{path}:{number}: {e}")
    missing = [label for label in all_labels if label not in names]
    if missing:
        raise SystemExit(f"{path}: rows without a name: {' '.join(missing)}")
    return names, sets


def c_string(text):
    return '"' + text + '"'


def generate(keys, tables, names, sets):
    out = ["// Generated by mac/catalogue/tools/gen_catalogue_tables.py from",
           "// mac/catalogue/data/catalogue_rows.txt and model_names.txt. Do not edit.",
           "",
           '#include "CatalogueModelNames.h"',
           '#include "CatalogueTables.h"',
           '#include "KvlDeviceInformation.h"',
           "",
           "#include <string_view>",
           "",
           "namespace tarn {", ""]
    for constant, (stored, _, _) in keys.items():
        out.append(f"const char {constant}[] = {c_string(stored)};")
    out += ["", "}  // namespace tarn", "", "namespace tarn::catalogue_tables {", "namespace {", ""]
    lists = {}
    cell_sets = {}
    for table_name, table in tables.items():
        for label in table["labels"]:
            cells = table["cells"][label]
            signature = repr(cells)
            if signature in cell_sets:
                continue
            set_name = f"kCells{len(cell_sets)}"
            cell_sets[signature] = set_name
            lines = []
            for constant, kind, value in cells:
                if isinstance(value, list):
                    list_key = tuple(value)
                    if list_key not in lists:
                        list_name = f"kList{len(lists)}"
                        lists[list_key] = list_name
                        out.append(f"const int64_t {list_name}[] = {{{', '.join(map(str, value))}}};")
                    lines.append(f"    {{{constant}, CellKind::{CELL_KIND[kind]}, 0, "
                                 f"{lists[list_key]}, {len(value)}}},")
                else:
                    lines.append(f"    {{{constant}, CellKind::{CELL_KIND[kind]}, {value}, nullptr, 0}},")
            out.append(f"const Cell {set_name}[] = {{")
            out += lines
            out.append("};")
    out.append("")
    for table_name, table in tables.items():
        rows_name = f"k{table_name.capitalize()}Rows"
        out.append(f"const Row {rows_name}[] = {{")
        for label in table["labels"]:
            cells = table["cells"][label]
            starts_with = "false" if label in table["equal"] else "true"
            out.append(f"    {{{c_string(label)}, {c_string(names[label])}, {starts_with}, "
                       f"{cell_sets[repr(cells)]}, {len(cells)}}},")
        out.append("};")
    out += ["", "}  // namespace", ""]
    for table_name, symbol in TABLES.items():
        if table_name in tables:
            out.append(f"const Table {symbol} = {{k{table_name.capitalize()}Rows, "
                       f"{len(tables[table_name]['labels'])}}};")
        else:
            out.append(f"const Table {symbol} = {{nullptr, 0}};")
    out += ["", "}  // namespace tarn::catalogue_tables", "", "namespace tarn::model_names {", ""]
    for constant, values in sets.items():
        if constant in SINGLE_SETS:
            if len(values) != 1:
                raise SystemExit(f"{constant} holds one string, not {len(values)}")
            out.append(f"const char {constant}[] = {c_string(values[0])};")
        else:
            out.append(f"const char* const {constant}[{len(values)}] = {{"
                       + ", ".join(c_string(v) for v in values) + "};")
    out += ["",
            "const char* rowName(std::string_view label) {",
            "  for (const catalogue_tables::Table* table :",
            "       {&catalogue_tables::kPosTable, &catalogue_tables::kLabelTable,",
            "        &catalogue_tables::kVdsTable}) {",
            "    for (size_t i = 0; i < table->rowCount; ++i) {",
            "      if (label == table->rows[i].label) return table->rows[i].name;",
            "    }",
            "  }",
            "  return nullptr;",
            "}",
            "",
            "}  // namespace tarn::model_names", ""]
    return "\n".join(out)


# Sets that hold one string; the others become arrays (their sizes are
# checked against CatalogueModelNames.h by the compiler).
SINGLE_SETS = {"kReceiptFamilyMarker", "kMobileFamilyMarker", "kImpactFamilyMarker",
               "kKioskFamilyMarker", "kHubPrinterMarker", "kMsrSeriesMarker",
               "kSmartCardModel", "kLarkModel", "kLarkLabelModel", "kPlainCutFamilyPrefix",
               "kEmulatorHubModel", "kPrinterAttachedDisplayModel"}


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    keys, tables = read_rows(sys.argv[1])
    all_labels = [label for table in tables.values() for label in table["labels"]]
    names, sets = read_names(sys.argv[2], all_labels)
    text = generate(keys, tables, names, sets)
    with open(sys.argv[3], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
