"""Timing through pyperf: the Runner, its settings per mode, and one timed callable.

pyperf does the loop, the warm-up, the calibration of loops per value and the statistics. It
runs in-process (its --in-process mode): one process holds every library, which keeps a full
table within minutes and puts every library under the same interpreter state (hash seed, heap);
each benchmark still gets its calibration run and several independent runs of values.

Every figure is taken in two collector modes: "on", pyperf's default, where the garbage
collector runs as in a user's program and its passes over the new objects count in the time;
and "off", the collector disabled for the whole benchmark (as timeit runs), which shows the
library's own work.

And two timing modes: "repeated", every call of a benchmark on one value (the library's own
copy, so what it keeps inside the value's strs from its first call helps only itself), and
"fresh", every call on a value built for it outside the timed region, which no library has
written before (as a program writes what it has just read or built).
"""
from __future__ import annotations

import contextlib
import gc
import io
import statistics
import sys

import pyperf

# processes = independent runs per benchmark (in-process), values per run, seconds per value.
FULL = {"processes": 2, "values": 4, "warmups": 1, "min_time": 0.04, "loops": 0}
QUICK = {"processes": 1, "values": 3, "warmups": 1, "min_time": 0.01, "loops": 0}
# A fixed single loop, no calibration and no warm-up: one call per benchmark.
SMOKE = {"processes": 1, "values": 1, "warmups": 0, "min_time": 0.001, "loops": 1}

_OPTION_STRINGS = {
    "processes": ("-p", "--processes"),
    "values": ("-n", "--values"),
    "warmups": ("-w", "--warmups"),
    "min_time": ("--min-time",),
    "loops": ("-l", "--loops"),
}


def _collect_metadata_once() -> None:
    """pyperf collects the machine's metadata after every benchmark (reading /proc, starting a
    process): about 10 ms, spent thousands of times in a run, for figures the bench does not
    report. One collection serves the run (pyperf's -o file then carries the first one)."""
    try:
        import pyperf._worker as worker
        task = worker.WorkerProcessTask
        collect = task.collect_metadata
    except (ImportError, AttributeError):  # another layout of pyperf: leave it as it is
        return
    if getattr(collect, "once", False):
        return
    taken = []

    def collect_metadata(self):
        if not taken:
            taken.append(collect(self))
        return dict(taken[0])
    collect_metadata.once = True
    task.collect_metadata = collect_metadata


def make_runner() -> pyperf.Runner:
    _collect_metadata_once()
    return pyperf.Runner(processes=FULL["processes"], values=FULL["values"],
                         warmups=FULL["warmups"], min_time=FULL["min_time"])


# pyperf 2.11 (Python 3.11 and later) runs benchmarks in-process; older releases only spawn a
# worker process per benchmark, which would take hours for the full table.
def _has_in_process(runner: pyperf.Runner) -> bool:
    return hasattr(runner.args, "in_process")


def _given(argv: list[str], names: tuple) -> bool:
    return any(a == n or a.startswith(n + "=") or (len(n) == 2 and a.startswith(n) and a != n)
               for a in argv for n in names)


def apply_mode(args, argv: list[str], mode: dict) -> None:
    """Mode settings, except where the command line set a pyperf option itself."""
    for name, value in mode.items():
        if not _given(argv, _OPTION_STRINGS[name]):
            setattr(args, name, value)
    args.in_process = True


def use_in_process(runner: pyperf.Runner) -> None:
    if not _has_in_process(runner):
        raise SystemExit(f"bench: pyperf {pyperf.__version__} has no in-process mode; "
                         "the benchmark needs pyperf 2.11 or later (Python 3.11 or later)")


def settings_of(args) -> dict:
    return {name: getattr(args, name) for name in _OPTION_STRINGS}


COLLECTOR_MODES = ("on", "off")


@contextlib.contextmanager
def collector(mode: str):
    """The collector switched as the mode says for the block, then back as it was."""
    was_enabled = gc.isenabled()
    if mode == "off":
        gc.disable()
    else:
        gc.enable()
    try:
        yield
    finally:
        if was_enabled:
            gc.enable()
        else:
            gc.disable()


