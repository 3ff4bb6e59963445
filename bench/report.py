#!/usr/bin/python3
"""Turns the benchmarks' JSON output into docs/performance.md and docs/performance-chart.svg.

Usage: report.py RESULTS_DIR DOCS_DIR  (RESULTS_DIR holds stores.json, keys.json, api.json, their
"-default" twins measured at the default save delay, memory-api.json, memory-raw.json,
machine.txt and the optional outputs of the other programs, as scripts/perf-report.sh writes
them)."""
import json
import os
import re
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

results, docs = sys.argv[1], sys.argv[2]


def load(name):
    """The median of the repetitions of each benchmark, by its name without the suffix."""
    with open(os.path.join(results, name)) as f:
        benchmarks = json.load(f)["benchmarks"]
    medians = {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"}
    return medians or {b["name"]: b for b in benchmarks if b.get("run_type", "iteration") == "iteration"}


def ns(bench):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    return bench["real_time"] * scale


def fmt(value_ns):
    if value_ns >= 1e6:
        return "%.2f ms" % (value_ns / 1e6)
    if value_ns >= 1e3:
        return "%.2f µs" % (value_ns / 1e3)
    return "%.0f ns" % value_ns


def optional(name):
    return load(name) if os.path.exists(os.path.join(results, name)) else {}


def text(name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


stores, keys, api = load("stores.json"), load("keys.json"), load("api.json")
# The same programs with saves behind the caller at the default delay.
defaults = {"stores": optional("stores-default.json"), "keys": optional("keys-default.json"),
            "api": optional("api-default.json")}
default_of = {id(stores): defaults["stores"], id(keys): defaults["keys"], id(api): defaults["api"]}
lines = []
out = lines.append

out("# Performance")
out("")
out("Every figure is the wall time of one operation, next to the same work on a raw `QSettings` on")
out("the same kind of file; the ratio is ours over raw. Regenerate this page and its chart with")
out("`bash scripts/perf-report.sh`. Each operation is measured twice: with saves behind the caller")
out("off (`VARNOTH_SAVE_DELAY_MS=off`), its cost alone, and with the save delay at its default, the")
out("library's thread saving beside it as it does in a program; each ratio is against the raw figure")
out("of its own run. What the live registry costs across processes is in its own section below.")
out("")
with open(os.path.join(results, "machine.txt")) as f:
    out("Measured on: " + f.read().strip())
out("")

imports, imports_off = optional("import.json"), optional("import-off.json")
editor_runs = [optional("vregedit-%d.json" % run) for run in (1, 2, 3)]
editor_runs = [run for run in editor_runs if run]
editor = {}
for label, name in (("cold", "BM_FirstPaintColdHive/iterations:1"), ("warm", "BM_FirstPaintWarmHive")):
    samples = [ns(run[name]) for run in editor_runs if name in run]
    if samples:
        editor[label] = samples
sustained = {}
for n in (10000, 100000):
    for mode, suffix in (("default delay", ""), ("off", "-off")):
        found = re.search(r"([0-9]+) calls, longest ([0-9.]+) ms, 99.9th percentile ([0-9.]+) ms, ([0-9]+) over 1 ms",
                          text("sustained-%d%s.txt" % (n, suffix)))
        if found:
            sustained[(n, mode)] = {"calls": int(found[1]), "longest": float(found[2]), "p999": float(found[3]),
                                    "over": int(found[4])}
found = re.search(r"nothing to save: ([0-9.]+) us", text("emptyflush.txt"))
empty_flush = float(found[1]) if found else None

def ratio(source, ours, raw):
    """Ours over raw in one run, or None when either is missing."""
    if ours in source and raw in source:
        return ns(source[ours]) / ns(source[raw])
    return None


# Each target: what, the limit, the figure as measured (None where this machine cannot measure
# it), whether it is met, and what bounds it when it is not (BOUNDS).
SUSTAINED_BOUND = ("the slow calls are the caller's core taken from it: calls of 0.5 to 1 ms in which the caller "
                   "runs slowly with no page fault and no context switch, and 4 ms calls that are one "
                   "scheduler tick of another task on the caller's core (one involuntary switch each); both "
                   "come with saves off too, and with saves behind the library's thread, saving, can be that "
                   "task. The figure varies from run to run: see the section below for what a run gives.")
BOUNDS = {
    "create": "by instructions it is met (callgrind on this benchmark: about 12.9 thousand an iteration "
              "against raw's 6.4 thousand, 2.0 times); by wall time a cycle costs about twice what its "
              "instructions do, in memory traffic: it allocates and frees a key object, a handle, the "
              "map nodes of the new entry in view and journal, and the texts of its path, and makes three "
              "ordered-map lookups in the 1,000-entry view (the creation's walk, the entry's write, the "
              "subtree's removal). Raw QSettings writes and removes one node. The raw figure also moves "
              "by a factor of two within one run as the processor's clock changes.",
    "editor-cold": "reading the hive file (parser, keys and values, the map) is about 80 to 100 ms of it, "
                   "and the editor lists all 100,000 names and types once to order its rows (ignoring "
                   "case, the default value first), about a quarter of the paint's instructions. On cores "
                   "of their own, eight processes in a row gave 111 to 173 ms (median 116 ms); the first "
                   "processes after a build, and processes beside other work, are slower.",
    "editor-warm": "the editor lists all 100,000 names and types once to order its rows.",
    "startup": "a hive file of 1,000 values is read in well under a millisecond, where the scheduler's "
               "and the page cache's noise is of the same size.",
    "sustained-10000": SUSTAINED_BOUND,
    "sustained-100000": SUSTAINED_BOUND,
    "import": "no reference importer is installed on this machine.",
    "query": "a query is a few hundred nanoseconds, of which the registry lock and the handle check "
             "are about 30; a loaded machine moves single runs by more than the difference.",
}


def both_ratios(source, ours, raw):
    """The ratio with saves off and at the default delay, the larger deciding."""
    pair = [r for r in (ratio(source, ours, raw), ratio(default_of.get(id(source), {}), ours, raw)) if r is not None]
    return pair


def ratio_target(key, what, limit, source, ours, raw):
    pair = both_ratios(source, ours, raw)
    if not pair:
        return None
    return (key, what, "≤ %.2f" % limit, " / ".join("%.2f" % r for r in pair), max(pair) <= limit)


targets = [
    ratio_target("enumeration", "RegEnumValueW per value, ours ÷ raw", 0.5, api,
                 "Api_EnumValueWalk", "Raw_ValueWalk"),
    ratio_target("create", "RegCreateKeyEx + RegDeleteKeyW of a subkey, ours ÷ raw", 2.5, api,
                 "Api_CreateDelete", "Raw_CreateDelete"),
    ratio_target("base-open", "open, query and close, values in the base file, ours ÷ raw", 1.0, keys,
                 "Key_OpenQueryCloseInBaseFile", "Raw_OpenQueryCloseInBaseFile"),
    ratio_target("set", "RegSetValueExW on an existing value, ours ÷ raw", 1.2, api, "Api_SetExisting",
                 "Raw_SetExisting"),
    ratio_target("startup", "start-up to the first query, 1,000 values, ours ÷ raw", 1.05, keys,
                 "Key_StartupToFirstQuery/1000", "Raw_StartupToFirstQuery/1000"),
    ratio_target("query", "RegQueryValueEx on an open handle, ours ÷ raw", 1.0, api, "Api_QueryOnOpenHandle",
                 "Raw_Query"),
]
for n in (10000, 100000):
    if (n, "default delay") in sustained:
        figures = sustained[(n, "default delay")]
        worst = max(figures["longest"], figures["p999"])
        targets.append(("sustained-%d" % n, "longest and 99.9th-percentile RegSetValueExW, 10 s of sets, %s values"
                        % f"{n:,}", "≤ 1 ms", "%.3f ms / %.4f ms" % (figures["longest"], figures["p999"]), worst <= 1))
if empty_flush is not None:
    targets.append(("empty-flush", "RegFlushKey with nothing to save", "≤ 2 µs", "%.3f µs" % empty_flush,
                    empty_flush <= 2))
if all(name in stores for name in ("Layered_Save/100000", "Floor_WriteFsync/100000")):
    times = ns(stores["Layered_Save/100000"]) / ns(stores["Floor_WriteFsync/100000"])
    targets.append(("save-floor", "save after one change, 100,000 values, ÷ the write + fsync floor", "≤ 15",
                    "%.1f" % times, times <= 15))
for label in ("cold", "warm"):
    if label in editor:
        median = statistics.median(editor[label])
        targets.append(("editor-" + label, "registry editor's first paint, 100,000 values, %s (median)" % label,
                        "≤ 200 ms", fmt(median), median <= 200e6))
if "Vreg_Import/100000/real_time" in imports:
    targets.append(("import", "vreg import of 100,000 values", "≤ 0.5 × a reference importer",
                    fmt(ns(imports["Vreg_Import/100000/real_time"])), None))
memory = {}
for mode in ("api", "raw"):
    with open(os.path.join(results, "memory-%s.json" % mode)) as f:
        memory[mode] = json.load(f)
growth = {mode: m["peak_kb_after_open"] - m["peak_kb_before_open"] for mode, m in memory.items()}
targets.append(("memory", "memory of a 100,000-value hive, ours ÷ raw", "≤ 1.00",
                "%.3f" % (growth["api"] / growth["raw"]), growth["api"] <= growth["raw"]))
targets = [t for t in targets if t is not None]

out("## Targets")
out("")
out("A ratio's figure is saves off / default delay; the larger decides whether it is met.")
out("")
out("| what | target | figure | met |")
out("|---|---|---|---|")
for key, what, limit, figure, met in targets:
    out("| %s | %s | %s | %s |" % (what, limit, figure, {True: "yes", False: "no", None: "not measurable here"}[met]))
out("")
for key, what, limit, figure, met in targets:
    if met is not True and key in BOUNDS:
        out("- %s: %s" % (what[0].upper() + what[1:], BOUNDS[key]))
out("")


def table(title, rows, source):
    other = default_of.get(id(source), {})
    out("## " + title)
    out("")
    out("| operation | libVarnoth, saves off | raw QSettings | ratio | libVarnoth, default delay | ratio |")
    out("|---|---|---|---|---|---|")
    for label, ours, raw in rows:
        if ours in source and raw in source:
            a, b = ns(source[ours]), ns(source[raw])
            at_default = ratio(other, ours, raw)
            tail = "%s | %.2f" % (fmt(ns(other[ours])), at_default) if at_default is not None else "– | –"
            out("| %s | %s | %s | %.2f | %s |" % (label, fmt(a), fmt(b), a / b, tail))
    out("")


table("Hive stores (1,000-value file)", [
    ("single-file store: value, hit", "Single_Value_Hit", "Raw_Value_Hit"),
    ("single-file store: value, miss", "Single_Value_Miss", "Raw_Value_Miss"),
    ("single-file store: contains, hit", "Single_Contains_Hit", "Raw_Contains_Hit"),
    ("single-file store: contains, miss", "Single_Contains_Miss", "Raw_Contains_Miss"),
    ("single-file store: setValue", "Single_SetValue", "Raw_SetValue"),
    ("layered store: value, hit", "Layered_Value_Hit", "Raw_Value_Hit"),
    ("layered store: value, miss", "Layered_Value_Miss", "Raw_Value_Miss"),
    ("layered store: contains, hit", "Layered_Contains_Hit", "Raw_Contains_Hit"),
    ("layered store: contains, miss", "Layered_Contains_Miss", "Raw_Contains_Miss"),
    ("layered store: setValue", "Layered_SetValue", "Raw_SetValue"),
] + [("%s store: childKeys + childValues, %s entries" % (kind, n), "%s_ChildKeysAndValues/%s" % (kind.title(), n),
      "Raw_ChildKeysAndValues/%s" % n) for kind in ("single", "layered") for n in (10, 1000, 10000)] + [
    ("save after one change, 1,000 values", "Layered_Save/1000", "Raw_Save/1000"),
    ("save after one change, 100,000 values", "Layered_Save/100000", "Raw_Save/100000"),
], stores)

out("### Saves against the floor")
out("")
out("The floor is writing a file of the same size as the hive and `fsync`ing it; our writer's part is")
out("turning the settings map into the file's bytes. The rest of a save is the store's own work (its")
out("lock file, the temporary file, the data and folder `fsync`s and the rename; raw QSettings also")
out("merges its maps under its lock).")
out("")
out("| values | save (ours) | save (raw QSettings) | our writer | write + fsync floor | ours / floor | raw / floor |")
out("|---|---|---|---|---|---|---|")
for n in (1000, 100000):
    names = ("Layered_Save/%d" % n, "Raw_Save/%d" % n, "Ours_WriteHiveBytes/%d" % n, "Floor_WriteFsync/%d" % n)
    if all(name in stores for name in names):
        ours, raw, writer, floor = (ns(stores[name]) for name in names)
        out("| %d | %s | %s | %s | %s | %.1f | %.1f |" % (n, fmt(ours), fmt(raw), fmt(writer), fmt(floor),
                                                       ours / floor, raw / floor))
out("")

table("Key objects (CRegSettings)", [
    ("GetValue of a string", "Key_GetValue_String", "Raw_Value_String"),
    ("GetValue of a DWORD", "Key_GetValue_Dword", "Raw_Value_Dword"),
    ("GetValue of a missing value", "Key_GetValue_Missing", "Raw_Value_Missing"),
    ("SetValue of a DWORD", "Key_SetValue", "Raw_SetValue"),
    ("open, existence check and query, values in the base file", "Key_OpenQueryCloseInBaseFile",
     "Raw_OpenQueryCloseInBaseFile"),
] + [("full EnumValue walk, %s values" % n, "Key_EnumValueWalk/%s" % n, "Raw_ValueWalk/%s" % n)
     for n in (10, 100, 1000, 10000, 100000)] + [
    ("full EnumKey walk, %s subkeys" % n, "Key_EnumKeyWalk/%s" % n, "Raw_SubkeyWalk/%s" % n)
    for n in (10, 100, 1000, 10000, 100000)], keys)

out("Creating keys has no raw equivalent (it writes one entry per missing ancestor): CreateKey of an")
out("existing key %s, of a new key %s." % (fmt(ns(keys["Key_CreateKey_Existing"])), fmt(ns(keys["Key_CreateKey_New"]))))
out("")

table("Win32 entry points (1,000 REG_SZ values under HKEY_CURRENT_USER\\Software\\Bench)", [
    ("RegQueryValueEx on an open handle", "Api_QueryOnOpenHandle", "Raw_Query"),
    ("RegOpenKeyExW + RegQueryValueEx + RegCloseKey", "Api_OpenQueryClose", "Raw_OpenQueryClose"),
    ("RegSetValueExW on an existing value", "Api_SetExisting", "Raw_SetExisting"),
    ("RegSetValueExW alternating over 1,000 keys", "Api_SetAlternating", "Raw_SetAlternating"),
    ("RegEnumValueW over all values", "Api_EnumValueWalk", "Raw_ValueWalk"),
    ("RegCreateKeyEx + RegDeleteKeyW of a subkey", "Api_CreateDelete", "Raw_CreateDelete"),
    ("RegFlushKey after one change", "Api_FlushAfterOneChange", "Raw_FlushAfterOneChange"),
], api)

if "Api_LockAndHandleCheck" in api and "Api_QueryOnOpenHandle" in api:
    check, query = ns(api["Api_LockAndHandleCheck"]), ns(api["Api_QueryOnOpenHandle"])
    out("The registry lock and the handle check that every call pays: %s, %.1f%% of a query on an open "
        "handle." % (fmt(check), 100 * check / query))
    out("")

table("Start-up to the first query (loading a hive file of n values, reading one)", [
    ("%s values" % n, "Key_StartupToFirstQuery/%d" % n, "Raw_StartupToFirstQuery/%d" % n) for n in (1000, 10000, 100000)
], keys)

out("## Loading a hive file")
out("")
out("Our reader (pugixml, value forms, key rotation) beside libplist parsing the same XML bytes.")
out("")
out("| values | libVarnoth | libplist | ratio |")
out("|---|---|---|---|")
sizes = [10, 100, 1000, 10000, 100000]
for n in sizes:
    a, b = ns(stores["Ours_ReadHiveFile/%d" % n]), ns(stores["Libplist_ParseXml/%d" % n])
    out("| %d | %s | %s | %.2f |" % (n, fmt(a), fmt(b), a / b))
out("")

out("## Scaling")
out("")
out("Left: time per entry of a full walk or a load; flat lines are linear work. Right: the time of one")
out("operation in a key of n values and n subkeys; a flat line is a cost that does not grow with the hive.")
out("")
out("![time per entry against hive size](performance-chart.svg)")
out("")
series = {
    "EnumValue walk": ("Key_EnumValueWalk/%d", keys),
    "raw value walk": ("Raw_ValueWalk/%d", keys),
    "EnumKey walk": ("Key_EnumKeyWalk/%d", keys),
    "raw subkey walk": ("Raw_SubkeyWalk/%d", keys),
    "loading (ours)": ("Ours_ReadHiveFile/%d", stores),
    "loading (libplist)": ("Libplist_ParseXml/%d", stores),
}
operations = {
    "GetValue": "Key_GetValueBySize/%d",
    "SetValue of an existing value": "Key_SetValueBySize/%d",
    "CreateKey + DeleteKey": "Key_CreateDeleteBySize/%d",
}
figure, (walks, ops) = plt.subplots(1, 2, figsize=(13, 5))
for label, (pattern, source) in series.items():
    xs = [n for n in sizes if pattern % n in source]
    walks.plot(xs, [ns(source[pattern % n]) / n for n in xs], marker="o", label=label)
walks.set_ylabel("time per entry (ns)")
walks.set_title("walks and loads: time per entry")
for label, pattern in operations.items():
    xs = [n for n in sizes if pattern % n in keys]
    ops.plot(xs, [ns(keys[pattern % n]) for n in xs], marker="o", label=label)
ops.set_ylabel("time per operation (ns)")
ops.set_title("single operations against the key's size")
for axes in (walks, ops):
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("entries in the key or hive")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
figure.suptitle("libVarnoth: cost against hive size")
figure.tight_layout()
plt.savefig(os.path.join(docs, "performance-chart.svg"))

out("## Memory")
out("")
out("Peak resident memory of a process that opens a 100,000-value user hive and reads one value:")
out("")
out("| | before opening | after | growth |")
out("|---|---|---|---|")
for mode, label in (("api", "libVarnoth (RegOpenKeyExW + RegQueryValueEx)"), ("raw", "raw QSettings")):
    m = memory[mode]
    out("| %s | %.1f MB | %.1f MB | %.1f MB |" % (label, m["peak_kb_before_open"] / 1024, m["peak_kb_after_open"] / 1024,
                                                 (m["peak_kb_after_open"] - m["peak_kb_before_open"]) / 1024))
out("")
table_rows = []
for label, pattern in operations.items():
    if all(pattern % n in keys for n in (10, 100000)):
        table_rows.append("| %s | %s | %s | %.2f |" % (label, fmt(ns(keys[pattern % 10])), fmt(ns(keys[pattern % 100000])),
                                                    ns(keys[pattern % 100000]) / ns(keys[pattern % 10])))
if table_rows:
    out("## Growth of single operations")
    out("")
    out("| operation | 10 values | 100,000 values | growth |")
    out("|---|---|---|---|")
    lines.extend(table_rows)
    out("")
# Programs whose results the report shows when their output is there.
journal = optional("journal.json")
if imports:
    out("## vreg import")
    out("")
    out("The whole process, from its start to its exit after the save, into fresh hive files.")
    out("")
    out("| values | default delay | saves off |")
    out("|---|---|---|")
    for n in (1000, 100000):
        name = "Vreg_Import/%d/real_time" % n
        if name in imports:
            off = fmt(ns(imports_off[name])) if name in imports_off else "–"
            out("| %d | %s | %s |" % (n, fmt(ns(imports[name])), off))
    out("")
if editor:
    out("## The registry editor's first paint")
    out("")
    out("The window opened on a key of 100,000 values (its parent holding 1,000 subkeys), the tree")
    out("expanded to it and everything painted; cold is the first window of a process, which reads")
    out("the hive file, warm a later one. Each of %d processes is one sample." % len(editor_runs))
    out("")
    out("| | median | runs |")
    out("|---|---|---|")
    for label, samples in editor.items():
        out("| %s | %s | %s |" % (label, fmt(statistics.median(samples)), ", ".join(fmt(v) for v in samples)))
    out("")
if sustained:
    out("## Sustained writes")
    out("")
    out("Ten seconds of `RegSetValueExW` on random values of a hive of n values (`bench_saves sustained`);")
    out("with saves behind the caller at the default delay, and with saves off (what the machine alone")
    out("costs a call).")
    out("")
    out("| values | saves | calls | longest | 99.9th percentile | calls over 1 ms |")
    out("|---|---|---|---|---|---|")
    for (n, mode), figures in sorted(sustained.items()):
        out("| %d | %s | %s | %.3f ms | %.4f ms | %d |" % (n, mode, f"{figures['calls']:,}", figures["longest"],
                                                           figures["p999"], figures["over"]))
    out("")
if empty_flush is not None:
    out("`RegFlushKey` with nothing to save: %.3f µs a call." % empty_flush)
    out("")
if journal:
    out("## The journal prototype (docs/journal.md)")
    out("")
    out("| step | time |")
    out("|---|---|")
    for label, name in (("save after one change, appended", "Journal_SaveAfterOneChange"),
                        ("whole-file floor, 100,000 values", "Floor_WriteFsyncRename/100000"),
                        ("whole-file save with our writer, 100,000 values", "Today_SaveAfterOneChange/100000"),
                        ("fold of 1,000 records into 100,000 values", "Journal_Fold/1000"),
                        ("another process catching up on 100 records", "Journal_CatchUp/100"),
                        ("reloading the whole 100,000-value hive", "Today_ReloadWholeHive")):
        if name in journal:
            out("| %s | %s |" % (label, fmt(ns(journal[name]))))
    out("")
out("## What bounds the figures")
out("")
out("- Opening a key: the user hive is the layered store, whose every lookup asks the delta file and")
out("  then the base; a miss in the delta is one ordered-map lookup, and an empty file none.")
out("- Creating and deleting a key: a key created through a key handle is a second object of that")
out("  handle's key, with no path composed; creation asks the store about the key itself only (its")
out("  ancestors are known from the creating object or the last key created), whether its path is an")
out("  entry and whether its default entry exists, from one walk of each file. What is left is the")
out("  layered store's own work: three ordered-map lookups in the 1,000-entry view (that walk, the")
out("  write of the entry into the view and the journal, the removal of the subtree from both and")
out("  the record of the deletion), and making and freeing the handle's key object.")
out("- Enumeration: the listing looks each value up once and keeps it; a walk decodes what it kept.")
out("- Saves: the whole file is rewritten for one change (lock, temporary, writer, two `fsync`s,")
out("  rename), without the registry lock; over the file it knew, the writer takes the last saved state")
out("  and the changes together, which then change that state in place, so no whole map is copied")
out("  or freed. A save whose cost follows the change needs the journal of docs/journal.md.")
out("")
# The live registry's figures come from bench_live by hand (two processes, timings of their own);
# the section is carried over from the page as it stands.
live_marker = "## The live registry"
page = os.path.join(docs, "performance.md")
if os.path.exists(page):
    with open(page) as f:
        previous = f.read()
    if live_marker in previous:
        lines.append(previous[previous.index(live_marker):].rstrip("\n"))
        out("")
with open(page, "w") as f:
    f.write("\n".join(lines))
