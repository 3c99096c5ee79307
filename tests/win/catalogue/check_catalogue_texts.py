#!/usr/bin/env python3
"""Independent check of the eight built-in catalogue texts.

Runs the dump tool (argument 1), which prints each text on one line as
"<builder> <text>", re-reads every text with Python's json module and checks
the layout, counts and rules the catalogue's users rely on. Shares no code
with the C++ side or with the data generator.
"""
import collections
import json
import re
import subprocess
import sys

BUILDERS = ["buildLabelJson", "buildLabelMobileJson", "buildPosJson", "buildMobileJson",
            "buildKioskJson", "buildMechaJson", "buildYhiveJson", "buildVDSJson"]

IDENTITY = ["vendor", "vid", "pid", "detail_type"]
PRINTER = IDENTITY + ["dpi", "inch", "width_max", "unicode"]
LABEL = PRINTER + ["length_max", "speed_min", "speed_max", "auto_cutter", "rfid"]
RFID_HEAD = ["rfid_writing_power_def", "rfid_writing_power_min", "rfid_writing_power_max",
             "rfid_trans_pos_def", "rfid_trans_pos_min", "rfid_trans_pos_max"]
RFID_NUM = LABEL + RFID_HEAD + [
    "rfid_num_of_retry_def", "rfid_num_of_retry_min", "rfid_num_of_retry_max",
    "rfid_num_of_label_def", "rfid_num_of_label_min", "rfid_num_of_label_max"]
RFID_ALT = LABEL + RFID_HEAD + [
    "rfid_label_retry_def", "rfid_label_retry_min", "rfid_label_retry_max",
    "rfid_label_count_def", "rfid_label_count_min", "rfid_label_count_max"]
SETS = {tuple(IDENTITY): "identity", tuple(PRINTER): "printer", tuple(LABEL): "label",
        tuple(RFID_NUM): "rfid", tuple(RFID_ALT): "rfid"}

# builder: entries, detail types, member sets, other-brand entries, brands, keys with alternatives
EXPECTED = {
    "buildLabelJson": (89, {11: 50, 12: 2, 13: 11, 14: 26}, {"rfid": 21, "label": 66, "printer": 2}, 12, 4, 31),
    "buildLabelMobileJson": (12, {70: 9, 71: 3}, {"label": 12}, 3, 2, 3),
    "buildPosJson": (80, {21: 55, 22: 2, 23: 9, 24: 5, 25: 1, 26: 8}, {"printer": 72, "identity": 8}, 16, 6, 0),
    "buildMobileJson": (19, {31: 13, 32: 6}, {"printer": 19}, 4, 1, 0),
    "buildKioskJson": (5, {61: 5}, {"printer": 5}, 0, 0, 4),
    "buildMechaJson": (7, {80: 7}, {"printer": 7}, 0, 0, 0),
    "buildYhiveJson": (9, {40: 8, 41: 1}, {"printer": 7, "identity": 2}, 0, 0, 0),
    "buildVDSJson": (3, {51: 2, 52: 1}, {"identity": 3}, 0, 0, 1),
}

MAKER, MAKER_VID = "KAVELOR", "5b3e"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def no_duplicates(pairs):
    names = [k for k, _ in pairs]
    dup = [k for k, n in collections.Counter(names).items() if n > 1]
    if dup:
        raise ValueError("duplicate member names: %s" % dup)
    return dict(pairs)


def read_texts(tool):
    out = subprocess.run([tool], check=True, capture_output=True).stdout
    texts = {}
    for line in out.split(b"\n"):
        if not line:
            continue
        name, _, text = line.partition(b" ")
        texts[name.decode("ascii")] = text
    return texts


ENTRY = re.compile(r'"([^"]+)":\{((?:  "[a-z_]+": ?-?[0-9]+|  "[a-z_]+": ?"[^"]*"|,)*)  \}')
MEMBER = re.compile(r'  "([a-z_]+)":( ?)("[^"]*"|-?[0-9]+)')


