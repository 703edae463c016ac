"""The report: Markdown tables of times and ratios, the speed goals, memory, and the raw figures.

The ratio of a baseline is its median time per call divided by quelm's: above 1 means quelm is
faster. Ratios only compare results that passed the checks; geometric means run over the
corpus documents. Every figure exists per collector mode ("on": as programs run, "off": as
timeit runs) and per timing mode (repeated calls on one value; a fresh value for every call, for
the writing operations timed so); the tables show both collector modes side by side and each
timing mode apart. A figure's key names both: "on", "off" (repeated), "fresh on", "fresh off".
"""
from __future__ import annotations

import json
import math
import os
import platform
from typing import Optional

from bench.libraries import SUBJECT
from bench.timing import split_key

# Goals of the project, per operation and collector mode: (geometric mean over the corpus of
# the fastest baseline's ratio, the least ratio on any corpus document; None: no goal). On
# every small document quelm must be at least as fast as every baseline (SMALL_FLOOR); the long
# text documents are held to the corpus floor. Keyed by operation, or by (operation, figure
# key) or (operation, timing mode) where a mode has goals of its own.
SPEED_GOALS = {
    ("loads_bytes", "on"): (1.5, 1.1), ("loads_str", "on"): (1.5, 1.1),
    ("loads_bytes", "off"): (1.2, 1.0), ("loads_str", "off"): (1.2, 1.0),
    "dumps": (1.6, 1.2), "dumps_sort_keys": (1.45, 1.15), "dumps_indent": (1.3, 1.0),
    "dumps_str": (1.6, 1.1),
    ("dumps", "fresh"): (1.5, 1.2), ("dumps_indent", "fresh"): (None, 1.0),
}
SMALL_FLOOR = 1.0
GOAL_KINDS = ("corpus", "small", "text")  # documents the floors apply to


def speed_goal(op_key: str, mode: str) -> tuple:
    """(geometric-mean goal, corpus floor) of an operation for a figure key."""
    timing_mode, _ = split_key(mode)
    for key in ((op_key, mode), (op_key, timing_mode)):
        if key in SPEED_GOALS:
            return SPEED_GOALS[key]
    return SPEED_GOALS[op_key]


def format_time(seconds: Optional[float]) -> str:
    if seconds is None:
        return "—"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale or unit == "ns":
            value = seconds / scale
            return f"{value:.3g} {unit}" if value < 1000 else f"{value:.0f} {unit}"
    return ""


def format_size(size: int) -> str:
    if size < 1024:
        return f"{size} B"
    if size < 1024 * 1024:
        return f"{size / 1024:.0f} KiB"
    return f"{size / (1024 * 1024):.1f} MiB"


def _geomean(values: list[float]) -> Optional[float]:
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def cpu_model() -> str:
    """The processor's name, with its widest vector extension (which quelm's paths depend on)."""
    name, flags = "", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") and not name:
                    name = line.split(":", 1)[1].strip()
                elif line.startswith("flags") and not flags:
                    flags = set(line.split(":", 1)[1].split())
    except OSError:
        pass
    name = name or platform.processor() or platform.machine()
    if {"avx512f", "avx512bw", "avx512vl"} <= flags:
        name += " (AVX-512)"
    elif "avx2" in flags:
        name += " (AVX2)"
    return name


# --- figures ----------------------------------------------------------------------------------

def modes_of(outcome) -> tuple:
    """The figure keys taken, in the report's order."""
    return tuple(getattr(outcome, "figure_keys", ()) or getattr(outcome, "collector_modes",
                                                                ("on",)))


def timings_of(outcome) -> list:
    """(timing mode, its figure keys), in the report's order."""
    groups = {}
    for key in modes_of(outcome):
        groups.setdefault(split_key(key)[0], []).append(key)
    return list(groups.items())


def median(cell, mode: str = "on") -> Optional[float]:
    """The cell's median time per call with the collector in that mode."""
    if cell is None:
        return None
    medians = getattr(cell, "medians", None)
    if medians:
        return medians.get(mode)
    return cell.median if mode == "on" else None


def ratio(outcome, doc_name: str, op_key: str, lib_name: str,
          mode: str = "on") -> Optional[float]:
    """Baseline time / quelm time, when both results passed the checks."""
    mine = outcome.cells.get((doc_name, op_key, SUBJECT))
    theirs = outcome.cells.get((doc_name, op_key, lib_name))
    mine_time, their_time = median(mine, mode), median(theirs, mode)
    if not (mine_time and their_time):
        return None
    if mine.verdict.status != "ok" or theirs.verdict.status != "ok":
        return None
    return their_time / mine_time


