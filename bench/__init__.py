"""Benchmark of quelm against the JSON libraries users would pick instead.

Run from the project root after `pip install .[bench]`:

    python -m bench                 # full table, a few minutes
    python -m bench --quick         # rough figures, about a minute
    python -m bench --smoke         # a few iterations, checks that the bench works (CI)

Timing, warm-up, loop calibration and statistics come from pyperf; this package only decides
what is timed, checks that every library's result is right, and writes the report.
"""
