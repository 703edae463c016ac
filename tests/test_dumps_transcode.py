"""Non-ASCII strs without a cached UTF-8, written by the vector transcoder (256 code points
and more) or converted (shorter): every length from 0 to 300 and every length around the 16-,
32- and 64-unit steps up to 1,100, for each str kind, with and without escapes, against
json.dumps. Each str is built fresh (join or chr), so that no cached UTF-8 hides the path."""
import json
import random
import sys

import pytest

import quelm

# Filler units of each kind: (name, units to cycle through). The first unit sets the kind.
KINDS = [
    ("latin1", ["\xe9", "a", "b", "\xff", " ", "\x80", "z", "\xc0"]),
    ("latin1-ascii-runs", ["\xe9"] + ["w"] * 40),
    ("ucs2", ["\u0436", "a", "\u4e2d", "\u07ff", "\u0800", "\uffff", " ", "\u00e9"]),
    ("ucs2-cjk", ["\u4e2d", "\u6587", "\ud7ff", "\ue000"]),
    ("ucs2-ascii-runs", ["\u0100"] + ["q"] * 70),
    ("ucs4", ["\U0001f600", "a", "\u4e2d", "\U0010ffff", "\u0436", "\xe9", " ", "\U00010000"]),
    ("ucs4-bmp", ["\U0001f389"] + ["\u4e2d", "\u0436", "x"] * 20),
]
ESCAPES = ['"', "\\", "\n", "\x00", "\x1f", "\t"]

STEP_LENGTHS = sorted({n + d for n in range(16, 1100, 16) for d in (-1, 0, 1)})
LENGTHS = sorted(set(range(0, 301)) | set(STEP_LENGTHS))


def fresh(units, n):
    return "".join([units[i % len(units)] for i in range(n)])


def expected(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


@pytest.mark.parametrize("kind, units", KINDS, ids=[k for k, _ in KINDS])
def test_every_length_with_and_without_escapes(kind, units):
    for n in LENGTHS:
        plain = fresh(units, n)
        assert quelm.dumps(fresh(units, n)) == expected(plain), n
        if n == 0:
            continue
        # An escape at the start, at the end, and on both sides of a step boundary.
        for k, at in enumerate(sorted({0, n - 1, n // 2, min(n - 1, 15), min(n - 1, 16),
                                       min(n - 1, 63), min(n - 1, 64)})):
            esc = ESCAPES[(n + k) % len(ESCAPES)]
            text = plain[:at] + esc + plain[at + 1:]
            assert quelm.dumps("".join([plain[:at], esc, plain[at + 1:]])) == expected(text), (n, at)


@pytest.mark.parametrize("kind, units", KINDS, ids=[k for k, _ in KINDS])
@pytest.mark.parametrize("n", [255, 256, 2000, 65535, 65536, 65537, 140000])
@pytest.mark.parametrize("options", [{}, {"sort_keys": True}, {"indent": 2}])
def test_long_strs_in_containers(kind, units, n, options):
    text = fresh(units, n) + '"'
    doc = {"b": [fresh(units, n) + '"', 1], fresh(units, n) + '"': "x"}
    separators = (",", ": ") if "indent" in options else (",", ":")
    want = json.dumps({"b": [text, 1], text: "x"}, ensure_ascii=False, separators=separators,
                      **options).encode()
    assert quelm.dumps(doc, **options) == want


def test_random_texts():
    rng = random.Random(20)
    pool = [u for _, units in KINDS for u in units] + ESCAPES
    for _ in range(300):
        n = rng.randrange(0, 1200)
        units = [rng.choice(pool) for _ in range(n)]
        text = "".join(units)
        assert quelm.dumps(["".join(units)]) == expected([text])


@pytest.mark.parametrize("base", ["\u0436", "\U0001f600"], ids=["ucs2", "ucs4"])
@pytest.mark.parametrize("surrogate", ["\ud800", "\udbff", "\udc00", "\udfff"])
def test_lone_surrogates_raise_the_interpreters_error(base, surrogate):
    for n in (1, 255, 256, 257, 300, 1000):
        for at in sorted({0, n // 2, n - 1, min(n - 1, 16), min(n - 1, 271)}):
            units = [base if i % 3 == 0 else "k" for i in range(n)]
            units[at] = surrogate
            text = "".join(units)
            with pytest.raises(UnicodeEncodeError) as want:
                text.encode("utf-8")
            with pytest.raises(UnicodeEncodeError) as got:
                quelm.dumps(["x", "".join(units)])
            assert str(got.value) == str(want.value), (n, at)


@pytest.mark.parametrize("kind, units", KINDS, ids=[k for k, _ in KINDS])
def test_long_strs_are_not_grown(kind, units):
    text = fresh(units, 3000)
    size = sys.getsizeof(text)
    quelm.dumps([text, {text: text}])
    quelm.dumps(text, indent=2)
    assert sys.getsizeof(text) == size


@pytest.mark.parametrize("kind, units", KINDS, ids=[k for k, _ in KINDS])
@pytest.mark.parametrize("options", [{"indent": 2}, {"sort_keys": True}])
def test_dumps_str_with_layout_options(kind, units, options):
    # These build bytes output first, so the transcoder writes the text, and surrogates fail.
    text = fresh(units, 700) + "\n"
    separators = (",", ": ") if "indent" in options else (",", ":")
    want = json.dumps({"k": [text]}, ensure_ascii=False, separators=separators, **options)
    assert quelm.dumps_str({"k": [fresh(units, 700) + "\n"]}, **options) == want
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps_str({"k": [fresh(units, 700) + "\udc80"]}, **options)
