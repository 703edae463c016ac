"""The bench's command line and its course: check every result, time, measure memory, report.

Every library's result is checked once per document and operation before anything is timed;
an operation that quelm has not built yet (NotImplementedError) or a library that cannot be
imported is skipped with a line saying so, so the bench runs at every stage of the project.
"""
from __future__ import annotations

import argparse
import dataclasses
import gc
import sys
import time
from pathlib import Path
from typing import Optional

from bench import checks, documents, libraries, report, timing
from bench.libraries import OPERATIONS, OPERATION_BY_KEY, SUBJECT


@dataclasses.dataclass
class Cell:
    """One library on one document for one operation."""
    verdict: checks.Verdict
    call: object = None  # timed repeated, on the library's own copy of the value
    median: Optional[float] = None  # repeated, collector on
    benchmark: object = None  # pyperf.Benchmark, repeated, collector on
    # figure key ("on", "off", "fresh on", "fresh off": timing.figure_key) -> median, Benchmark
    medians: dict = dataclasses.field(default_factory=dict)
    benchmarks: dict = dataclasses.field(default_factory=dict)
    shape: object = None  # libraries.Shape, for the fresh timing


@dataclasses.dataclass
class Outcome:
    settings: dict
    mode: str
    docs: list
    libs: list
    ops: list
    cells: dict  # (document name, operation key, library name) -> Cell
    notes: list
    memory: dict  # library name -> figures
    memory_document: str
    seconds: float
    args: object = None
    collector_modes: tuple = timing.COLLECTOR_MODES
    timing_modes: tuple = timing.TIMING_MODES
    fresh_ops: tuple = timing.FRESH_OPERATIONS
    figure_keys: tuple = ()  # the figures taken, in the order of the report


def _csv(known: list[str], what: str):
    def parse(text: str) -> list[str]:
        names = [n.strip() for n in text.split(",") if n.strip()]
        unknown = [n for n in names if n not in known]
        if unknown:
            raise argparse.ArgumentTypeError(
                f"unknown {what}: {', '.join(unknown)} (known: {', '.join(known)})")
        return names
    return parse


def _add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.description = ("Benchmark quelm against json, orjson, msgspec, ujson, rapidjson and "
                          "simplejson. Writes a Markdown report on stdout; progress on stderr. "
                          "Timing options (-p, -n, -w, -l, --min-time, --rigorous, ...) are "
                          "pyperf's.")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="extra JSON documents to time besides the corpus")
    parser.add_argument("--corpus", type=Path, default=documents.DEFAULT_CORPUS,
                        help="folder of the corpus documents (default: %(default)s)")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--quick", action="store_true",
                      help="rough figures (pyperf's --fast does the same)")
    mode.add_argument("--smoke", action="store_true",
                      help="one call per figure, to check that the bench works (CI)")
    parser.add_argument("--json", metavar="FILE", type=Path, help="write the raw figures to FILE")
    parser.add_argument("--plot", metavar="FILE.png", type=Path,
                        help="draw the ratios as a grouped bar chart (needs matplotlib)")
    parser.add_argument("--libs", type=_csv(libraries.LIBRARY_NAMES, "library"),
                        default=libraries.LIBRARY_NAMES,
                        help="comma-separated libraries (default: all)")
    parser.add_argument("--ops", type=_csv([op.key for op in OPERATIONS], "operation"),
                        default=[op.key for op in OPERATIONS],
                        help="comma-separated operations (default: all)")
    parser.add_argument("--docs", type=lambda s: [n.strip() for n in s.split(",") if n.strip()],
                        help="comma-separated document names to keep (default: all)")
    parser.add_argument("--no-memory", action="store_true",
                        help="skip the peak memory measurement of loads")
    parser.add_argument("--collector", choices=("both",) + timing.COLLECTOR_MODES,
                        default="both",
                        help="time with the garbage collector on (as programs run), off (as "
                             "timeit runs) or both (default: %(default)s)")
    parser.add_argument("--timing", choices=("both",) + timing.TIMING_MODES, default="both",
                        help="repeated calls on one value, a fresh value for every call, or "
                             "both (default: %(default)s)")
    writing = [op.key for op in OPERATIONS if op.family == "dumps"]
    parser.add_argument("--fresh-ops", type=_csv(writing, "writing operation"),
                        default=list(timing.FRESH_OPERATIONS),
                        help="comma-separated writing operations timed fresh (default: "
                             "%(default)s; any of " + ", ".join(writing) + ")")


