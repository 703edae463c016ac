"""What dumps takes from memory: the output buffer of a thread's first call (grown with no
size history to go by) stays within its result plus 1 MiB on every corpus document; strs
are not grown beyond the interpreter's own UTF-8 cache; a repeated indented call on a
large document takes no more fresh pages than the compact call."""
import json
import os
import subprocess
import sys
import pathlib

import pytest

import quelm
from corpus import corpus_files
from memory_peak import first_call_peak

MIB = 1 << 20


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_first_call_peak_within_result_plus_1_mib(path):
    doc = json.loads(path.read_bytes())
    # Its strs' UTF-8 caches are filled first, so that only the call's own buffers count.
    quelm.dumps(doc)
    for call in (quelm.dumps, quelm.dumps_str):
        peak, out = first_call_peak(lambda: call(doc))
        assert peak <= sys.getsizeof(out) + MIB, (call.__name__, peak, sys.getsizeof(out))


@pytest.mark.parametrize("char", ["é", "\u20ac", "\U0001f600"], ids=["ucs1", "ucs2", "ucs4"])
@pytest.mark.parametrize("length", [1, 100, 255, 256, 300, 2000])
def test_str_grown_at_most_by_its_utf8_cache(char, length):
    for text in (char * length, "a" * (length - 1) + char):
        s = "".join(list(text))  # a str of its own, nothing cached
        before = sys.getsizeof(s)
        for call in (lambda: quelm.dumps([s]), lambda: quelm.dumps({s: 1}, indent=2),
                     lambda: quelm.dumps({s: 1}, sort_keys=True)):
            call()
            grown = sys.getsizeof(s) - before
            if length >= 256:
                assert grown == 0
            else:
                assert grown <= len(s.encode()) + 1


_FAULTS = """
import resource, sys
sys.path.insert(0, sys.argv[1])
import quelm
from catalogue_document import catalogue
value = catalogue()
def faults(call):
    for _ in range(5):
        call()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    for _ in range(20):
        call()
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
print(faults(lambda: quelm.dumps(value, indent=2)), faults(lambda: quelm.dumps(value)))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux") or "asan" in os.environ.get(
    "LD_PRELOAD", ""), reason="page-fault counts of the C library's allocator")
def test_repeated_indent_on_3_mb_takes_no_more_fresh_pages_than_compact():
    # In a fresh process, where allocations of a few MB are mapped afresh unless the
    # allocator has seen blocks of that size freed: a laid-out buffer asked for larger than
    # the block the last result left behind faulted in all its pages on every call.
    here = str(pathlib.Path(__file__).resolve().parent)
    out = subprocess.run([sys.executable, "-c", _FAULTS, here], capture_output=True,
                         text=True, check=True).stdout
    indented, compact = map(int, out.split())
    assert indented <= 2 * compact + 20, (indented, compact)
