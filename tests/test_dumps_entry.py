"""The dumps entry: the one-argument call, the same result through the argument parser,
dumps_bytes as dumps, dumps_str as the decoded bytes, and the result objects themselves."""
import ctypes
import json
import sys

import pytest

import quelm
from memory_peak import peak_allocation

DOC = {"a": [1, 2.5, "x", None, True], "é": {"k": ()}}
TEXT = '{"a":[1,2.5,"x",null,true],"é":{"k":[]}}'
BYTES_HEADER = sys.getsizeof(b"") - 1  # where a bytes object's characters start


@pytest.mark.parametrize("call", [
    lambda: quelm.dumps(DOC),
    lambda: quelm.dumps(DOC, indent=None),
    lambda: quelm.dumps(DOC, sort_keys=False),
    lambda: quelm.dumps(DOC, default=None, passthrough=0, non_str_keys=False),
    lambda: quelm.dumps_bytes(DOC),
    lambda: quelm.dumps_bytes(DOC, indent=None),
])
def test_same_bytes_on_every_route(call):
    result = call()
    assert type(result) is bytes
    assert result == TEXT.encode()


def test_dumps_str():
    assert quelm.dumps_str(DOC) == TEXT
    assert quelm.dumps_str(DOC, indent=None) == TEXT
    assert type(quelm.dumps_str("x")) is str


def test_dumps_bytes_argument_errors_name_dumps():
    with pytest.raises(TypeError) as a:
        quelm.dumps(DOC, bogus=1)
    with pytest.raises(TypeError) as b:
        quelm.dumps_bytes(DOC, bogus=1)
    assert str(a.value) == str(b.value)
    assert "dumps()" in str(b.value)


@pytest.mark.parametrize("size", [1, 127, 128, 129, 5000, 70000, 300000])
def test_results_are_exact_and_independent(size):
    # Buffers are sized from earlier results: alternate sizes and check each result whole.
    for n in (size, 3, size, 100000, size):
        doc = "z" * n
        result = quelm.dumps(doc)
        assert len(result) == n + 2
        want = b'"' + doc.encode() + b'"'
        assert result == want
        # A bytes object as the interpreter makes one: its hash not cached yet (or cached
        # right) and a NUL after its last byte.
        assert hash(result) == hash(want)
        assert ctypes.string_at(id(result) + BYTES_HEADER + len(result), 1) == b"\0"


def test_results_survive_later_calls():
    kept = [quelm.dumps(list(range(i))) for i in range(0, 3000, 7)]
    assert kept == [("[" + ",".join(map(str, range(i))) + "]").encode()
                    for i in range(0, 3000, 7)]


def test_failed_calls_release_their_output():
    doc = ["x" * 100000, object()]

    def fail_many():
        for _ in range(20):
            try:
                quelm.dumps(doc)
            except quelm.JSONEncodeError:
                pass
        return sys.getrefcount(doc[1])

    first = fail_many()
    assert fail_many() == first
    assert quelm.dumps(["ok"]) == b'["ok"]'


class IntSub(int):
    pass


TINY = [0, 1, -1, 9, 10, 9999, 10000, 2**30 - 1, 2**30, -(2**60 - 1), 2**60, 2**62, -(2**62),
        True, False, None, [], {}, IntSub(5), type("L", (list,), {})(), [[]], {"a": {}}, [{}]]


@pytest.mark.parametrize("value", TINY, ids=repr)
@pytest.mark.parametrize("before", ["", "x" * 20000], ids=["small-history", "large-history"])
def test_tiny_values_on_every_route(value, before):
    # Top-level values of a few bytes, after small results and after large ones (whose
    # history makes the first buffer large).
    want = json.dumps(value, separators=(",", ":")).encode()
    for _ in range(3):
        quelm.dumps(before)
        got = quelm.dumps(value)
        assert (type(got), got) == (bytes, want)
        assert quelm.dumps(value, indent=None) == want
        assert quelm.dumps_str(value) == want.decode()
        assert hash(got) == hash(want)
        assert ctypes.string_at(id(got) + BYTES_HEADER + len(got), 1) == b"\0"
        # Sorting and laying out leave a tiny value's text as it is; a default that would
        # change it is not called.
        for options in ({"sort_keys": True}, {"indent": 2}, {"indent": 0, "sort_keys": True},
                        {"sort_keys": True, "default": repr, "passthrough": 15}):
            laid_out = json.dumps(value, indent=options.get("indent"), sort_keys=True,
                                  separators=None if "indent" in options else (",", ":"))
            assert quelm.dumps(value, **options) == laid_out.encode(), options
            assert quelm.dumps_str(value, **options) == laid_out, options


@pytest.mark.parametrize("value", [1, True, [], {}], ids=repr)
def test_tiny_result_buffer_sized_from_the_history(value):
    # After two results of 20,000 bytes the first buffer holds about 21,000 bytes, a tiny
    # result included (it is then shrunk); after small results it is the 128-byte minimum.
    for _ in range(2):
        quelm.dumps("x" * 20000)
    assert peak_allocation(lambda: quelm.dumps(value)) > 20000
    for _ in range(70):
        quelm.dumps(value)
    assert peak_allocation(lambda: quelm.dumps(value)) < 1000
