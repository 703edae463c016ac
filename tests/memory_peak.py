"""The peak of memory traced by tracemalloc while one callable runs, above what was traced
before it (for the tests that bound a call's allocations), and the same for a thread's first
call, whose output buffer the thread's size history has not sized yet."""
import threading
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


def first_call_peak(fn):
    """(peak, result) of fn() run in a new thread: its first call, with an empty size history
    (tracemalloc traces every thread)."""
    box = []
    worker = threading.Thread(target=lambda: box.append(peak_allocation(lambda: box.append(fn()))))
    worker.start()
    worker.join()
    result, peak = box
    return peak, result
