"""The calls of the allocation-failure sweep, run in a child interpreter (a fault there can
abort the process): each call is repeated with its n-th allocation failing, n = 0, 1, 2, ...
until the calls run through untouched, and each outcome must be a MemoryError (or, for
loads, the decode error of an allocation failure) or the right result, followed by a right call with
memory back."""
import dataclasses
import datetime as dt
import enum
import gc
import json
import sys
import uuid

import _testcapi

import quelm


class Color(enum.Enum):
    RED = "red"
    PAIR = (1, 2)


@dataclasses.dataclass
class Point:
    x: int
    y: object


DOC = {
    "ascii": "plain text",
    "wide": "caf\u00e9 \u20ac \U0001f600",
    "escapes": "q\"b\\n\n\t\x01",
    "ints": [0, -1, 2**63, -(2**64) - 1, 10**40],
    "floats": [1.5, -0.0, 1e300, 5e-324],
    "consts": [True, False, None],
    "nested": [{"k": [{"k": []}]}, [[[]]], {}],
    "long key " + "x" * 70: 1,
}

NATIVE = [
    dt.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=dt.timezone(dt.timedelta(hours=2))),
    dt.datetime(2024, 1, 2), dt.date(2020, 2, 29), dt.time(23, 59, 59, 999999),
    uuid.UUID(int=0x1234567890ABCDEF1234567890ABCDEF), Color.RED, Color.PAIR,
    Point(1, [Point(2, None)]), {1, 2},
]



class Offset(dt.tzinfo):  # Python code: the guarded walk
    def utcoffset(self, d):
        return dt.timedelta(hours=-3, minutes=-30)


GUARDED = {"at": [dt.datetime(2024, 5, 6, 7, 8, 9, tzinfo=Offset()), Point(1, {"k": [2]})],
           "z": Color.PAIR}

TEXT = json.dumps(DOC, ensure_ascii=False)

# Outputs that grow the buffer several times and then shrink it, or copy a small result
# out of a buffer sized by the large results before it.
LARGE = ["abc" * 20] * 1500
LARGE_WIDE = ["\u20ac" * 20] * 1500


def small_after_large(fn):
    fn(LARGE_WIDE)
    fn(LARGE_WIDE)
    return fn(DOC)

