"""Small documents, where every token lies within a vector's reach of the end of the input:
numbers of each kind as the last value at each value site, keys of each length in inputs
too short for a 16-byte read, and errors at every position of a few tiny objects; each must
give what the same document gives with room after it (result, or message and position),
from str and from bytes."""
import json
import struct
import sys

import pytest

import quelm

EOD = "unexpected end of data"

# One of each kind of number, and each way a short int stops being short.
NUMBERS = ["0", "-0", "7", "-9", "10", "255", "256", "257", "-5", "-6", "1073741823",
           "1073741824", "-1073741824", "123456789012345678", "-123456789012345678",
           "1234567890123456789", "-9223372036854775808", "9223372036854775808",
           "18446744073709551616", "123456789012345678901234567890",
           "1.5", "-0.0", "0.1234567890123456789", "12e3", "5E-2", "1e309",
           "01", "-01", "00", "1.", "1e", "1e+", "-", "-x", "1x", "0x1", "2.5.1"]

SITES = [("{}", ""), ("[{}]", ""), ('{{"k":{}}}', ""), ('{{"a":true,"key":{}}}', ""),
         ("[1,{}]", ""), ('{{"k":[{}]}}', "")]


def _outcome(data):
    try:
        v = quelm.loads(data)
        return ("ok", _shape(v), sys.getsizeof(v))
    except quelm.JSONDecodeError as e:
        return ("error", e.msg, e.pos)


def _shape(v):
    if type(v) is float:
        return (float, struct.pack("<d", v))
    if type(v) is list:
        return (list, tuple(_shape(x) for x in v))
    if type(v) is dict:
        return (dict, tuple((k, _shape(x)) for k, x in v.items()))
    return (type(v), v)


def _same_with_room(doc, kind):
    # The document with whitespace after it takes the paths that read in place; the message
    # at the very end of the input is "unexpected end of data" there only.
    data = doc if kind == "str" else doc.encode()
    got = _outcome(data)
    room = _outcome(data + (" " if kind == "str" else b" ") * 64)
    if got[0] == "error" and got[2] == len(doc) and room[0] == "error":
        # The message there, or the end of data again after the whitespace.
        assert (room[2] == len(doc) and got[1] in (EOD, room[1])) or room == (
            "error", got[1], len(doc) + 64)
    else:
        assert got == room
    return got


@pytest.mark.parametrize("kind", ["str", "bytes"])
@pytest.mark.parametrize("site", [s for s, _ in SITES])
@pytest.mark.parametrize("number", NUMBERS)
def test_last_number_near_the_end(number, site, kind):
    doc = site.format(number)
    got = _same_with_room(doc, kind)
    try:
        want = json.loads(doc)
    except json.JSONDecodeError:
        assert got[0] == "error"
    else:
        if "e309" in number:  # infinity is refused outside lenient mode
            assert got[:2] == ("error", "number is infinity when parsed as double")
        else:
            assert got[:2] == ("ok", _shape(want))


def test_small_ints_near_the_end_are_the_interpreters_objects():
    for text in ["-5", "0", "1", "256"]:
        for doc in ['{"a":%s}' % text, "[%s]" % text, "[1,%s]" % text]:
            v = quelm.loads(doc)
            got = v["a"] if type(v) is dict else v[-1]
            assert got is int(text)
    for text in ["257", "-6", "1073741823", "-1073741824", "1073741824"]:
        got = quelm.loads('{"a":%s}' % text)["a"]
        assert type(got) is int and got == int(text)
        assert sys.getsizeof(got) == sys.getsizeof(int(text))
        assert sys.getrefcount(got) == sys.getrefcount(int(text) + 0)


KEYS = ["", "a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg", "abcdefgh", "abcdefghi",
        "bbcdefgh", "abcdefgz", "a\u00e9", "\u00e9", "\u20ac", "xy", "yx", "\\n", "a\\u0041"]


@pytest.mark.parametrize("kind", ["str", "bytes"])
@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_keys_of_tiny_inputs(key, kind):
    # Inputs under 16 bytes: the key is gathered without a 16-byte read; read twice (the
    # second time from the key cache), next to keys that differ in one byte or in length.
    for doc in ['{"%s":1}' % key, '{"%s":0,"b":2}' % key, '[{"%s":1}]' % key]:
        want = json.loads(doc)
        for _ in range(2):
            got = _same_with_room(doc, kind)
            assert got[:2] == ("ok", _shape(want))
    a = quelm.loads('{"%s":1}' % key)
    b = quelm.loads('[{"%s":2}]' % key)
    assert list(a)[0] == list(b[0])[0] == json.loads('"%s"' % key)
    if "\\" not in key and key:
        # A key read again right after is the cached str, whichever tiny document it is in.
        assert list(a)[0] is list(quelm.loads('{"%s":3}' % key))[0] is list(b[0])[0]


def test_tiny_keys_that_share_a_prefix_are_told_apart():
    keys = ["k", "kk", "kkk", "kkkk", "kkkkk", "kkkkkk", "kkkkkkk", "kkkkkkkk", "kkkkkkkkk"]
    for _ in range(3):
        for k in keys:
            assert quelm.loads('{"%s":1}' % k) == {k: 1}
            assert quelm.loads(('{"%s":1}' % k).encode()) == {k: 1}


TINY_OBJECTS = ['{"a":1}', '{"ab":12}', '{"a":-1}', '{"a":"b"}', '{"a":[]}', '[1,2]', '[-1]',
                '{"a":1,"b":2}', '[{"a":1}]', '{"a":1.5}', '{"a":true}', '{"a":null}']


@pytest.mark.parametrize("kind", ["str", "bytes"])
@pytest.mark.parametrize("doc", TINY_OBJECTS)
def test_errors_at_each_position_of_a_tiny_document(doc, kind):
    # Every cut of the document, and every byte replaced by one that fits nowhere.
    assert _same_with_room(doc, kind)[0] == "ok"
    for cut in range(1, len(doc)):
        assert _same_with_room(doc[:cut], kind)[0] == "error"
    for i in range(len(doc)):
        for bad in "x}]:,":
            changed = doc[:i] + bad + doc[i + 1:]
            got = _same_with_room(changed, kind)
            try:
                json.loads(changed)
            except json.JSONDecodeError:
                assert got[0] == "error"
