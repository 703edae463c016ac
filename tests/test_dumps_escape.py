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


def test_escapes_beyond_the_room_of_a_fresh_buffer():
    # In a new thread's 128-byte buffer a run of 16 to 92 bytes fits without its escapes;
    # from some escape count on the output must grow before the string is written.
    docs = [["x" * n + q * k] for n in (16, 40, 60, 91) for k in (0, 1, 2, 5, 9, 10, 20)
            for q in ('"', "\n", "\x01")]
    docs += [{"k": "é" * 20 + '"' * k} for k in (0, 3, 8, 30)]
    got = []

    def run():
        for doc in docs:
            got.append(quelm.dumps(doc))
            # each call sizes from the last two: start again from a small result
            quelm.dumps(0)
            quelm.dumps(0)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    assert got == [expected(doc) for doc in docs]


# Non-ASCII strs of under 256 code points, one per UTF-8 width, with 0 to 12 escapes: the
# first dumps fills their cached UTF-8, the rest write it. Behind pads of every length in a
# new thread's 128-byte buffer, the room left for them runs from ample through just their
# text and escapes, short of their escapes (the copy gives up and the output grows) and
# short of their text.
_WIDE = ["\xe9", "\u20ac", "\U0001f600"]


@pytest.mark.parametrize("wide", _WIDE, ids=["2-byte", "3-byte", "4-byte"])
@pytest.mark.parametrize("escapes", [0, 1, 3, 12])
def test_cached_utf8_at_every_room_of_a_fresh_buffer(wide, escapes):
    texts = [wide * k + '"\n' * (escapes // 2) + "\x01" * (escapes % 2) + "z" * k
             for k in (1, 5, 10, 17)]
    for text in texts:
        quelm.dumps(text)
    docs = [["p" * pad, text, {"k": text}] for text in texts for pad in range(0, 120, 3)]
    got = []

    def run():
        for doc in docs:
            got.append((quelm.dumps(doc), quelm.dumps(doc, indent=2)))
            quelm.dumps(0)
            quelm.dumps(0)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    assert got == [(expected(doc), json.dumps(doc, ensure_ascii=False, indent=2).encode())
                   for doc in docs]