TIMING_MODES = ("repeated", "fresh")
# The writing operations timed fresh unless --fresh-ops says otherwise: those whose goals name
# fresh values (each fresh figure takes several times its timed seconds to build the values).
FRESH_OPERATIONS = ("dumps", "dumps_indent")


def figure_key(timing_mode: str, mode: str) -> str:
    """The key of a figure: "on" and "off" for repeated calls, "fresh on" and "fresh off"."""
    return mode if timing_mode == "repeated" else f"{timing_mode} {mode}"


def split_key(key: str) -> tuple:
    """(timing mode, collector mode) of a figure key."""
    timing_mode, _, mode = key.rpartition(" ")
    return timing_mode or "repeated", mode


def benchmark_name(name: str, mode: str) -> str:
    # pyperf refuses two benchmarks of the same name in one runner.
    return name if mode == "on" else f"{name} | collector off"


# The fresh values alive at once: about this many bytes of JSON text, at most this many values.
FRESH_BATCH_BYTES = 8 << 20
FRESH_BATCH_VALUES = 1 << 16


def fresh_batch(size: int) -> int:
    return max(1, min(FRESH_BATCH_VALUES, FRESH_BATCH_BYTES // max(1, size)))


def fresh_timer(loop, make, batch: int):
    """pyperf's time function for `count` calls, each on a value of its own: the values of a
    batch are built, then only the calls on them are timed."""
    def timed(count):
        total = 0.0
        while count > 0:
            values = [make() for _ in range(min(count, batch))]
            count -= len(values)
            total += loop(values)
            del values  # freed outside the timed calls
        return total
    return timed


def time_fresh(runner: pyperf.Runner, name: str, loop, make, batch: int, mode: str = "on",
               loops: int = 0) -> pyperf.Benchmark:
    """One pyperf benchmark of `loop` (Shape.loop) on values from `make`, one new value per
    call (fresh_timer)."""
    timed = fresh_timer(loop, make, batch)
    with pyperf_run(runner, mode, loops):
        return runner.bench_time_func(benchmark_name(f"{name} | fresh", mode), timed)


def time_call(runner: pyperf.Runner, name: str, call, mode: str = "on",
              loops: int = 0) -> pyperf.Benchmark:
    """One pyperf benchmark of `call`; with `loops`, that many loops per value instead of a
    calibration (the later rounds of a figure reuse its first round's)."""
    with pyperf_run(runner, mode, loops):
        return runner.bench_func(benchmark_name(name, mode), call)


@contextlib.contextmanager
def pyperf_run(runner: pyperf.Runner, mode: str, loops: int):
    """The frame of one pyperf benchmark: collector `mode`, and `loops` loops per value
    instead of a calibration when given."""
    # Every benchmark starts from the same collector state, whatever the previous one left.
    gc.collect()
    # pyperf reports on stdout, which carries the table: its lines go to stderr with -v and
    # are dropped otherwise (the bench prints its own progress line).
    sink = sys.stderr if runner.args.verbose else io.StringIO()
    calibrated = runner.args.loops
    if loops:
        runner.args.loops = loops
    try:
        with contextlib.redirect_stdout(sink), collector(mode):
            yield
    finally:
        runner.args.loops = calibrated


def round_name(name: str, index: int) -> str:
    # pyperf refuses a name twice, and each round is a benchmark of its own.
    return name if index == 0 else f"{name} | round {index + 1}"


class PooledBenchmark:
    """The values of one figure's rounds taken as one figure: the statistics the report uses,
    over every value of every round."""

    def __init__(self, rounds: list) -> None:
        self.rounds = list(rounds)

    def get_values(self) -> tuple:
        return tuple(v for b in self.rounds for v in b.get_values())

    def median(self) -> float:
        return statistics.median(self.get_values())

    def mean(self) -> float:
        return statistics.fmean(self.get_values())

    def stdev(self) -> float:
        return statistics.stdev(self.get_values())

    def get_loops(self) -> int:
        return self.rounds[0].get_loops()
