"""What dumps takes from memory: the output buffer of a thread's first call (grown with no
size history to go by) stays within its result plus 1 MiB on every corpus document; strs
are not grown beyond the interpreter's own UTF-8 cache."""
import json
import sys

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