def _progress(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def _check_all(docs, libs, ops, notes) -> dict:
    cells = {}
    reported = set()
    failed = {}  # (status, library, operation title) -> [(document, detail)]
    not_built = {}  # library -> operation titles

    def note_once(key, text):
        if key not in reported:
            reported.add(key)
            notes.append(text)

    for doc in docs:
        refs = checks.References(doc)
        # Each library reads and writes its own copy of the document, made once: what a
        # library caches inside the strs it writes then helps that library alone.
        own = {}
        for op in ops:
            for lib in libs:
                if not lib.available:
                    continue
                factory = lib.ops.get(op.key)
                if factory is None:
                    note_once((lib.name, op.key), f"{lib.name}: no {op.title} option, not timed")
                    continue
                if lib.name not in own:
                    own[lib.name] = doc.own_copy()
                call = factory(own[lib.name])
                verdict = checks.check(op, call, refs)
                cells[(doc.name, op.key, lib.name)] = Cell(verdict, call, shape=factory)
                if verdict.status == "not built":
                    titles = not_built.setdefault(lib.name, [])
                    if op.title not in titles:
                        titles.append(op.title)
                elif verdict.status in ("error", "wrong"):
                    found = failed.setdefault((verdict.status, lib.name, op.title), [])
                    found.append((doc.name, verdict.detail))
    for lib_name, titles in not_built.items():
        notes.append(f"{lib_name}: {', '.join(titles)} not built yet (NotImplementedError), "
                     "not timed")
    for (status, lib_name, title), found in failed.items():
        first_doc, detail = found[0]
        names = ", ".join(name for name, _ in found)
        detail = detail if len(found) == 1 else f"first: {first_doc}: {detail}"
        if status == "error":
            notes.append(f"{lib_name}: {title} raises on {names} ({detail}); not timed there")
        else:
            notes.append(f"**{lib_name}: {title} gives a wrong result on {names}** ({detail}); "
                         "its time is shown but not counted")
    return cells


def _plan(modes, timings, fresh_ops, op) -> list:
    """The (timing mode, collector mode) pairs an operation is timed in, in the order taken."""
    return [(t, m) for m in modes for t in timings
            if t == "repeated" or (op.family == "dumps" and op.key in fresh_ops)]


def figure_keys(ops, modes, timings, fresh_ops) -> tuple:
    keys = [timing.figure_key(t, m) for t in timings for m in modes
            if any((t, m) in _plan(modes, timings, fresh_ops, op) for op in ops)]
    return tuple(keys)


def _time_all(runner, docs, libs, ops, cells, modes=timing.COLLECTOR_MODES,
              timings=("repeated",), fresh_ops=(), settle: float = 1.0) -> None:
    groups = [(doc, op) for doc in docs for op in ops]
    todo = []
    for index, (doc, op) in enumerate(groups):
        # The libraries take turns at going first, so that no library always meets the
        # process in the state the previous group left it in.
        shift = index % len(libs) if libs else 0
        for lib in libs[shift:] + libs[:shift]:
            cell = cells.get((doc.name, op.key, lib.name))
            if cell is not None and cell.verdict.status in ("ok", "wrong") \
                    and _plan(modes, timings, fresh_ops, op):
                todo.append((doc, op, lib, cell))
    _settle(todo, settle)
    # pyperf's runs of a figure are taken in rounds, one run of every figure per round, so
    # that each figure's values are spread over the whole bench: a burst of load on a shared
    # machine then falls on every library alike instead of on the few figures it meets.
    rounds = max(1, runner.args.processes)
    runner.args.processes = 1
    parts = {}  # (cell index, figure key) -> the rounds' benchmarks
    try:
        for round_index in range(rounds):
            for i, (doc, op, lib, cell) in enumerate(todo, 1):
                name = f"{doc.name} | {op.title} | {lib.name}"
                bench_name = timing.round_name(name, round_index)
                # Every mode of a figure back to back, so that they meet the machine in the
                # same state.
                for timing_mode, mode in _plan(modes, timings, fresh_ops, op):
                    key = timing.figure_key(timing_mode, mode)
                    taken = parts.setdefault((i, key), [])
                    # The fresh calls take the repeated figure's loops (a fresh call is no
                    # faster), which spares a calibration that would build values too.
                    model = taken
                    if not model and timing_mode == "fresh":
                        model = parts.get((i, mode))
                    loops = model[0].get_loops() if model else 0
                    if timing_mode == "repeated":
                        taken.append(timing.time_call(runner, bench_name, cell.call, mode, loops))
                    else:
                        taken.append(timing.time_fresh(
                            runner, bench_name, cell.shape.loop(), doc.copy_value,
                            timing.fresh_batch(doc.size), mode, loops))
                    benchmark = taken[0] if rounds == 1 else timing.PooledBenchmark(taken)
                    cell.benchmarks[key] = benchmark
                    cell.medians[key] = benchmark.median()
                cell.benchmark = cell.benchmarks.get("on")
                cell.median = cell.medians.get("on")
                figures = ", ".join(f"{key} {report.format_time(cell.medians[key])}"
                                    for key in cell.medians)
                where = f"round {round_index + 1}/{rounds}, " if rounds > 1 else ""
                _progress(f"[{where}{i}/{len(todo)}] {name}: {figures}")
    finally:
        runner.args.processes = rounds


def _settle(todo, seconds: float = 1.0) -> None:
    """A second of untimed calls on the largest document, so that the first benchmark does not
    meet a heap and allocator fresh from the checks."""
    if not todo:
        return
    largest = max(doc.size for doc, _, _, _ in todo)
    calls = [cell.call for doc, _, _, cell in todo if doc.size == largest]
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for call in calls:
            call()


def _measure_memory(docs, libs, cells, notes):
    from bench import memory
    # Measured in a fresh process that reads the document from its file.
    candidates = [d for d in docs if d.path is not None]
    if not candidates:
        return {}, ""
    doc = max(candidates, key=lambda d: d.size)
    figures = {}
    for lib in libs:
        cell = cells.get((doc.name, "loads_bytes", lib.name))
        if cell is None or cell.verdict.status not in ("ok", "wrong"):
            continue
        _progress(f"memory: {lib.name} loads {doc.name}")
        figures[lib.name] = memory.measure(lib.name, str(doc.path))
        if "error" in figures[lib.name]:
            notes.append(f"{lib.name}: memory of loads not measured ({figures[lib.name]['error']})")
    return figures, doc.name


def run(argv: Optional[list[str]] = None) -> Outcome:
    argv = list(sys.argv[1:] if argv is None else argv)
    runner = timing.make_runner()
    _add_arguments(runner.argparser)
    args = runner.parse_args(argv)
    if args.smoke:
        mode, settings = "smoke", timing.SMOKE
    elif args.quick or args.fast:
        mode, settings = "quick", timing.QUICK
    else:
        mode, settings = "full", {}
    timing.use_in_process(runner)  # before apply_mode, which sets args.in_process
    timing.apply_mode(args, argv, settings)
    if mode != "full":
        args.quiet = True
    started = time.monotonic()

    notes: list[str] = []
    libs = libraries.load_libraries(args.libs)
    for lib in libs:
        if not lib.available:
            notes.append(f"{lib.name}: skipped, cannot be imported ({lib.error})")
    if SUBJECT not in args.libs:
        notes.append(f"{SUBJECT} not selected: no ratios")
    docs = documents.load_documents(args.corpus, args.files, notes)
    if args.docs:
        docs = [d for d in docs if d.name in args.docs or Path(d.name).stem in args.docs]
    _progress(f"{mode} run; corpus folder {args.corpus}")
    for doc in docs:
        _progress(f"  {doc.kind:6} {doc.name} ({report.format_size(doc.size)})")
    ops = [OPERATION_BY_KEY[k] for k in args.ops]

    _progress(f"checking results: {len(docs)} documents, {len(ops)} operations, "
              f"{sum(lib.available for lib in libs)} libraries")
    cells = _check_all(docs, libs, ops, notes)
    # The documents' values live for the whole run; frozen, the collector's full passes do not
    # walk them inside some library's timed calls.
    gc.collect()
    gc.freeze()
    modes = timing.COLLECTOR_MODES if args.collector == "both" else (args.collector,)
    timings = timing.TIMING_MODES if args.timing == "both" else (args.timing,)
    fresh_ops = tuple(args.fresh_ops)
    _time_all(runner, docs, libs, ops, cells, modes, timings, fresh_ops,
              settle=0.0 if mode == "smoke" else 1.0)
    memory, memory_doc = ({}, "") if args.no_memory else _measure_memory(docs, libs, cells, notes)
    return Outcome(timing.settings_of(args), mode, docs, libs, ops, cells, notes, memory,
                   memory_doc, time.monotonic() - started, args, modes, timings, fresh_ops,
                   figure_keys(ops, modes, timings, fresh_ops))


def main(argv: Optional[list[str]] = None) -> int:
    try:
        outcome = run(argv)
    except documents.CorpusNotFound as exc:
        _progress(f"bench: {exc}")
        return 2
    sys.stdout.write(report.markdown(outcome))
    sys.stdout.flush()
    if outcome.args.json:
        outcome.args.json.parent.mkdir(parents=True, exist_ok=True)
        report.write_json(outcome, outcome.args.json)
        _progress(f"raw figures written to {outcome.args.json}")
    if outcome.args.plot:
        from bench import plot
        for path in plot.draw_all(outcome, outcome.args.plot):
            _progress(f"chart written to {path}")
    # A wrong or failing quelm result fails the run, so the CI smoke run catches it.
    bad = [k for k, c in outcome.cells.items()
           if k[2] == SUBJECT and c.verdict.status in ("wrong", "error")]
    return 1 if bad else 0