def baselines(outcome) -> list:
    return [lib for lib in outcome.libs if lib.name != SUBJECT and lib.available]


def corpus_geomeans(outcome, op_key: str, mode: str = "on") -> dict:
    """Per baseline: (geometric mean of its ratios over the corpus, documents counted)."""
    corpus = [d for d in outcome.docs if d.kind == "corpus"]
    result = {}
    for lib in baselines(outcome):
        ratios = [r for d in corpus if (r := ratio(outcome, d.name, op_key, lib.name, mode))]
        if ratios:
            result[lib.name] = (_geomean(ratios), len(ratios))
    return result


def goals(outcome) -> list[dict]:
    return [row for mode in modes_of(outcome) for row in _goals(outcome, mode)]


def _goals(outcome, mode: str) -> list[dict]:
    rows = []
    docs = [d for d in outcome.docs if d.kind in GOAL_KINDS]
    corpus_count = sum(d.kind == "corpus" for d in outcome.docs)
    for op in outcome.ops:
        mine = [outcome.cells.get((d.name, op.key, SUBJECT)) for d in docs]
        if not any(median(c, mode) for c in mine):
            if split_key(mode)[0] != "repeated":  # an operation not timed in this mode
                continue
            rows.append({"operation": op.key, "collector": mode, "measured": False})
            continue
        target, corpus_floor = speed_goal(op.key, mode)
        misses = []
        for doc, cell in zip(docs, mine):
            if not median(cell, mode):
                misses.append(f"quelm not measured on {doc.name}")
                continue
            if cell.verdict.status != "ok":
                misses.append(f"quelm wrong on {doc.name}")
                continue
            floor = SMALL_FLOOR if doc.kind == "small" else corpus_floor
            for lib in baselines(outcome):
                r = ratio(outcome, doc.name, op.key, lib.name, mode)
                if r is not None and r < floor:
                    misses.append(f"{lib.name} on {doc.name} ({r:.2f}x)")
        means = corpus_geomeans(outcome, op.key, mode)
        fastest = min(means.items(), key=lambda kv: kv[1][0]) if means else None
        rows.append({
            "operation": op.key,
            "collector": mode,
            "measured": True,
            "wins_everywhere": not misses,
            "misses": misses,
            "fastest_baseline": fastest[0] if fastest else None,
            "geomean_vs_fastest": fastest[1][0] if fastest else None,
            "geomean_documents": fastest[1][1] if fastest else 0,
            "corpus_documents": corpus_count,
            "geomean_goal": target,
            "corpus_floor": corpus_floor,
            "small_floor": SMALL_FLOOR,
            "geomean_met": None if target is None else bool(
                fastest and fastest[1][0] >= target and fastest[1][1] == corpus_count),
        })
    return rows


# --- Markdown ---------------------------------------------------------------------------------

def _cell_text(outcome, doc, op, lib, modes) -> str:
    """The figures of the keys given (the collector modes of a timing mode), by ' / '."""
    cell = outcome.cells.get((doc.name, op.key, lib.name))
    if cell is None or not any(median(cell, m) for m in modes):
        if cell is not None and cell.verdict.status == "not built":
            return "not built"
        if cell is not None and cell.verdict.status == "error":
            return "error"
        return "—"
    return " / ".join(_figure_text(outcome, doc, op, lib, cell, m) for m in modes)


def _figure_text(outcome, doc, op, lib, cell, mode) -> str:
    seconds = median(cell, mode)
    if seconds is None:
        return "—"
    text = format_time(seconds)
    if cell.verdict.status == "wrong":
        return f"{text} (wrong)"
    if lib.name == SUBJECT:
        return f"**{text}**"
    r = ratio(outcome, doc.name, op.key, lib.name, mode)
    return f"{text} ({r:.2f}x)" if r is not None else f"{text} (n/a)"


def _modes_words(modes) -> str:
    return " / ".join(f"collector {split_key(m)[1]}" for m in modes)


TIMING_TITLES = {"repeated": "repeated calls on one value (each library its own copy)",
                 "fresh": "a fresh value for every call (built outside the timed calls)"}
COLLECTOR_TITLES = {"on": "collector on (as programs run)", "off": "collector off (as timeit runs)"}


