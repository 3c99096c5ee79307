#!/usr/bin/env python3
"""Checks the model catalogue against its written description.

usage: check_catalogue.py <catalogue_dump> <folder of the description>

Reads the keys, the rows and the count claims straight from the description
(not from the catalogue's data file), simulates the look-up rule over the
row names that the library reports, and compares every look-up the dump
made. The description is the Markdown file of the folder that holds the
catalogue's key section. Exits 77 (skipped) when there is none.
"""
import glob
import os
import re
import subprocess
import sys

SKIP = 77
TABLE_OF_WORD = {"receipt": "pos", "label": "label", "display": "vds"}
NUMBER_WORDS = {
    "one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
    "nine": 9, "ten": 10, "eleven": 11, "twelve": 12, "thirteen": 13, "fourteen": 14,
    "fifteen": 15, "sixteen": 16, "seventeen": 17, "eighteen": 18, "nineteen": 19,
    "twenty": 20, "thirty": 30, "forty": 40, "fifty": 50, "sixty": 60, "seventy": 70,
    "eighty": 80, "ninety": 90,
}

failures = []


def fail(message):
    failures.append(message)


def check(condition, message):
    if not condition:
        fail(message)


def number(words):
    """'forty-three' -> 43, 'One hundred' -> 100, '52' -> 52."""
    words = words.strip().lower()
    if words.isdigit():
        return int(words)
    if words.endswith("hundred"):
        return 100 * number(words[: -len("hundred")] or "one")
    return sum(NUMBER_WORDS[w] for w in words.split("-"))


# ---- reading the description ----------------------------------------------

