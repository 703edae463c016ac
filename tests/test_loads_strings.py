"""Strings and keys: every escape, surrogate pairs, the narrowest str kind, the non-ASCII
flag across the block unescaper, and key identity through the key cache."""
import ctypes
import json
import random
import sys

import pytest

import quelm


def storage(s):
    """(kind, ascii) of a compact str, read from its state field (PEP 393 layout: the
    bit field after refcount, type, length and hash)."""
    state = ctypes.c_uint32.from_address(id(s) + 4 * ctypes.sizeof(ctypes.c_ssize_t)).value
    return (state >> 2) & 7, (state >> 6) & 1


def same_layout(a, b):
    # Same text in the same storage kind (ASCII and Latin-1 told apart).
    return a == b and storage(a) == storage(b)


ESCAPES = [
    ('"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\/\b\f\n\r\t'),
    ('"\\u0000"', "\x00"),
    ('"\\u0041\\u007f"', "A\x7f"),
    ('"\\u00e9"', "\u00e9"),
    ('"\\u00E9\\u00ff"', "\u00e9\u00ff"),
    ('"\\u0100"', "\u0100"),
    ('"\\u07ff\\u0800\\uffff"', "\u07ff\u0800\uffff"),
    ('"\\ud83d\\ude00"', "\U0001f600"),
    ('"\\uDBFF\\uDFFF"', "\U0010ffff"),
    ('"a\\u00e9b\\ud800\\udc00c"', "a\u00e9b\U00010000c"),
    ('"é€😀"', "é€😀"),
    ('"\\n' + "é" * 40 + '"', "\n" + "é" * 40),
    ('"\\n' + "\u20ac" * 40 + '"', "\n" + "\u20ac" * 40),
    ('"' + "\\n" * 20 + "\U0001f600" * 20 + '"', "\n" * 20 + "\U0001f600" * 20),
    ('"' + "a" * 31 + "\\u00e9" + "b" * 60 + '"', "a" * 31 + "é" + "b" * 60),
    ('"' + "a" * 27 + "\\ud83d\\ude00" + "b" * 60 + '"', "a" * 27 + "\U0001f600" + "b" * 60),
    ('"' + "x" * 70 + "\\t" + "é" * 3 + "y" * 70 + '"', "x" * 70 + "\t" + "é" * 3 + "y" * 70),
]


@pytest.mark.parametrize("text,expected", ESCAPES)
@pytest.mark.parametrize("as_bytes", [False, True])
@pytest.mark.parametrize("tail", ["", " " * 100])
def test_escapes_and_kinds(text, expected, as_bytes, tail):
    data = text + tail
    got = quelm.loads(data.encode() if as_bytes else data)
    assert same_layout(got, expected), (got, expected)
    assert got == json.loads(data)


@pytest.mark.parametrize("n", [0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200])
@pytest.mark.parametrize("fill", ["a", "é", "\u20ac", "\U0001f600"])
def test_plain_string_lengths(n, fill):
    s = fill * n
    for data in ('"' + s + '"', ('"' + s + '"').encode(), '["' + s + '", 1]'):
        got = quelm.loads(data)
        got = got[0] if isinstance(got, list) else got
        assert same_layout(got, s)


def state_bits(s):
    # The state field without the interned bits (a literal may be interned, a result never).
    state = ctypes.c_uint32.from_address(id(s) + 4 * ctypes.sizeof(ctypes.c_ssize_t)).value
    return state & 0xFC


@pytest.mark.parametrize("n", [2, 7, 16, 17, 64, 65, 300])
def test_ascii_strs_are_those_the_interpreter_makes(n):
    text = "".join(chr(33 + (i * 7) % 90) for i in range(n)).replace('"', "x").replace("\\", "y")
    want = ("#" + text)[1:]  # a fresh str, not interned
    doc = '["' + text + '", {"k": "' + text + '"}]' + " " * 70
    for data in (doc, doc.encode()):
        got = quelm.loads(data)
        for v in (got[0], got[1]["k"]):
            assert v == want and type(v) is str and v.isascii()
            assert state_bits(v) == state_bits(want) and storage(v) == (1, 1)
            assert sys.getsizeof(v) == sys.getsizeof(want)
            # Not hashed yet, and NUL-terminated after its characters.
            hash_field = ctypes.c_ssize_t.from_address(id(v) + 3 * ctypes.sizeof(ctypes.c_ssize_t))
            assert hash_field.value == -1
            header = sys.getsizeof(v) - n - 1
            assert ctypes.string_at(id(v) + header, n + 1) == text.encode() + b"\0"
            assert hash(v) == hash(want)
        ref = json.loads(data)
        assert sys.getrefcount(got[0]) == sys.getrefcount(ref[0])  # owned by the list alone
    empty = str()  # the shared empty str
    assert quelm.loads('""') is empty and quelm.loads('["", 1]' + " " * 70)[0] is empty


