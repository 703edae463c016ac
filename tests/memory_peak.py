"""The peak of memory traced by tracemalloc while one callable runs, above what was traced
before it (for the tests that bound a call's allocations)."""
import tracemalloc


def peak_allocation(fn):
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        base = tracemalloc.get_traced_memory()[0]
        fn()
        return tracemalloc.get_traced_memory()[1] - base
    finally:
        tracemalloc.stop()
