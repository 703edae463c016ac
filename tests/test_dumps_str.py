"""dumps_str: the ASCII skeleton returned as it is when no string was deferred, otherwise
the deferred strings spliced in (escaped where needed) into a str of the widest kind they
need, with sort_keys or indent after laying out the skeleton; lone surrogates kept in plain
dumps_str, UnicodeEncodeError in every bytes output and with sort_keys or indent."""
import json
import random
import sys

import pytest

import quelm
from corpus import corpus_files

ASCII = "plain ascii"
LATIN1 = "caf\xe9 \xff"
BMP = "\u20ac uro \u0100"
ASTRAL = "smile \U0001f600"

# The sorted and indented walks splice into their skeleton too (indented: into the laid-out
# skeleton, each deferred string found again by a marker byte that no other text holds raw).
LAYOUTS = [{}, {"sort_keys": True}, {"indent": 2}, {"indent": 0, "sort_keys": True}]
LAYOUT_IDS = ["compact", "sorted", "indent2", "indent0-sorted"]


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus(path):
    doc = json.loads(path.read_bytes())
    assert quelm.dumps_str(doc) == quelm.dumps(doc).decode()


# Equality of str objects also compares their storage kinds, so these catch a result built
# in a kind wider than its widest character.
MIXES = [
    [ASCII],
    [LATIN1],
    [BMP],
    [ASTRAL],
    [ASCII, LATIN1],
    [LATIN1, BMP],
    [BMP, LATIN1, ASCII],
    [ASTRAL, LATIN1, BMP],
    [LATIN1, LATIN1, ASTRAL],
    ["\x80"], ["\uffff"], ["\U0010ffff"],
]


@pytest.mark.parametrize("texts", MIXES, ids=lambda t: "+".join(str(max(map(ord, s))) for s in t))
@pytest.mark.parametrize("shape", ["list", "keys", "nested", "top"])
@pytest.mark.parametrize("options", LAYOUTS, ids=LAYOUT_IDS)
def test_kinds_mixed(texts, shape, options):
    if shape == "list":
        doc = [1, *texts, None]
    elif shape == "keys":
        doc = {t: i for i, t in enumerate(texts)}
    elif shape == "nested":
        doc = {"a": [{t: [t, 1.5]} for t in texts], texts[-1]: texts[0]}
    else:
        doc = texts[0]
    want = quelm.dumps(doc, **options).decode()
    got = quelm.dumps_str(doc, **options)
    assert got == want
    assert max(map(ord, got)) == max(map(ord, want))


def test_ascii_document_is_the_skeleton():
    doc = {"a": [1, "two", 3.0, None], "b": "x" * 5000}
    assert quelm.dumps_str(doc) == json.dumps(doc, separators=(",", ":"))


ESCAPED = [
    "\xe9\n\"",
    "\u20ac\x00\x1f\\",
    "\U0001f600\t\r\b\f",
    "\xe9" * 600 + '"',                   # long, same kind as the result: copy-and-check
    '"' + "\u0100" * 300,                 # escape in the first block
    "\u0100" * 299 + '"',                 # escape in the overlapping last block
    "\u0100" * 256 + '"' + "\u0100" * 64,  # escape after the first whole block
    "\U0001f600" * 128 + "\n",            # 512 bytes exactly, 4-byte kind
    "\U0001f600" * 200 + "\\" + "x" * 7,
    "\xe9" * 5000 + "\x01" * 5000,        # escapes outgrow the first capacity
]


@pytest.mark.parametrize("text", ESCAPED, ids=lambda t: f"len{len(t)}-max{max(map(ord, t)):x}")
@pytest.mark.parametrize("companion", ["", "\U0001f600", "\u0101"])
def test_escapes_in_deferred_strings(text, companion):
    # The companion string widens the result beyond the text's own kind (or not).
    doc = [companion, text, {text: companion}]
    want = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
    assert quelm.dumps_str(doc) == want


@pytest.mark.parametrize("filler", ["\xe9", "\u0439", "\U0001f600"])
@pytest.mark.parametrize("companion", ["", "\u0101", "\U0001f600"])
def test_escapes_at_every_offset_of_short_deferred_strings(filler, companion):
    # Escapes before, inside and after each run of 16 units, alone and in clusters, in
    # strings too short for the copy-and-check path, widened to every result kind.
    for length in (15, 16, 17, 31, 32, 33, 48, 70):
        for at in range(length):
            for esc in ("\n", '"', "\x01", "\\\x1f"):
                text = filler * at + esc + filler * (length - at)
                doc = [companion, text, {text: 1}, text + esc + text]
                want = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
                assert quelm.dumps_str(doc) == want