@pytest.mark.parametrize("n", [40, 47, 48, 49, 63, 64, 80, 81, 95, 96, 97, 130])
def test_one_special_byte_at_every_block_position(n):
    # The scan takes 16-byte blocks: a non-ASCII character, an escape, a control byte or
    # invalid UTF-8 at any offset of any block (and of the bytewise tail) is found where it is.
    for k in range(n):
        plain = "a" * k + "é" + "b" * (n - k - 1)
        doc = '["%s", 1]' % plain
        assert quelm.loads(doc.encode()) == [plain, 1]
        escaped = "a" * k + "\\n" + "b" * (n - k - 1)
        assert quelm.loads('["%s"]' % escaped) == json.loads('["%s"]' % escaped)
        with pytest.raises(json.JSONDecodeError) as info:
            quelm.loads(('["' + "a" * k + "\t" + "b" * (n - k) + '"]').encode())
        assert (info.value.msg, info.value.pos) == ("unexpected control character in string",
                                                    2 + k)
        # invalid bytes in a string of an input that is not valid as a whole
        with pytest.raises(json.JSONDecodeError) as info:
            quelm.loads(b'["' + b"a" * k + b"\xff" + b"b" * (n - k) + b'"]')
        assert (info.value.msg, info.value.pos) == ("str is not valid UTF-8", 2)


def test_random_escaped_strings_match_json():
    rng = random.Random(7)
    alphabet = ["a", "Z", " ", "é", "\u20ac", "\U0001f600", "\n", "\t", '"', "\\", "/", "\x01",
                "\u2028"]
    for _ in range(400):
        s = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 120)))
        for ensure_ascii in (True, False):
            text = json.dumps([s, {s: s}], ensure_ascii=ensure_ascii)
            got = quelm.loads(text)
            assert got == json.loads(text)
            assert same_layout(got[0], json.loads(text)[0])
            assert quelm.loads(text.encode()) == got


def test_key_identity_within_and_across_calls():
    doc = json.dumps([{"id": i, "name": "n", "ключ": i} for i in range(20)], ensure_ascii=False)
    first = quelm.loads(doc)
    keys = [list(d) for d in first]
    for ks in keys[1:]:
        assert all(a is b for a, b in zip(ks, keys[0]))
    second = quelm.loads(doc.encode())
    assert all(a is b for a, b in zip(list(second[0]), keys[0]))


@pytest.mark.parametrize(
    "key,cached",
    [
        ("k" * 64, True),
        ("k" * 65, False),
        ("", True),
        ("é" * 32, True),
    ],
)
def test_key_cache_limits(key, cached):
    doc = json.dumps([{key: 1}, {key: 2}], ensure_ascii=False)
    a, b = (list(d)[0] for d in quelm.loads(doc))
    assert a == key
    assert (a is b) is cached


def test_escaped_key_never_cached():
    a, b = (list(d)[0] for d in quelm.loads('[{"\\u0061":1},{"\\u0061":2}]'))
    assert a == "a" and a is not b
    # and it does not replace a cached plain key
    c, d = (list(x)[0] for x in quelm.loads('[{"a":1},{"a":2}]'))
    assert c is d


@pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 15, 16, 17, 31, 40, 64])
@pytest.mark.parametrize("tail", [0, 1, 3, 14, 15, 16, 30, 70])
def test_key_near_end_of_input(n, tail):
    # Keys within 64 bytes of the end are read without passing the end of the input (shifted
    # from the last 16 bytes, or copied); they hit and miss like the same key elsewhere.
    key = "".join(chr(ord("a") + (i * 7 + n) % 26) for i in range(n))
    far = quelm.loads('[{"%s": 1}' % key + ", 0" * 40 + "]")
    for text in ('{"%s":%s1}' % (key, " " * tail), '[0,{"%s":%s1}]' % (key, " " * tail)):
        for data in (text, text.encode()):
            near = quelm.loads(data)
            near = near if isinstance(near, dict) else near[1]
            assert near == {key: 1}
            assert list(near)[0] is list(far[0])[0]


def test_colliding_keys_read_correctly():
    keys = [f"key{i:05d}" for i in range(5000)]  # many share slots and evict each other
    doc = json.dumps([{k: i} for i, k in enumerate(keys)])
    assert quelm.loads(doc) == [{k: i} for i, k in enumerate(keys)]
    assert quelm.loads(doc) == [{k: i} for i, k in enumerate(keys)]