def figure_title(key: str) -> str:
    timing_mode, mode = split_key(key)
    return f"{TIMING_TITLES[timing_mode]}, {COLLECTOR_TITLES[mode]}"


def _settings_line(outcome) -> str:
    s = outcome.settings
    loops = f"{s['loops']} loop per value" if s["loops"] else "loops calibrated"
    minutes, seconds = divmod(round(outcome.seconds), 60)
    return (f"pyperf, in-process: {s['processes']} run(s) (rounds over the whole table) × "
            f"{s['values']} values per benchmark "
            f"after {s['warmups']} warm-up, at least {s['min_time'] * 1000:g} ms per value, "
            f"{loops} (mode: {outcome.mode}); the whole run took {minutes} min {seconds} s.")


def _summary(outcome) -> list[str]:
    lines = []
    for mode in modes_of(outcome):
        lines.extend(_summary_of(outcome, mode))
    return lines


def _summary_of(outcome, mode: str) -> list[str]:
    """One line per document: quelm's ratio to the fastest baseline for each operation."""
    ops = [op for op in outcome.ops
           if any(k[1] == op.key and k[2] == SUBJECT and median(c, mode)
                  for k, c in outcome.cells.items())]
    if not ops:
        return []
    lines = [f"## Summary: quelm against the fastest baseline, {figure_title(mode)}\n",
             "Each cell: the fastest baseline's time divided by quelm's, and which baseline that "
             "is (above 1: quelm is faster than every baseline).\n",
             "| document | " + " | ".join(op.title for op in ops) + " |",
             "|---|" + "---:|" * len(ops)]
    for doc in outcome.docs:
        cells = []
        for op in ops:
            found = [(r, lib.name) for lib in baselines(outcome)
                     if (r := ratio(outcome, doc.name, op.key, lib.name, mode)) is not None]
            cells.append(f"{min(found)[0]:.2f}x {min(found)[1]}" if found else "n/a")
        lines.append(f"| {doc.name} | " + " | ".join(cells) + " |")
    means = []
    for op in ops:
        found = [(g, name) for name, (g, n) in corpus_geomeans(outcome, op.key, mode).items()]
        means.append(f"**{min(found)[0]:.2f}x** {min(found)[1]}" if found else "")
    lines.append("| *geometric mean, corpus* | " + " | ".join(means) + " |")
    lines.append("")
    return lines


def _misses_text(misses: list[str], shown: int = 4) -> str:
    text = "no: " + "; ".join(misses[:shown])
    if len(misses) > shown:
        text += f"; and {len(misses) - shown} more (see --json)"
    return text