def section(text, title):
    """The text under the level-one heading that ends with the title."""
    start = re.search(r"^# [^\n]*: " + re.escape(title) + r"\n", text, re.M).start()
    end = text.find("\n# ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def markdown_tables(text):
    """Every pipe table as (header cells, list of row cell lists)."""
    tables, block = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("|"):
            block.append(line)
            continue
        if len(block) >= 2 and set(block[1].replace("|", "").strip()) <= set("-: "):
            cells = [[c.strip() for c in row.strip()[1:-1].split("|")] for row in block]
            tables.append((cells[0], cells[2:]))
        block = []
    return tables


def table_with(text, first_header, second_header):
    for header, rows in markdown_tables(text):
        if header[0] == first_header and header[1] == second_header:
            return header, rows
    raise SystemExit(f"no table headed {first_header} | {second_header}")


def labels_in(phrase):
    """'R01, R02, R10 to R15 and R37' -> labels, ranges expanded."""
    out = []
    for a, b in re.findall(r"([RLD]\d+)(?: to ([RLD]\d+))?", phrase):
        if b:
            width = len(a) - 1
            out += [f"{a[0]}{n:0{width}d}" for n in range(int(a[1:]), int(b[1:]) + 1)]
        else:
            out.append(a)
    return out


def kind_of(value_column):
    v = value_column.lower()
    if v.startswith("list"):
        return "int32list" if "32-bit" in v else "int64list"
    if "64-bit" in v:
        return "int64"
    if "32-bit" in v:
        return "int32"
    if v.startswith("boolean"):
        return "bool"
    if v.startswith("text"):
        return "text"
    raise SystemExit(f"unknown value kind {value_column!r}")


def parse_cell(text, kind):
    if kind in ("int64", "int32"):
        return int(text)
    if kind == "bool":
        return {"yes": True, "no": False}[text]
    if kind == "int32list":           # "m to n"
        low, high = re.fullmatch(r"(-?\d+) to (-?\d+)", text).groups()
        return [int(low), int(high)]
    if kind == "int64list":           # "0, 4-9"
        codes = []
        for item in text.split(","):
            item = item.strip()
            if "-" in item:
                a, b = item.split("-")
                codes += range(int(a), int(b) + 1)
            else:
                codes.append(int(item))
        return codes
    raise SystemExit(f"cannot read {text!r} as {kind}")


class Reference:
    def __init__(self, text):
        self.keys = {}          # constant -> (stored, kind, tables)
        self.rows = {}          # table -> list of (label, starts_with, {stored: (kind, value)})
        self.text = {
            "keys": section(text, "Model catalogue: keys, lookup and hub model record"),
            "pos": section(text, "Receipt printer and hub model rows"),
            "label": section(text, "Label printer model rows"),
        }
        self.read_keys()
        self.read_displays()
        self.read_value_sets("pos")
        self.read_value_sets("label")

    def read_keys(self):
        header, rows = table_with(self.text["keys"], "Constant", "Stored string")
        for constant, stored, value, tables, _ in rows:
            tables = {"pos", "label", "vds"} if tables == "all" else \
                {TABLE_OF_WORD[t.strip()] for t in tables.split(",")}
            self.keys[constant.strip("`")] = (stored.strip('"'), kind_of(value), tables)

    def key_by_stored(self, stored, table):
        found = [c for c, (s, _, t) in self.keys.items() if s == stored and table in t]
        if len(found) != 1:
            raise SystemExit(f"no single {table} key stored as {stored!r}")
        return found[0]

    def read_displays(self):
        header, rows = table_with(self.text["keys"], "Row", "DeviceType")
        all_starts_with = "all starts-with rows" in self.text["keys"]
        check(all_starts_with, "display rows are not all said to be starts-with rows")
        table = []
        for cells in rows:
            values = {}
            for column, cell in zip(header[1:], cells[1:]):
                if cell == "-":
                    continue
                constant = self.key_by_stored(column, "vds")
                _, kind, _ = self.keys[constant]
                values[self.keys[constant][0]] = (kind, parse_cell(cell, kind))
            table.append((cells[0], True, values))
        self.rows["vds"] = table

    def read_value_sets(self, table_name):
        text = self.text[table_name]
        # "Columns: DeviceType `kDeviceType`, ... Other keys: TearOff `k...`, ..."
        columns = text[text.index("Columns:"):]
        columns = columns[:columns.index("\n")]
        column_key = dict(re.findall(r"(\w+) `(k\w+)`", columns))
        header, rows = table_with(text, "Rows", "DeviceType")
        by_label = {}
        self.value_set_lines = getattr(self, "value_set_lines", {})
        self.value_set_lines[table_name] = len(rows)
        for cells in rows:
            values = {}
            for column, cell in zip(header[1:-1], cells[1:-1]):
                if cell != "-":
                    self.put(values, column_key[column], cell, table_name)
            if cells[-1] != "-":
                for item in cells[-1].split(", "):
                    column, cell = item.split(" ", 1)
                    self.put(values, column_key[column], cell, table_name)
            for label in labels_in(cells[0]):
                check(label not in by_label, f"{label} has two value sets in the text")
                by_label[label] = values
        equal = self.equal_rows(table_name)
        ordered = sorted(by_label, key=lambda label: int(label[1:]))
        self.rows[table_name] = [(label, label not in equal, by_label[label]) for label in ordered]

    def put(self, values, constant, cell, table_name):
        stored, kind, tables = self.keys[constant]
        check(table_name in tables, f"{constant} is used outside its tables")
        values[stored] = (kind, parse_cell(cell, kind))

    def equal_rows(self, table_name):
        text = self.text[table_name]
        m = re.search(r"are equal rows: ([^.]*)\.", text)
        if m:
            return set(labels_in(m.group(1)))
        m = re.search(r"The first \w+, ([^,]*), are equal rows", text)
        return set(labels_in(m.group(1)))


# ---- reading the dump ------------------------------------------------------

def read_dump(program):
    out = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    keys, names, looks = {}, {}, {}
    current = None
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "key":
            keys[fields[1]] = fields[2]
        elif fields[0] == "row":
            names[fields[1]] = fields[2]
        elif fields[0] == "look":
            probe = None if fields[2] == "<absent>" else fields[2]
            current = {} if fields[3] != "none" else None
            looks[(fields[1], probe)] = current
            if current is not None:
                current["#count"] = int(fields[3])
        elif fields[0] == "entry":
            kind, text = fields[2], fields[3]
            if kind in ("int64", "int32"):
                value = int(text)
            elif kind == "bool":
                value = text == "yes"
            elif kind.endswith("list"):
                value = [int(v) for v in text.split(",")] if text else []
            else:
                value = text
            current[fields[1]] = (kind, value)
        else:
            raise SystemExit(f"unknown dump line {line!r}")
    for answer in looks.values():
        if answer is not None:
            check(answer.pop("#count") == len(answer), "a dumped answer lost entries")
    return keys, names, looks


# ---- the checks ------------------------------------------------------------

def expected_answer(ref, names, table, probe):
    if not probe:
        return None
    for label, starts_with, values in ref.rows[table]:
        name = names.get(label)
        if name is None:
            continue
        if (probe.startswith(name) if starts_with else probe == name):
            answer = dict(values)
            answer["ModelName"] = ("text", probe)
            return answer
    return None


def describe(answer):
    if answer is None:
        return "nothing"
    return "{" + ", ".join(f"{k}: {kind} {v}" for k, (kind, v) in sorted(answer.items())) + "}"


def check_look_ups(ref, names, looks):
    for (table, probe), got in sorted(looks.items(), key=lambda i: (i[0][0], i[0][1] or "")):
        want = expected_answer(ref, names, table, probe)
        if want != got:
            if want is not None and got is not None:
                keys = sorted(k for k in set(want) | set(got) if want.get(k) != got.get(k))
                want = {k: want[k] for k in keys if k in want}
                got = {k: got[k] for k in keys if k in got}
            fail(f"{table} look-up of {probe!r} (differing entries):\n"
                 f"  expected {describe(want)}\n  got      {describe(got)}")
    # Every row's name, plus a letter and case-changed, was looked up in every table.
    for name in names.values():
        for probe in (name, name + "A", name.swapcase()):
            for table in ref.rows:
                check((table, probe) in looks, f"the dump did not look {probe!r} up in {table}")
    for table in ref.rows:
        check((table, None) in looks and (table, "") in looks,
              f"the dump did not look up an absent and an empty name in {table}")


def answers(ref, names, looks, table):
    """Each described row's answer to its own name, as the library gave it."""
    return {label: looks.get((table, names.get(label))) or {} for label, _, _ in ref.rows[table]}


def check_claims(ref, keys, names, looks):
    t_keys, t_pos, t_label = ref.text["keys"], ref.text["pos"], ref.text["label"]

    # Keys.
    m = re.search(r"The (\d+) key constants", t_keys)
    check(m and len(ref.keys) == int(m.group(1)) == len(keys),
          f"{len(keys)} key constants dumped, {len(ref.keys)} in the key table")
    for constant, (stored, _, _) in ref.keys.items():
        check(keys.get(constant) == stored, f"{constant} holds {keys.get(constant)!r}, not {stored!r}")
    shared = {s for s in {v[0] for v in ref.keys.values()}
              if sum(v[0] == s for v in ref.keys.values()) > 1}
    pairs = set(re.search(r'Two pairs of constants hold equal strings \(([^)]*)\)', t_keys).group(1)
                .replace('"', "").replace(" and ", ",").replace(" ", "").split(","))
    check(shared == pairs, f"constants sharing a string: {shared}, the text names {pairs}")

    pos = answers(ref, names, looks, "pos")
    label = answers(ref, names, looks, "label")
    vds = answers(ref, names, looks, "vds")
    value = lambda answer, key: answer.get(key, (None, None))[1]

    # Row and value-set counts.
    for table, text, answers_of in (("pos", t_pos, pos), ("label", t_label, label)):
        m = re.search(r"^(\w+(?: \w+)?) rows, [RL]\d+ to [RL]\d+, tested in that order", text, re.M)
        check(number(m.group(1)) == len(ref.rows[table]) == len(answers_of),
              f"{table}: {m.group(1)} rows claimed, {len(answers_of)} found")
        m = re.search(r"The rows carry (\d+) different value sets", text)
        sets = {repr(sorted((k, v) for k, v in a.items() if k != "ModelName")) for a in answers_of.values()}
        check(int(m.group(1)) == len(sets) == ref.value_set_lines[table],
              f"{table}: {m.group(1)} value sets claimed, {len(sets)} found")
    check(len(re.findall(r"[RLD]\d+", " ".join(names))) == len(names), "odd row labels dumped")
    expected_labels = {l for t in ref.rows.values() for l, _, _ in t}
    check(set(names) == expected_labels,
          f"rows named but not in the text: {sorted(set(names) - expected_labels)}; "
          f"rows of the text without a name: {sorted(expected_labels - set(names))}")
    m = re.search(r"(\w+) are equal rows: .*?The other ([\w-]+) are starts-with rows", t_pos, re.S)
    equal = sum(not s for _, s, _ in ref.rows["pos"])
    check(number(m.group(1)) == equal and number(m.group(2)) == len(pos) - equal,
          f"receipt equal rows: {equal}")
    m = re.search(r"The first (\w+), .*?the other ([\w-]+) are starts-with rows", t_label)
    equal = sum(not s for _, s, _ in ref.rows["label"])
    check(number(m.group(1)) == equal and number(m.group(2)) == len(label) - equal,
          f"label equal rows: {equal}")
    m = re.search(r"Customer display rows \([^)]*\): (\w+) rows", t_keys)
    check(number(m.group(1)) == len(vds), f"{len(vds)} display rows")

    # Device types.
    m = re.search(r"Values that occur: receipt rows ([^;]*); label rows ([^;]*); display rows (\d+)", t_keys)
    for table, phrase in (("pos", m.group(1)), ("label", m.group(2)), ("vds", m.group(3))):
        occurring = {int(n) for n in re.findall(r"\d+", phrase)}
        got = {value(a, "DeviceType") for a in answers(ref, names, looks, table).values()}
        check(got == occurring, f"{table} device types {sorted(got, key=str)}, the text says {sorted(occurring)}")
    m = re.search(r"carry the hub bit \(device type 33[^)]*\) are ([^(]*)\(", t_keys)
    hub = set(labels_in(m.group(1)))
    check(hub == {l for l, a in pos.items() if value(a, "DeviceType") == 33}, "hub rows differ")
    m = re.search(r"Device types: 1 \(receipt printer\) for ([\w-]+) rows; 33 [^;]* for ([^;]*); "
                  r"5 [^;]* for ([^;]*); 9 [^;]* for ([^;]*); and 0, [^,]*, for (R\d+)", t_pos)
    check(number(m.group(1)) == sum(value(a, "DeviceType") == 1 for a in pos.values()),
          "receipt rows of device type 1")
    for group, device_type in ((2, 33), (3, 5), (4, 9), (5, 0)):
        check(set(labels_in(m.group(group))) == {l for l, a in pos.items()
                                                 if value(a, "DeviceType") == device_type},
              f"receipt rows of device type {device_type}")
    m = re.search(r"Device type 2 \(label printer\) for ([\w-]+) rows; 6 \(mobile label printer\) for ([^.]*)\.", t_label)
    check(number(m.group(1)) == sum(value(a, "DeviceType") == 2 for a in label.values()),
          "label rows of device type 2")
    mobile = set(labels_in(m.group(2)))
    check(mobile == {l for l, a in label.items() if value(a, "DeviceType") == 6}, "mobile label rows")
    check(all("kLabelPrinterSupportRealTimeClock" not in label[l] for l in mobile),
          "a mobile label row holds the real-time clock flag")

    # Keys every row holds.
    for text, answers_of in ((t_pos, pos), (t_label, label)):
        m = re.search(r"Every row holds ((?:`k\w+`(?:, | and )?)+)", text)
        held_by_all = re.findall(r"`(k\w+)`", m.group(1))
        check(len(held_by_all) >= 4, "keys that every row holds not read from the text")
        for constant in held_by_all:
            stored = ref.keys[constant][0]
            missing = [l for l, a in answers_of.items() if stored not in a]
            check(not missing, f"{constant} missing from {missing}")

    # One value wherever present (receipt).
    m = re.search(r"Some keys take one value wherever they are present: ([^.]*)\.", t_pos)
    always = re.findall(r"`(k\w+)` (?:is )?always (\w+)", m.group(1))
    check(len(always) == 6, f"{len(always)} one-value keys read from the text")
    for constant, word in always:
        stored, kind, _ = ref.keys[constant]
        want = parse_cell({"true": "yes", "false": "no"}.get(word, word), kind)
        held = {repr(a[stored][1]) for a in pos.values() if stored in a}
        check(held == {repr(want)}, f"{constant} takes {held}, the text says always {word}")

    # Label rules.
    option_values = {int(n) for n in re.search(r"Values that occur: ([\d, ]+)\.", t_keys[t_keys.index("Label option bits"):]).group(1).split(", ")}
    check({value(a, "LabelOption") for a in label.values()} == option_values, "label option values")
    for l, a in label.items():
        has_rfid = bool(value(a, "LabelOption") & 8)
        check(("RFTransPosition" in a) == has_rfid, f"{l}: transponder range and RFID option disagree")
        speeds = value(a, "LabelSpeed")
        check(speeds == sorted(set(speeds)) and all(0 <= s <= 15 for s in speeds),
              f"{l}: speed list {speeds} not strictly ascending codes 0 to 15")
    m = re.search(r"equals `kLabelPrinterLength` in every row except ([^,]*), where it is (\d+)", t_label)
    odd = set(labels_in(m.group(1)))
    for l, a in label.items():
        want = int(m.group(2)) if l in odd else value(a, "Length")
        check(value(a, "LengthZPL") == want, f"{l}: LengthZPL {value(a, 'LengthZPL')}")
    m = re.search(r"are true wherever they are present \((\d+) and (\d+) rows\)", t_label)
    for stored, count in (("kLabelPrinterSupportRealTimeClock", m.group(1)),
                          ("kLabelPrinterSupportExternalBT", m.group(2))):
        held = [a[stored][1] for a in label.values() if stored in a]
        check(len(held) == int(count) and all(held), f"{stored}: {len(held)} rows, all true: {all(held)}")
    m = re.search(r"`kLabelPrinterHandlingTearOff` is present in (\w+) rows: true in (L\d+), false in ([^.]*)\.", t_label)
    tear_off = {l: a["LabelPrinterHandlingTearOff"][1] for l, a in label.items() if "LabelPrinterHandlingTearOff" in a}
    check(len(tear_off) == number(m.group(1)) and tear_off.get(m.group(2)) is True
          and all(tear_off.get(l) is False for l in labels_in(m.group(3))), f"tear-off rows {tear_off}")
    m = re.search(r"`kSupportDownloadSound` is present in (L\d+) only, true", t_label)
    sound = {l: a["SupportDownloadSound"][1] for l, a in label.items() if "SupportDownloadSound" in a}
    check(sound == {m.group(1): True}, f"label sound rows {sound}")

    # Display image keys come in pairs.
    for l, a in vds.items():
        check(("ImageWidth" in a) == ("ImageHeight" in a), f"{l}: one image key without the other")

    # Name relations (names are the library's; relations are the text's).
    relations = []
    for first, rest in re.findall(r"the name of (R\d+) begins with the prefix(?:es)? of ([^;.]*)", t_pos):
        relations += [(first, later) for later in labels_in(rest)]
    block = t_label[t_label.index("Name relations"):]
    block = block[:block.index("\n")]
    relations += re.findall(r"(L\d+) (?:begins with the prefix of|with) (L\d+)", block)
    relations += re.findall(r"The name of (D\d+) begins with the prefix of (D\d+)", t_keys)
    check(len(relations) == 4 + 22 + 1, f"{len(relations)} name relations read from the text")
    for first, later in relations:
        check(names[first].startswith(names[later]) and names[first] != names[later],
              f"the name of {first} ({names[first]}) does not extend {later}'s ({names[later]})")
        check(first < later, f"the text puts {first} after {later}")
    pairs = re.findall(r"(L\d+) (?:begins with the prefix of|with) (L\d+)", block)
    plain_one = set(labels_in(re.search(r"in (L\d+, L\d+ and L\d+) the option value 8", t_label).group(1)))
    for first, second in pairs:
        a, b = dict(label[first]), dict(label[second])
        want = 8 if first in plain_one else value(b, "LabelOption") | 8
        check(value(a, "LabelOption") == want, f"{first}: option {value(a, 'LabelOption')}, want {want}")
        for d in (a, b):
            d.pop("LabelOption", None)
            d.pop("ModelName", None)
        a.pop("RFTransPosition", None)
        check(a == b, f"{first} and {second} differ beyond the RFID option")
    m = re.search(r"The name of (L\d+) is the name of the receipt row (R\d+) \([^)]*\) followed by a suffix", t_label)
    check(names[m.group(1)].startswith(names[m.group(2)]) and names[m.group(1)] != names[m.group(2)],
          f"{m.group(1)}'s name does not extend {m.group(2)}'s")

    # No name of one table matches a row of another.
    owner = {l: t for t, rows in ref.rows.items() for l, _, _ in rows}
    for l, name in names.items():
        for table in ref.rows:
            if table != owner[l]:
                check(looks.get((table, name)) is None, f"{name} ({l}) is found in the {table} table")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    text = None
    key_title = re.compile(r"^# [^\n]*: Model catalogue: keys, lookup and hub model record\n", re.M)
    for path in sorted(glob.glob(os.path.join(sys.argv[2], "*.md"))):
        with open(path, encoding="utf-8") as f:
            candidate = f.read()
        if key_title.search(candidate):
            text = candidate
            break
    if text is None:
        print(f"skipped: no catalogue description in {sys.argv[2]}")
        return SKIP
    ref = Reference(text)
    keys, names, looks = read_dump(sys.argv[1])
    check_look_ups(ref, names, looks)
    check_claims(ref, keys, names, looks)
    for message in failures:
        print("FAIL:", message)
    print(f"{len(looks)} look-ups of {len(names)} row names compared; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