def check_layout(builder, text):
    """The written form: {entries separated by ","}, members with two blanks."""
    blanks = 0
    pos = 1
    check(text.startswith("{") and text.endswith("}"), "%s: not wrapped in braces" % builder)
    while pos < len(text) - 1:
        m = ENTRY.match(text, pos)
        if not m:
            failures.append("%s: layout breaks at offset %d: %r" % (builder, pos, text[pos:pos + 60]))
            return 0
        members = m.group(2).split(",")
        for piece in members:
            mm = MEMBER.fullmatch(piece)
            check(mm is not None, "%s: member %r of %s not in the written form" % (builder, piece, m.group(1)))
            if mm and mm.group(2):
                blanks += 1
        pos = m.end()
        if pos < len(text) - 1:
            check(text[pos] == ",", "%s: entries not separated by ',' at %d" % (builder, pos))
            pos += 1
    return blanks


def main(tool):
    raw = read_texts(tool)
    check(sorted(raw) == sorted(BUILDERS), "dump lists %s" % sorted(raw))
    texts, docs = {}, {}
    for b in BUILDERS:
        data = raw.get(b, b"{}")
        check(all(0x20 <= c <= 0x7E for c in data), "%s: not plain printable ASCII" % b)
        check(b"\\" not in data, "%s: holds a backslash" % b)
        texts[b] = data.decode("ascii", "replace")
        try:
            docs[b] = json.loads(texts[b], object_pairs_hook=lambda p: p)
        except ValueError as e:
            failures.append("%s: does not parse: %s" % (b, e))
            docs[b] = []

    blanks = {b: check_layout(b, texts[b]) for b in BUILDERS}
    check(blanks["buildLabelJson"] == 3 and sum(blanks.values()) == 3,
          "blank after the colon: %s (want 3, all in the label text)" % blanks)
    check(len(texts["buildLabelJson"]) > 20480, "label text is %d characters" % len(texts["buildLabelJson"]))

    entries = []  # (builder, key, members dict, member names in order)
    for b in BUILDERS:
        try:
            no_duplicates(docs[b])
        except ValueError as e:
            failures.append("%s: %s" % (b, e))
        for key, members in docs[b]:
            if not isinstance(members, list):
                failures.append("%s: %s is not an object" % (b, key))
                continue
            try:
                d = no_duplicates(members)
            except ValueError as e:
                failures.append("%s: %s: %s" % (b, key, e))
                continue
            entries.append((b, key, d, tuple(k for k, _ in members)))

    check(len(entries) == 224, "%d entries in all" % len(entries))
    keys = [e[1] for e in entries]
    check(len(set(keys)) == len(keys), "a model key repeats across texts")

    # Per-text counts.
    for b, (n, types, sets, brand_entries, brands, alts) in EXPECTED.items():
        mine = [e for e in entries if e[0] == b]
        check(len(mine) == n, "%s: %d entries, want %d" % (b, len(mine), n))
        got_types = collections.Counter(e[2].get("detail_type") for e in mine)
        check(got_types == collections.Counter(types), "%s: detail types %s" % (b, dict(got_types)))
        got_sets = collections.Counter(SETS.get(e[3], "other:%s" % (e[3],)) for e in mine)
        check(got_sets == collections.Counter(sets), "%s: member sets %s" % (b, dict(got_sets)))
        others = [e for e in mine if e[2]["vendor"] != MAKER]
        check(len(others) == brand_entries, "%s: %d entries of other brands" % (b, len(others)))
        check(len({e[2]["vendor"] for e in others}) == brands, "%s: other brands %s" % (b, {e[2]["vendor"] for e in others}))
        check(sum("|" in e[1] for e in mine) == alts, "%s: keys with alternatives" % b)
        for e in mine:
            check(e[2]["detail_type"] // 10 == 4 if b == "buildYhiveJson" else e[2]["detail_type"] // 10 != 4,
                  "%s: %s in the wrong category" % (b, e[1]))

    # Model names and their alternatives.
    names = []
    for _, key, _, _ in entries:
        parts = key.split("|")
        check(len(parts) <= 3 and all(p and p == p.strip() and "\\" not in p for p in parts),
              "key %r not 1 to 3 plain names" % key)
        names += parts
    alt_keys = [k for k in keys if "|" in k]
    check(len(alt_keys) == 39 and sum(len(k.split("|")) for k in alt_keys) == 91,
          "%d keys with alternatives holding %d names" % (len(alt_keys), sum(len(k.split("|")) for k in alt_keys)))
    check(len(set(names)) == 273, "%d distinct model names" % len(set(names)))
    repeated = [n for n, c in collections.Counter(names).items() if c > 1]
    check(len(repeated) == 3, "repeated names %s" % repeated)
    label = {e[1]: e[2] for e in entries if e[0] == "buildLabelJson"}
    order = [e[1] for e in entries if e[0] == "buildLabelJson"]
    for n in repeated:
        owners = [k for k in order if n in k.split("|")]
        ok = len(owners) == 2 and n in label and len(owners[0].split("|")) == 3 and owners[1] == n
        check(ok, "name %s: entries %s (want a three-name key first, then its own key)" % (n, owners))
        if ok:
            a, b = label[owners[0]], label[owners[1]]
            check((a["speed_min"], a["speed_max"]) != (b["speed_min"], b["speed_max"]),
                  "name %s: both entries have the same speeds" % n)

    # Model-name scheme of the hub designations.
    for b, key, d, _ in entries:
        first = key.split("|")[0]
        is_hub_name = "_YH100" in first or "_YH200" in first
        check(is_hub_name == (b == "buildYhiveJson"), "%s: hub designation of %s" % (b, key))
        if b == "buildYhiveJson" and "dpi" in d:
            check("_TP80" in first or "_TP58" in first, "printer hub %s lacks _TP80/_TP58" % key)
    hub_printers = {n for b, k, d, _ in entries if b == "buildYhiveJson" for n in ("_TP80", "_TP58") if n in k}
    check(hub_printers == {"_TP80", "_TP58"}, "printers with a hub: %s" % hub_printers)
    check(any(k == "KAVELOR_YH100" for k in keys), "no entry for the hub KAVELOR_YH100")

    # Brands and vendor ids.
    vendors = collections.Counter(e[2]["vendor"] for e in entries)
    check(vendors[MAKER] == 189, "%d maker entries" % vendors[MAKER])
    check(len(vendors) == 14 and sum(vendors.values()) - vendors[MAKER] == 35, "other brands %s" % vendors)
    vids = [e[2]["vid"] for e in entries]
    check(all(re.fullmatch(r"[0-9a-fA-F]{4}", v) for v in vids), "a vid is not 4 hex digits")
    check(vids.count(MAKER_VID) == 206, "%d entries with vid 5b3e" % vids.count(MAKER_VID))
    other_vids = {v for v in vids if v != MAKER_VID}
    check(len(other_vids) == 7, "other vendor ids %s" % other_vids)
    check(len([v for v in other_vids if v != v.lower()]) == 2, "upper-case vendor ids %s" % other_vids)
    old = [e for e in entries if e[2]["vendor"] == MAKER and e[2]["vid"] != MAKER_VID]
    check(len(old) == 3 and all(e[0] == "buildPosJson" for e in old), "maker entries with older vids %s" % [e[1] for e in old])
    check(sorted(collections.Counter(e[2]["vid"] for e in old).values()) == [1, 2], "older vids not 2+1")
    brand = [e for e in entries if e[2]["vendor"] != MAKER]
    own = [e for e in brand if e[2]["vid"] != MAKER_VID]
    check(len(own) == 15 and len({e[2]["vid"] for e in own}) == 5, "%d brand entries with own vids" % len(own))
    check(len(brand) - len(own) == 20, "brand entries with vid 5b3e")
    check(not ({e[2]["vid"] for e in own} & {e[2]["vid"] for e in old}), "a brand uses an older maker vid")

    # Product ids.
    pids = [e[2]["pid"] for e in entries]
    check(all(re.fullmatch(r"[0-9a-f]{4}", p) for p in pids), "a pid is not 4 lower-case hex digits")
    check(len(set(pids)) == 201, "%d distinct pids" % len(set(pids)))
    check(pids.count("0000") == 2 and all(e[0] == "buildPosJson" for e in entries if e[2]["pid"] == "0000"),
          "pid 0000 entries")
    by_pid = collections.defaultdict(list)
    for e in entries:
        by_pid[e[2]["pid"]].append(e[0])
    shared = {p: t for p, t in by_pid.items() if len(t) > 1}
    check(len(shared) == 21 and all(len(t) in (2, 3) for t in shared.values()), "shared pids %s" % shared)
    within = [p for p, t in shared.items() if len(set(t)) == 1]
    across = sorted(tuple(sorted(set(t))) for p, t in shared.items() if len(set(t)) > 1)
    check(len(within) == 19, "%d pids shared within one text" % len(within))
    check(across == [("buildLabelJson", "buildMobileJson"), ("buildPosJson", "buildYhiveJson")],
          "pids shared across texts %s" % across)
    for p, t in shared.items():
        if len(set(t)) > 1:
            check(len(t) == 2, "pid %s shared across texts by %s" % (p, t))
    check("0a5c" in by_pid, "no entry with pid 0a5c")

    # Values.
    def values(key):
        return [e[2][key] for e in entries if key in e[2]]
    check(set(values("detail_type")) == {11, 12, 13, 14, 21, 22, 23, 24, 25, 26, 31, 32, 40, 41, 51, 52, 61, 70, 71, 80},
          "detail types")
    check(len(values("dpi")) == 211 and set(values("dpi")) == {180, 203, 300, 600}, "dpi")
    check(set(values("inch")) == {2, 3, 4, 6}, "inch %s" % set(values("inch")))
    check(set(values("width_max")) == {384, 432, 512, 576, 640, 672, 684, 832, 864, 1248, 2096, 2496},
          "width_max %s" % set(values("width_max")))
    check(set(values("unicode")) == {0, 1} and values("unicode").count(1) == 7, "unicode")
    check(len(values("length_max")) == 99 and set(values("length_max")) == {2600, 5200, 8000, 11820, 15984, 23640, 24000, 32000},
          "length_max %s" % set(values("length_max")))
    check(min(values("speed_min")) == 0 and max(values("speed_min")) == 3, "speed_min range")
    check(min(values("speed_max")) == 2 and max(values("speed_max")) == 14, "speed_max range")
    check(all(a <= b for a, b in zip(values("speed_min"), values("speed_max"))), "speed_min above speed_max")
    check(set(values("auto_cutter")) == {0, 1} and values("auto_cutter").count(0) == 13, "auto_cutter")
    check(set(values("rfid")) == {0, 1} and values("rfid").count(1) == 29, "rfid")
    rfid_on = [e for e in entries if e[2].get("rfid") == 1]
    ranged = [e for e in rfid_on if "rfid_writing_power_def" in e[2]]
    check(len(ranged) == 21, "%d RFID entries with ranges" % len(ranged))
    check(all(SETS.get(e[3]) == "label" for e in rfid_on if e not in ranged), "rfid 1 without ranges not the label set")
    check(all(e[2].get("rfid") == 1 for e in entries if SETS.get(e[3]) == "rfid"), "ranges on an entry with rfid 0")
    alt = [e for e in ranged if "rfid_label_retry_def" in e[2]]
    check(len(alt) == 12, "%d entries with rfid_label_retry_" % len(alt))
    for e in ranged:
        d = e[2]
        check(d["rfid_writing_power_def"] in (12, 15) and d["rfid_writing_power_min"] == 0 and d["rfid_writing_power_max"] == 30,
              "%s: writing power" % e[1])
        check(d["rfid_trans_pos_def"] == 0 and d["rfid_trans_pos_min"] in (-300, -450, -900)
              and d["rfid_trans_pos_max"] in (8000, 12000, 24000, 30000, 32000), "%s: transponder position" % e[1])
        retry = "rfid_label_retry_" if e in alt else "rfid_num_of_retry_"
        count = "rfid_label_count_" if e in alt else "rfid_num_of_label_"
        check([d[retry + s] for s in ("def", "min", "max")] == [3, 0, 10], "%s: retry range" % e[1])
        check([d[count + s] for s in ("def", "min", "max")] == [2, 0, 5], "%s: label-count range" % e[1])

    for f in failures:
        print("FAIL:", f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