def markdown(outcome) -> str:
    out = []
    add = out.append
    libs = [lib for lib in outcome.libs if lib.available]
    add("# quelm benchmark\n")
    add(f"- Machine: {cpu_model()}, {os.cpu_count()} logical CPUs, {platform.system()} "
        f"{platform.machine()}, {platform.python_implementation()} {platform.python_version()}")
    versions = ", ".join(f"{lib.name} {lib.version}".rstrip() for lib in libs)
    add(f"- Libraries: {versions}")
    subject = next((lib for lib in libs if lib.name == SUBJECT), None)
    if subject is not None:
        add(f"- quelm timed from: {subject.location}")
    add(f"- Timing: {_settings_line(outcome)}")
    fresh = [op.title for op in outcome.ops
             if any(split_key(k)[0] == "fresh" and median(c, k)
                    for (d, o, l), c in outcome.cells.items() if o == op.key
                    for k in modes_of(outcome))]
    if fresh:
        add(f"- Timed with a fresh value for every call: {', '.join(fresh)}")
    add("- Figures: every library writes and reads its own copy of each document (its strs new "
        "objects, no UTF-8 cached in them). *Repeated*: each benchmark calls the library on that "
        "one copy again and again, so what the library caches in the value on its first call "
        "helps its later calls. *Fresh*: every timed call writes a copy built for it, outside "
        "the timed region, which no library has written before. *Collector on*: the garbage "
        "collector runs, as in programs; *off*: disabled for the benchmark, as timeit runs.")
    add("- Each cell of the tables per operation: median time per call (collector on / off); in "
        "parentheses the library's time divided by quelm's (above 1: quelm is faster). *wrong*: "
        "the result differs from json's and is not counted; *n/a*: quelm not measured; *not "
        "built*: raises NotImplementedError; —: no such option.\n")

    out.extend(_summary(outcome))

    for op, timing_mode, modes in [(op, t, keys) for op in outcome.ops
                                   for t, keys in timings_of(outcome)]:
        if not any(k[1] == op.key and any(median(c, m) for m in modes)
                   for k, c in outcome.cells.items()):
            continue
        add(f"## {op.title}: {TIMING_TITLES[timing_mode]} ({_modes_words(modes)})\n")
        add("| document | size | " + " | ".join(lib.name for lib in libs) + " |")
        add("|---|---:|" + "---:|" * len(libs))
        for doc in outcome.docs:
            cells = [_cell_text(outcome, doc, op, lib, modes) for lib in libs]
            add(f"| {doc.name} | {format_size(doc.size)} | " + " | ".join(cells) + " |")
        by_mode = [corpus_geomeans(outcome, op.key, m) for m in modes]
        if any(by_mode):
            corpus_count = sum(d.kind == "corpus" for d in outcome.docs)
            row = []
            for lib in libs:
                texts = []
                for means in by_mode:
                    if lib.name in means:
                        g, n = means[lib.name]
                        texts.append(f"**{g:.2f}x**" + (f" ({n} of {corpus_count})"
                                                       if n != corpus_count else ""))
                    else:
                        texts.append("—")
                row.append(" / ".join(texts) if any(t != "—" for t in texts) else "")
            add("| *geometric mean, corpus* | | " + " | ".join(row) + " |")
        add("")

    rows = goals(outcome)
    if any(r["measured"] for r in rows):
        add("## Speed goals\n")
        add(f"Floors: the least ratio to every baseline on each corpus and long-text document "
            f"(as given) and on each small document ({SMALL_FLOOR:.2f}x).\n")
        add("| operation | timing | collector | every document at its floor | geometric mean "
            "over the corpus, fastest baseline | goal |")
        add("|---|---|---|---|---|---|")
        for r in rows:
            title = next(op.title for op in outcome.ops if op.key == r["operation"])
            timing_mode, mode = split_key(r["collector"])
            title = f"{title} | {timing_mode} | {mode}"
            if not r["measured"]:
                add(f"| {title} | not measured | | |")
                continue
            wins = (f"corpus ≥ {r['corpus_floor']:.2f}x, small ≥ {r['small_floor']:.2f}x: "
                    + ("yes" if r["wins_everywhere"] else _misses_text(r["misses"])))
            if r["geomean_vs_fastest"] is None:
                mean = "n/a"
            else:
                mean = f"{r['geomean_vs_fastest']:.2f}x ({r['fastest_baseline']})"
                if r["geomean_documents"] != r["corpus_documents"]:
                    mean += f", {r['geomean_documents']} of {r['corpus_documents']} documents"
            if r["geomean_goal"] is None:
                goal = "none"
            else:
                met = "met" if r["geomean_met"] else "missed"
                goal = f"≥ {r['geomean_goal']:.2f}x: {met}"
            add(f"| {title} | {wins} | {mean} | {goal} |")
        add("")

    if outcome.memory:
        add(f"## Peak memory of loads ({outcome.memory_document})\n")
        add("Growth of the resident set during the first call in a fresh process, and the peak "
            "that tracemalloc sees (Python allocators only); both include the result.\n")
        add("| library | peak RSS growth | tracemalloc peak |")
        add("|---|---:|---:|")
        for lib in libs:
            fig = outcome.memory.get(lib.name)
            if not fig:
                continue
            if "error" in fig:
                add(f"| {lib.name} | error | error |")
            else:
                add(f"| {lib.name} | {fig['rss_growth'] / 2**20:.1f} MiB "
                    f"| {fig['tracemalloc_peak'] / 2**20:.1f} MiB |")
        add("")

    differs = {}  # library -> {operation titles}, first example
    titles = {op.key: op.title for op in outcome.ops}
    for (doc_name, op_key, lib_name), cell in outcome.cells.items():
        if cell.verdict.same_text is False:
            entry = differs.setdefault(lib_name, {"docs": [], "ops": [], "example": ""})
            if doc_name not in entry["docs"]:
                entry["docs"].append(doc_name)
            if titles[op_key] not in entry["ops"]:
                entry["ops"].append(titles[op_key])
            if not entry["example"]:
                entry["example"] = f"{doc_name}, {titles[op_key]}: {cell.verdict.text_example}"
    notes = list(outcome.notes)
    for lib_name, entry in differs.items():
        notes.append(f"{lib_name} writes other text than json (the same values, checked) in "
                     f"{', '.join(entry['ops'])} on {', '.join(entry['docs'])}; e.g. "
                     f"{entry['example']}")
    if outcome.mode != "smoke":
        unstable = [(k, mode) for k, c in outcome.cells.items()
                    for mode, b in _benchmarks(c).items()
                    if len(b.get_values()) >= 2 and b.stdev() > 0.1 * b.mean()]
        if unstable:
            shown = "; ".join(f"{lib} {titles[op]} on {doc} ({mode})"
                              for (doc, op, lib), mode in unstable[:8])
            more = f"; and {len(unstable) - 8} more" if len(unstable) > 8 else ""
            notes.append(f"{len(unstable)} figure(s) vary by more than 10% between values (a busy "
                         f"machine, or state a library keeps between calls): {shown}{more}")
    if notes:
        add("## Notes\n")
        out.extend(f"- {n}" for n in notes)
        add("")
    return "\n".join(out) + "\n"