def test_invalid_key_leaves_cache_valid():
    with pytest.raises(json.JSONDecodeError) as info:
        quelm.loads(b'[{"ok\xc3\xa9": 1}, {"\xc3(": 2}]')
    assert (info.value.msg, info.value.pos) == ("str is not valid UTF-8", 15)
    # Input invalid as a whole (the \xff outside strings): valid non-ASCII keys still cached.
    with pytest.raises(json.JSONDecodeError):
        quelm.loads(b'[{"ok\xc3\xa9": 1}, {"ok\xc3\xa9": 2}, \xff]')
    r = quelm.loads(b'[{"ok\xc3\xa9": 1}, {"ok\xc3\xa9": 2}, "\xc3\xa9"]')
    assert list(r[0])[0] is list(r[1])[0]


def _key(i: int, length: int) -> str:
    digits = "abcdefghijklmnopqrstuvwxyz0123456789"
    out = ""
    while i:
        i, r = divmod(i, 36)
        out += digits[r]
    return (out + "a" * length)[:length]


PAD = ", 0" * 30  # keeps the keys away from the end of the input


def _read_back(keys):
    """The key objects of keys read as the keys of one dict each, checked to read back as
    written."""
    if not keys:
        return []
    got = quelm.loads("[" + ",".join('{"%s":%d}' % (k, i) for i, k in enumerate(keys)) + PAD + "]")
    read = [list(d)[0] for d in got[:len(keys)]]
    assert read == keys
    return read


def _pairs_sharing_a_slot(keys):
    """The pairs of keys that share a cache slot, found from the module's behaviour: the keys
    read twice in a row, those that come back as new strs were evicted by another of them
    in between; then each pair of those is read as a, b, a, and the second a is a new str
    exactly when b took a's slot."""
    read = _read_back(keys + keys)
    evicted = [k for i, k in enumerate(keys) if read[i] is not read[len(keys) + i]]
    pairs = [(a, b) for i, a in enumerate(evicted) for b in evicted[i + 1:]]
    read = _read_back([k for a, b in pairs for k in (a, b, a)])
    return [pair for i, pair in enumerate(pairs) if read[3 * i] is not read[3 * i + 2]]


@pytest.mark.parametrize("length", [3, 7, 8, 12, 16, 17, 40])
def test_keys_of_one_slot_evict_each_other(length):
    keys = [_key(i, length) for i in range(300)]
    shared = _pairs_sharing_a_slot(keys)
    assert shared, "no two of these keys share a slot"
    a, b = shared[0]
    first, _, third = quelm.loads('[{"%s":1},{"%s":1},{"%s":1}%s]' % (a, b, a, PAD))[:3]
    assert list(first)[0] == list(third)[0] == a
    assert list(first)[0] is not list(third)[0]  # b took the slot in between
    # a key of another slot leaves it alone
    other = next(k for k in keys if k != a and (a, k) not in shared and (k, a) not in shared)
    first, _, third = quelm.loads('[{"%s":1},{"%s":1},{"%s":1}%s]' % (a, other, a, PAD))[:3]
    assert list(first)[0] is list(third)[0]


# Below 7 bytes keys equal but for their last byte never share a slot.
@pytest.mark.parametrize("length", range(7, 16))
def test_short_keys_differing_in_their_last_byte_are_told_apart(length):
    # Keys shorter than one 16-byte block, equal but for their last byte and in one slot:
    # only the comparison of that byte tells them apart.
    tails = [chr(c) for c in range(0x20, 0x7F) if chr(c) not in '"\\']
    for j in range(100):
        stem = _key(j, length - 1)
        shared = _pairs_sharing_a_slot([stem + t for t in tails])
        if shared:
            break
    assert shared, "no two keys of this length that differ in their last byte share a slot"
    a, b = shared[0]
    got = quelm.loads('[{"%s":1},{"%s":2},{"%s":3},{"%s":4}%s]' % (a, b, a, b, PAD))[:4]
    assert got == [{a: 1}, {b: 2}, {a: 3}, {b: 4}]


@pytest.mark.parametrize("length", range(17, 65))
def test_keys_equal_at_both_ends_are_told_apart(length):
    # Same length and same first and last 8 bytes: one slot, so only the comparison of
    # every byte in between tells the keys apart, in each 16-byte block.
    base = "".join(chr(ord("a") + i % 26) for i in range(length))
    for at in range(8, length - 8):
        other = base[:at] + "#" + base[at + 1:]
        first, second, third = quelm.loads(
            '[{"%s":1},{"%s":2},{"%s":3}%s]' % (base, other, base, PAD))[:3]
        assert (first, second, third) == ({base: 1}, {other: 2}, {base: 3})
        # other took the slot in between: the keys do share one
        assert list(first)[0] is not list(third)[0]