CALLS = {
    "loads_bytes": (quelm.loads, (TEXT.encode(),), {}),
    "loads_str": (quelm.loads, (TEXT,), {}),
    "loads_keys": (quelm.loads, (json.dumps([{"id": i, "n\u00e9": [i]} for i in range(40)]),),
                   {}),
    "loads_escapes_and_big_ints": (quelm.loads, ('["\\u00e9\\ud83d\\ude00\\n%s", %s, -%s, 1e-400]'
                                                 % ("\u20ac" * 40, "9" * 600, "8" * 30),), {}),
    "loads_buffers": (lambda *docs: [quelm.loads(d) for d in docs],
                      (bytearray(TEXT.encode()), memoryview(TEXT.encode())), {}),
    "loads_long_str": (quelm.loads, (json.dumps(["\U0001f600" + "\u00e9" * 5000]),), {}),
    "loads_invalid": (quelm.loads, (b'[1, "abc", {"k": tru}]',), {}),
    "loads_invalid_utf8": (quelm.loads, (b'["ok", "\xc3("]',), {}),
    "loads_lenient": (quelm.loads, (b"\xef\xbb\xbf[NaN, -Infinity, 1e999, 2]",),
                      {"lenient": True}),
    "loads_lenient_fallback": (quelm.loads, ('["\ud800", 1]',), {"lenient": True}),
    # Fails natively while parsing; the memoryview is copied to bytes for json.loads.
    "loads_lenient_fallback_memoryview": (quelm.loads, (memoryview('["\u20ac", 1]'.encode("utf-16")),),
                                          {"lenient": True}),
    "loads_tiny": (lambda *docs: [quelm.loads(d) for d in docs],
                   ("[]", b"{}", "7", b"null", b"[]", "{}"), {}),
    "dumps": (quelm.dumps, (DOC,), {}),
    "dumps_tiny": (lambda *values: [quelm.dumps(v) for v in values],
                   (1, [], {}, True, None, -(2**60 - 1)), {}),
    "dumps_tiny_after_large": (lambda: [quelm.dumps(LARGE), quelm.dumps(LARGE), quelm.dumps(1)],
                               (), {}),
    "dumps_str": (quelm.dumps_str, (DOC,), {}),
    "dumps_sort_keys": (quelm.dumps, (DOC,), {"sort_keys": True}),
    "dumps_indent": (quelm.dumps, (DOC,), {"indent": 2}),
    "dumps_str_sorted_indent": (quelm.dumps_str, (DOC,), {"indent": 1, "sort_keys": True}),
    "dumps_non_str_keys": (quelm.dumps, ({1: "a", 2.5: "b", None: "c", "s": [DOC]},),
                           {"non_str_keys": True, "sort_keys": True}),
    "dumps_native": (quelm.dumps, (NATIVE,), {"default": sorted}),
    "dumps_native_keys": (quelm.dumps, ({n: 0 for n in NATIVE[:7]},), {"non_str_keys": True}),
    "dumps_kinds": (quelm.dumps_str, ([10**400, "\U0001f600" * 3000, "\u00e9" * 5000,
                                       "x" * 5000, [0.1 * i for i in range(200)]],), {}),
    "dumps_invalid": (quelm.dumps, ([DOC, object()],), {}),
    "dumps_guarded": (quelm.dumps, (GUARDED,), {"sort_keys": True, "default": repr}),
    "dumps_str_guarded": (quelm.dumps_str, (GUARDED,), {"indent": 2}),
    "dumps_large": (quelm.dumps, (LARGE,), {}),
    "dumps_str_large": (quelm.dumps_str, (LARGE_WIDE,), {}),
    "dumps_small_after_large": (small_after_large, (quelm.dumps,), {}),
    "dumps_str_small_after_large": (small_after_large, (quelm.dumps_str,), {}),
}


def attempt(fn, args, kwargs, box):
    # Allocates nothing itself: the result or exception goes into a list made beforehand.
    try:
        box[0] = fn(*args, **kwargs)
    except BaseException as e:  # judged by the caller
        box[1] = e


def outcome(fn, args, kwargs, failing=None):
    box = [None, None]
    if failing is None:
        attempt(fn, args, kwargs, box)
    else:
        gc.collect()  # empties the free lists, so that objects come from the allocator
        _testcapi.set_nomemory(*failing)
        try:
            attempt(fn, args, kwargs, box)
        finally:
            _testcapi.remove_mem_hooks()
    value, error = box
    if error is not None:
        return "error", (type(error), str(error))
    return "result", (type(value), repr(value))  # repr: nan compares to itself


def is_memory_error(kind, value):
    if kind != "error":
        return False
    exc_type, message = value
    if issubclass(exc_type, MemoryError):
        return True
    # loads records an allocation failure as a decode error at the failing place
    return exc_type is quelm.JSONDecodeError and message.startswith(
        ("out of memory", "failed to insert into dict"))


def sweep(name, mode, limit=100000, clean_run=100):
    """mode "one": only the n-th allocation fails; "from": every allocation from the n-th on."""
    fn, args, kwargs = CALLS[name]
    expected = outcome(fn, args, kwargs)
    failed = clean = 0
    for n in range(limit):
        got = outcome(fn, args, kwargs, (n, n + 1) if mode == "one" else (n, 0))
        assert gc.isenabled(), (name, n)
        if is_memory_error(*got) and not is_memory_error(*expected):
            failed += 1
            clean = 0
        else:
            assert got == expected, (name, mode, n, got, expected)
            clean += 1
            if clean == clean_run:  # past the last allocation of the call
                return n - clean_run, failed
        again = outcome(fn, args, kwargs)
        assert again == expected, (name, mode, n, again, expected)
    raise AssertionError(f"{name}: still failing after {limit} allocations")


if __name__ == "__main__":
    for call_name in sys.argv[2:]:
        print(call_name, *sweep(call_name, sys.argv[1]))