# --- raw figures ------------------------------------------------------------------------------

def _benchmarks(cell) -> dict:
    """Collector mode -> pyperf benchmark of the cell."""
    found = dict(getattr(cell, "benchmarks", None) or {})
    if not found and cell.benchmark is not None:
        found["on"] = cell.benchmark
    return found


def _figures(b) -> dict:
    values = list(b.get_values())
    return {"median": b.median(), "mean": b.mean(),
            "stdev": b.stdev() if len(values) >= 2 else None,
            "values": values, "loops": b.get_loops()}


def write_json(outcome, path) -> None:
    import pyperf
    results = []
    for (doc_name, op_key, lib_name), cell in outcome.cells.items():
        entry = {"document": doc_name, "operation": op_key, "library": lib_name,
                 "check": cell.verdict.status, "check_detail": cell.verdict.detail,
                 "same_text_as_json": cell.verdict.same_text}
        if cell.benchmark is not None:
            b = cell.benchmark
            values = list(b.get_values())
            entry.update({
                "median": b.median(),
                "mean": b.mean(),
                "stdev": b.stdev() if len(values) >= 2 else None,
                "values": values,
                "loops": b.get_loops(),
                "ratio_baseline_over_quelm": (ratio(outcome, doc_name, op_key, lib_name)
                                              if lib_name != SUBJECT else None),
            })
        by_mode = {}
        for mode, b in _benchmarks(cell).items():
            by_mode[mode] = _figures(b)
            by_mode[mode]["ratio_baseline_over_quelm"] = (
                ratio(outcome, doc_name, op_key, lib_name, mode) if lib_name != SUBJECT else None)
        if by_mode:
            entry["by_figure"] = by_mode
        results.append(entry)
    data = {
        "machine": {"cpu": cpu_model(), "logical_cpus": os.cpu_count(),
                    "platform": platform.platform(),
                    "python": f"{platform.python_implementation()} {platform.python_version()}"},
        "pyperf": pyperf.__version__,
        "mode": outcome.mode,
        "settings": outcome.settings,
        "seconds": outcome.seconds,
        "libraries": [{"name": lib.name, "version": lib.version, "location": lib.location,
                       "error": lib.error} for lib in outcome.libs],
        "documents": [{"name": d.name, "kind": d.kind, "bytes": d.size} for d in outcome.docs],
        "results": results,
        "geomeans_corpus": {op.key: {k: v[0] for k, v in corpus_geomeans(outcome, op.key).items()}
                            for op in outcome.ops},
        "collector_modes": list(getattr(outcome, "collector_modes", ("on",))),
        "timing_modes": list(getattr(outcome, "timing_modes", ("repeated",))),
        "fresh_operations": list(getattr(outcome, "fresh_ops", ())),
        "figure_keys": list(modes_of(outcome)),
        "geomeans_corpus_by_figure": {
            mode: {op.key: {k: v[0] for k, v in corpus_geomeans(outcome, op.key, mode).items()}
                   for op in outcome.ops} for mode in modes_of(outcome)},
        "goals": goals(outcome),
        "memory": {"document": outcome.memory_document, "figures": outcome.memory},
        "notes": outcome.notes,
    }
    with open(path, "w") as f:
        json.dump(data, f, indent=1, ensure_ascii=False)
        f.write("\n")
