"""Peak memory of one `loads` call per library, each in a fresh interpreter.

Two figures: the growth of the resident set (peak RSS during the call minus RSS before it,
which counts every allocation, the library's own buffers included) and the peak that
tracemalloc sees (only memory taken through Python's allocators, so mostly the result objects).
Both include the result, which is alive when the peak is read. The first call in a fresh
process is measured, so buffers a library keeps for later calls count too.

Run as a script by the bench: `python bench/memory.py LIBRARY FILE` prints one JSON line.
"""
from __future__ import annotations

import json
import os
import subprocess
import sys

_STATUS = "/proc/self/status"


def _status_kib(field: str) -> int:
    with open(_STATUS) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise OSError(f"{field} not in {_STATUS}")


def _reset_peak() -> bool:
    # Writing 5 to clear_refs resets VmHWM to the current RSS (Linux 4.0 and later).
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def measure_here(library: str, path: str) -> dict:
    from bench.documents import Document
    from bench.libraries import load_library
    import gc
    import resource
    import tracemalloc

    lib = load_library(library)
    if not lib.available:
        return {"error": lib.error}
    with open(path, "rb") as f:
        data = f.read()
    # Only the bytes: a parsed copy made here would leave freed arenas for the call to reuse.
    doc = Document(os.path.basename(path), "corpus", data, "", None)
    call = lib.ops["loads_bytes"](doc)
    gc.collect()

    figures = {}
    if os.path.exists(_STATUS) and _reset_peak():
        before = _status_kib("VmRSS")
        result = call()
        figures["rss_growth"] = (_status_kib("VmHWM") - before) * 1024
    else:  # ru_maxrss is the peak of the whole process: only growth past the old peak shows
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        result = call()
        figures["rss_growth"] = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    del result
    gc.collect()

    tracemalloc.start()
    result = call()
    figures["tracemalloc_peak"] = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    del result
    return figures


def measure(library: str, path: str, timeout: float = 300) -> dict:
    """Runs measure_here in a fresh interpreter; returns its figures or {"error": ...}."""
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), library, path],
                          capture_output=True, text=True, timeout=timeout)
    if proc.returncode != 0:
        tail = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        return {"error": f"exit code {proc.returncode}: {tail}"}
    try:
        return json.loads(proc.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"error": f"unreadable output: {proc.stdout[:200]!r}"}


if __name__ == "__main__":
    _here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]
    sys.path.insert(0, os.path.dirname(_here))
    try:
        figures = measure_here(sys.argv[1], sys.argv[2])
    except Exception as exc:  # reported as the library's figure, the bench goes on
        figures = {"error": f"{type(exc).__name__}: {exc}"}
    print(json.dumps(figures))
