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


class Wrapped:
    def __init__(self, text):
        self.text = text


# Every walk: sorted, indented, guarded (a default that returns a long str), with non-str
# keys, with passthrough types.
WALKS = [
    {},
    {"sort_keys": True},
    {"indent": 2},
    {"indent": 0, "sort_keys": True},
    {"default": lambda o: o.text},
    {"default": lambda o: o.text, "sort_keys": True, "indent": 1},
    {"non_str_keys": True},
    {"non_str_keys": True, "sort_keys": True, "indent": 2},
    {"passthrough": quelm.PASSTHROUGH_DATETIME | quelm.PASSTHROUGH_ENUM,
     "default": lambda o: o.text},
]
WALK_IDS = ["plain", "sort_keys", "indent", "indent0-sorted", "default", "default-sorted-indent",
            "non_str_keys", "non_str_keys-sorted-indent", "passthrough"]


@pytest.mark.parametrize("kind, units", KINDS, ids=[k for k, _ in KINDS])
@pytest.mark.parametrize("n", [255, 256, 257, 2000, 65537])
@pytest.mark.parametrize("options", WALKS, ids=WALK_IDS)
def test_long_strs_in_every_walk(kind, units, n, options):
    # Each walk writes long strs as the plain one does (same text, same bytes and str
    # results), and grows none of them: only the plain bytes walk converts the strs under
    # 256 code points (keeping the interpreter's UTF-8 cache), and the sorted one with non-str
    # keys, reordered by its written text; dumps_str's other walks none at all.
    text = fresh(units, n - 1) + '"'
    ref = {"b": [text, 1], text: "x"}
    strs = [fresh(units, n - 1) + '"' for _ in range(3)]
    doc = {"b": [strs[0], 1], strs[1]: "x"}
    if "default" in options:
        doc["w"] = Wrapped(strs[2])
        ref["w"] = text
    if "non_str_keys" in options:
        doc[7] = strs[2]
        ref["7"] = text
    indent = options.get("indent")
    separators = (",", ": ") if indent is not None else (",", ":")
    want = json.dumps(ref, ensure_ascii=False, separators=separators, indent=indent,
                      sort_keys=options.get("sort_keys", False))
    sizes = [sys.getsizeof(s) for s in strs]
    assert quelm.dumps_str(doc, **options) == want
    if n >= 256 or not ("non_str_keys" in options and "sort_keys" in options):
        assert [sys.getsizeof(s) for s in strs] == sizes
    assert quelm.dumps(doc, **options) == want.encode()
    if n >= 256:
        assert [sys.getsizeof(s) for s in strs] == sizes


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
    # In every bytes output, and in dumps_str with sort_keys or indent.
    calls = [(quelm.dumps, {}), (quelm.dumps, {"sort_keys": True}), (quelm.dumps, {"indent": 2}),
             (quelm.dumps_str, {"sort_keys": True}), (quelm.dumps_str, {"indent": 2}),
             (quelm.dumps_str, {"indent": 0, "default": str})]
    for n in (1, 255, 256, 257, 300, 1000):
        for at in sorted({0, n // 2, n - 1, min(n - 1, 16), min(n - 1, 271)}):
            units = [base if i % 3 == 0 else "k" for i in range(n)]
            units[at] = surrogate
            text = "".join(units)
            with pytest.raises(UnicodeEncodeError) as want:
                text.encode("utf-8")
            for dumps, options in calls:
                with pytest.raises(UnicodeEncodeError) as got:
                    dumps(["x", {"k": "".join(units)}], **options)
                assert str(got.value) == str(want.value), (n, at, dumps, options)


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
