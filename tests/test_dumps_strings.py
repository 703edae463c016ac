"""The str object writer: every kind of str (ASCII, Latin-1, UCS-2, UCS-4), compact or a
subclass instance, cached UTF-8 or converted, short or long, and surrogates."""
import json

import pytest

import quelm


class S(str):
    def __str__(self):
        return "overridden"

    def encode(self, *args):
        raise AssertionError("called")


def expected(text):
    return json.dumps(text, ensure_ascii=False).encode("utf-8")


TEXTS = [
    "",
    "plain",
    "x" * 16, "x" * 17, "q\"" * 8,
    "a" * 65536, "a" * 65537, "\"" * 65537,
    "\xe9" * 255, "\xe9" * 256, "\xff\x00\x1f" * 100,
    "\u20ac" * 10, "\u20ac" * 299 + "\n\"",
    "ab\u0100cd\u07ff\u0800efghijklmnop\uffff" * 30,
    "\U0001f600" * 300, ("abcdefgh\U0001f600\t" * 40),
    "\U0010ffff" + "z" * 300,
    "tail escape at every offset: " + "\u0101" * 256 + "\\",
]


@pytest.mark.parametrize("text", TEXTS, ids=lambda t: f"len{len(t)}-max{max(map(ord, t), default=0):x}")
@pytest.mark.parametrize("wrap", [lambda t: t, S, lambda t: [t, t], lambda t: {t: t}])
def test_text_written_as_utf8(text, wrap):
    doc = wrap(text)
    want = json.dumps(doc if not isinstance(doc, S) else str(text), ensure_ascii=False,
                      separators=(",", ":")).encode()
    assert quelm.dumps(doc) == want
    assert quelm.dumps_str(doc) == want.decode()


def test_units_at_every_alignment_next_to_non_ascii():
    for offset in range(17):
        for filler in ["\u0100", "\U00010000"]:
            text = filler * 256 + "a" * offset + "\n" + "b" * 9 + filler + "\""
            assert quelm.dumps(text) == expected(text)


def test_cached_utf8_is_used_and_written_the_same():
    text = "".join(["\xe9"] * 255)
    first = quelm.dumps(text)
    assert first == expected(text)
    assert quelm.dumps([text, text]) == b"[" + first + b"," + first + b"]"


def test_utf8_of_long_latin1_and_ucs4_strings():
    assert quelm.dumps("\xe9" * 256) == b'"' + b"\xc3\xa9" * 256 + b'"'
    assert quelm.dumps("\U0001f600" * 256) == b'"' + b"\xf0\x9f\x98\x80" * 256 + b'"'


@pytest.mark.parametrize("text", [
    "ab\udc80cd",
    "\u0101" * 299 + "\udc80",
    "\ud83d\ude00",
    "\U0001f600" * 300 + "\udfff",
])
def test_surrogates_fail_in_bytes_output(text):
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps(text)
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps({"k": [text]})
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps(S(text))


def test_subclass_written_from_its_characters():
    assert quelm.dumps([S("abc"), S("\u20ac" * 300)]) == (
        b'["abc","' + "\u20ac".encode() * 300 + b'"]')


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("text", ["ascii\n", "h\xe9llo", "\u20ac" * 300, "\U0001f600 x"])
def test_legacy_str_that_is_not_ready(text):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "unicode_legacy_string"):
        pytest.skip("no legacy str on this interpreter")
    legacy = testcapi.unicode_legacy_string(text)
    assert quelm.dumps([legacy, {legacy: 1}]) == (
        b"[" + expected(text) + b",{" + expected(text) + b":1}]")


def _in_fresh_thread(fn):
    # A new thread starts with the smallest output buffer, so long lists grow it while
    # their items are written.
    import threading
    box = []
    t = threading.Thread(target=lambda: box.append(fn()))
    t.start()
    t.join()
    return box[0]


_cached = "\xe9t\xe9 caf\xe9"
_cached.encode()  # no cache yet: quelm.dumps below fills it
RUN_ITEMS = [
    True, False, None, "", "a", "x" * 16, "y" * 17, "z" * 40, "q\"\\\n" * 4, "e\"" * 9,
    "\u20ac" * 3, _cached, "\U0001f600x", "a" * 70000, 7, 2.5, [], [True], {"k": None},
]


@pytest.mark.parametrize("length", [1, 2, 15, 16, 17, 130, 131, 132, 700])
@pytest.mark.parametrize("start", range(0, len(RUN_ITEMS), 3))
def test_lists_of_literals_and_strs_at_every_buffer_edge(length, start):
    quelm.dumps(_cached)
    items = [RUN_ITEMS[(start + k * 5) % len(RUN_ITEMS)] for k in range(length)]
    for doc in (items, [items[: len(items) // 2], items], {"v": items}):
        want = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
        assert _in_fresh_thread(lambda: quelm.dumps(doc)) == want.encode()
        assert _in_fresh_thread(lambda: quelm.dumps_str(doc)) == want
        assert _in_fresh_thread(lambda: quelm.dumps(doc, default=str)) == want.encode()
        assert _in_fresh_thread(lambda: quelm.dumps(doc, indent=1)) == json.dumps(
            doc, ensure_ascii=False, indent=1).encode()


def _with_escape(n, pos, esc):
    chars = [chr(ord("a") + k % 26) for k in range(n)]
    if pos is not None:
        chars[pos] = esc
    return "".join(chars)


# Lengths around the one- and two-vector copies, clean and with one escape at each edge of
# both vectors (the first, the last, and either side of the 16-byte seam and of the tail
# vector's start).
TWO_VECTOR_TEXTS = [
    _with_escape(n, pos, esc)
    for n in (14, 15, 16, 17, 18, 19, 24, 31, 32, 33, 34)
    for pos in sorted({None, 0, 15 % n, 16 % n, max(n - 16, 0), max(n - 17, 0), n - 1},
                      key=lambda p: -1 if p is None else p)
    for esc in (["\""] if pos is None else ["\"", "\\", "\n", "\x00", "\x1f"])
]


@pytest.mark.parametrize("text", TWO_VECTOR_TEXTS)
def test_strs_around_the_two_vector_copy(text):
    clean = "c" * len(text)
    non_ascii = "\xe9" * (len(text) // 2) + text[: len(text) % 2]
    quelm.dumps(non_ascii)  # its UTF-8 cached, 14 to 34 bytes
    for doc in ([text], [clean, text, clean], [text, "", True, text], {text: text, "k": text},
                {"k": [text, non_ascii, text]}, [non_ascii, text, non_ascii]):
        want = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
        assert quelm.dumps(doc) == want.encode()
        assert quelm.dumps_str(doc) == want
        assert _in_fresh_thread(lambda: quelm.dumps(doc)) == want.encode()