@pytest.mark.parametrize("pad", [0, 1, 7, 15, 16, 17, 63, 64, 127, 128, 129, 1000])
@pytest.mark.parametrize("options", LAYOUTS, ids=LAYOUT_IDS)
def test_splice_positions(pad, options):
    # Spaces and line feeds inside strings, next to deferred ones, beside the layout's own.
    doc = ["a" * pad, "\u20ac" * (pad % 5 + 1), "b" * (pad // 2), "\xe9", " \n " * (pad % 4),
           "\x01", "\x01\xe9\x01", {"\x01": "\x01\u20ac"},
           {"k" * pad: "\U0001f600" * (pad % 3 + 1), " \xe9 ": [[], {}, [" ", "\xe9\n"]]},
           "z" * pad, [], "\xff", {}]
    assert quelm.dumps_str(doc, **options) == quelm.dumps(doc, **options).decode()


def random_text(rng):
    alphabet = rng.choice(["abc\"\\\n", "abc\xe9\xff\x01", "ab\u20ac\uffff\"", "a\U0001f600\\"])
    return "".join(rng.choice(alphabet) for _ in range(rng.choice([0, 1, 3, 20, 200, 700])))


@pytest.mark.parametrize("seed", range(30))
@pytest.mark.parametrize("options", LAYOUTS, ids=LAYOUT_IDS)
def test_random_documents(seed, options):
    rng = random.Random(seed)
    doc = {random_text(rng): [random_text(rng) for _ in range(rng.randrange(8))]
           for _ in range(rng.randrange(1, 8))}
    assert quelm.dumps_str(doc, **options) == quelm.dumps(doc, **options).decode()


class S(str):
    pass


@pytest.mark.parametrize("doc", [
    ["\ud800"], ["x\udc80y" * 3], {"\udfff": "\ud83d\ude00"}, ["\u0100" * 300 + "\udc80"],
    [S("\ud800\xe9")],
])
def test_lone_surrogates_kept_in_plain_dumps_str(doc):
    assert quelm.dumps_str(doc) == json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps(doc)
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps_bytes(doc)
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps_str(doc, indent=2)
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps_str(doc, sort_keys=True)


@pytest.mark.parametrize("options", LAYOUTS[1:], ids=LAYOUT_IDS[1:])
def test_lone_surrogate_fails_where_the_bytes_walk_fails(options):
    # With sort_keys or indent the walk stops at the str, as the bytes walk does: no later
    # value is written, no later default called.
    seen = []

    def default(o):
        seen.append(o)
        return "\xe9"

    marker = object()
    doc = ["\u20ac", {"k": "a\ud800"}, marker]
    for dumps in (quelm.dumps, quelm.dumps_str):
        with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
            dumps(doc, default=default, **options)
        with pytest.raises(UnicodeEncodeError):
            dumps(doc, **options)
    assert seen == []
    assert quelm.dumps_str(doc, default=default) == '["\u20ac",{"k":"a\ud800"},"\xe9"]'


def test_str_subclass_values_and_keys_are_spliced():
    doc = {S("k\u20ac"): S("v\xe9\n"), "x": [S("\U0001f600")]}
    assert quelm.dumps_str(doc) == '{"k\u20ac":"v\xe9\\n","x":["\U0001f600"]}'


def test_guarded_mode_and_restart():
    class Thing:
        pass

    doc = ["\u20ac" * 3, {"\xe9": Thing()}, "\U0001f600"]
    want = '["\u20ac\u20ac\u20ac",{"\xe9":"t\u0101"},"\U0001f600"]'
    assert quelm.dumps_str(doc, default=lambda o: "t\u0101") == want
    # Without a default the restart is not needed; the first failure is final.
    with pytest.raises(quelm.JSONEncodeError, match="Type is not JSON serializable"):
        quelm.dumps_str(doc)


def test_no_references_left():
    text = "held \u20ac"
    key = "key \xe9"
    before = sys.getrefcount(text), sys.getrefcount(key)
    for _ in range(50):
        assert quelm.dumps_str([text, {key: text}]) == f'["{text}",{{"{key}":"{text}"}}]'
        with pytest.raises(quelm.JSONEncodeError):
            quelm.dumps_str([text, {key: text}, {1}])
        with pytest.raises(ZeroDivisionError):
            quelm.dumps_str([text, {key: {1}}], default=lambda o: 1 / 0)
    assert (sys.getrefcount(text), sys.getrefcount(key)) == before
