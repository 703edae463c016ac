"""The escaping rule as dumps applies it: which characters are escaped and how, at every
length and escape position the vector kernels treat differently, in every string position,
and long runs written in 64 KiB chunks."""
import json
import threading

import pytest

import quelm


def expected(doc):
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode()


@pytest.mark.parametrize("code", range(0x80))
def test_every_ascii_character(code):
    ch = chr(code)
    assert quelm.dumps(ch) == expected(ch)
    assert quelm.dumps({ch: [ch]}) == expected({ch: [ch]})


@pytest.mark.parametrize("text,written", [
    ("", b'""'), ("/", b'"/"'), ("\x7f", b'"\x7f"'), ("\xe9", b'"\xc3\xa9"'),
    ("\t", b'"\\t"'), ("\x0b", b'"\\u000b"'), ("\x1f", b'"\\u001f"'), ("\x00", b'"\\u0000"'),
    ('"', b'"\\""'), ("\\", b'"\\\\"'),
])
def test_escape_texts(text, written):
    assert quelm.dumps(text) == written


LENGTHS = [0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 127, 128, 129]


def positions(n):
    return sorted({p for p in (0, n - 1, 15, 16, 31, 32, 47, 48, n - 16, n - 17) if 0 <= p < n})


@pytest.mark.parametrize("n", LENGTHS)
def test_escape_at_block_edges_in_every_string_position(n):
    docs = []
    for p in positions(n):
        for esc in ('"', "\\", "\n", "\x01"):
            s = "".join("abcdefghijklmnopqrstuvwxyz"[i % 26] for i in range(n))
            s = s[:p] + esc + s[p + 1:]
            docs.append(s)
    # top level, list items, dict keys and values, a str kept in dumps_str's skeleton
    for s in docs:
        assert quelm.dumps(s) == expected(s)
        assert quelm.dumps_str(s) == expected(s).decode()
    assert quelm.dumps(docs) == expected(docs)
    mapping = {s: s for s in docs}
    assert quelm.dumps(mapping) == expected(mapping)


def test_seventeen_bytes_with_one_escape_at_index_one():
    assert quelm.dumps("x\"" + "x" * 15) == b'"x\\"' + b"x" * 15 + b'"'


@pytest.mark.parametrize("text", [
    "a" * 65536, "a" * 65537, '"' * 65536, '"' * 65537, "\x00" * 70000,
    ("abc\n" * 100000), "\xe9" * 40000 + '"' * 40000,
], ids=lambda t: f"{len(t)}x{t[0]!r}")
def test_long_runs_in_chunks(text):
    assert quelm.dumps(text) == expected(text)
    assert quelm.dumps(["pad" * 1000, text, {text[:70000]: text}]) == \
        expected(["pad" * 1000, text, {text[:70000]: text}])


def test_long_run_after_a_large_output():
    # the second document starts with a buffer sized from the first: the chunks are then
    # cut to the room instead of growing the output
    big = ["x" * 100000]
    quelm.dumps(big)
    quelm.dumps(big)
    doc = ['"' * 65537]
    assert quelm.dumps(doc) == expected(doc)
    assert quelm.dumps(doc)[2:-2] == b'\\"' * 65537


def test_long_run_from_a_fresh_small_buffer():
    # a new thread starts with a 128-byte buffer: each chunk then grows the output
    doc = ['"' * 65537, "\n" * 70000]
    got = []
    t = threading.Thread(target=lambda: got.append(quelm.dumps(doc)))
    t.start()
    t.join()
    assert got == [expected(doc)]
