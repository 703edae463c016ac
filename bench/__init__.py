"""Benchmark of quelm against the JSON libraries users would pick instead.

Run from the project root after `pip install .[bench]`:

    python -m bench                 # full table
    python -m bench --quick         # rough figures
    python -m bench --smoke         # one call per figure, checks that the bench works (CI)

(bench/README.md gives the measured running times.)

Timing, warm-up, loop calibration and statistics come from pyperf; this package only decides
what is timed, checks that every library's result is right, and writes the report.
"""
