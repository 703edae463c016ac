"""Decode errors of loads: message, character position and document, for the grammar,
the string reader and the conversion rules (end of data, empty input, byte order mark)."""
import json

import pytest

import quelm

EOD = "unexpected end of data"

# (input, message, pos); str inputs are also run as UTF-8 bytes.
GRAMMAR_CASES = [
    ("[1, 2", EOD, 5),
    ("[1", EOD, 2),
    ("[1 2]", "unexpected character, expected ',' or ']'", 3),
    ("[,1]", "unexpected character, expected a JSON value", 1),
    ("[1,]", "trailing comma is not allowed", 2),
    ("[1 , ]", "trailing comma is not allowed", 3),
    ('{"a":1,}', "trailing comma is not allowed", 6),
    ("[1,\n\t ]", "trailing comma is not allowed", 2),
    ("{1:2}", "unexpected character, expected a string key", 1),
    ('{"a":1,2}', "unexpected character, expected a string key", 7),
    ('{"a" 1}', "unexpected character, expected ':' after key", 5),
    ('{"a"', EOD, 4),
    ('{"a":1 "b":2}', "unexpected character, expected ',' or '}'", 7),
    ('{"a":1', EOD, 6),
    ("{", EOD, 1),
    ("tru", EOD, 3),
    ("nul", EOD, 3),
    ("fals", EOD, 4),
    ("trux", "invalid literal", 3),
    ("tRue", "invalid literal", 1),
    ("falze", "invalid literal", 3),
    ("truex", "unexpected content after document", 4),
    ("[truefalse]", "unexpected character, expected ',' or ']'", 5),
    ("[1] x", "unexpected content after document", 4),
    ("\x00", "unexpected character, expected a JSON value", 0),
    ("[\x00]", "unexpected character, expected a JSON value", 1),
    ("\f1", "unexpected character, expected a JSON value", 0),
    ("\v1", "unexpected character, expected a JSON value", 0),
    ("+1", "unexpected character, expected a JSON value", 0),
    (".5", "unexpected character, expected a JSON value", 0),
    ("NaN", "unexpected character, expected a JSON value", 0),
    ("-Infinity", "no digit after sign", 1),
    ("[", EOD, 1),
    ("[1,", EOD, 3),
    ("1.", EOD, 2),
    ("-", EOD, 1),
    ("1e", EOD, 2),
    # conversion rules
    ("   ", "input data is empty", 3),
    (" \t\r\n", "input data is empty", 4),
    ("", "input data is empty", 0),
    ("\ufeff1", "UTF-8 byte order mark (BOM) is not supported", 0),
    ('["é", x]', "unexpected character, expected a JSON value", 6),
    ('["€😀", x]', "unexpected character, expected a JSON value", 7),
]

# String errors; positions count from the opening quote at index 0.
STRING_CASES = [
    ('"\\ud800"', "no low surrogate in string", 1),
    ('"\\ud800', "no low surrogate in string", 1),
    ('"\\ud800\\u0041"', "invalid low surrogate in string", 7),
    ('"\\ud800\\ue000"', "invalid low surrogate in string", 7),  # above the low range
    ('"\\udbff\\uffff"', "invalid low surrogate in string", 7),
    ('"\\ud800\\u00"', "unexpected end of data in string", 12),
    ('"\\udc00"', "invalid high surrogate in string", 1),
    ('"\\x"', "invalid escaped sequence in string", 1),
    ('"\\u12G4"', "invalid escaped sequence in string", 5),
    ('"\\u12', "unexpected end of data in string", 5),
    ('"\\', "unexpected end of data in string", 2),
    ('"a\tb"', "unexpected control character in string", 2),
    ('"abc', "unexpected end of data in string", 4),
    ('"', "unexpected end of data in string", 1),
    ('"a\\nb\x01"', "unexpected control character in string", 5),
    ('{"k\x1f":1}', "unexpected control character in string", 3),
    ('{"k', "unexpected end of data in string", 3),
    ('{"\\q":1}', "invalid escaped sequence in string", 2),
]


def decode_error(data, **kwargs):
    with pytest.raises(json.JSONDecodeError) as info:
        quelm.loads(data, **kwargs)
    return info.value



@pytest.mark.parametrize("text,message,pos", GRAMMAR_CASES + STRING_CASES)
@pytest.mark.parametrize("as_bytes", [False, True])
def test_error_table(text, message, pos, as_bytes):
    data = text.encode() if as_bytes else text
    e = decode_error(data)
    assert (e.msg, e.pos) == (message, pos)
    assert e.doc == ("" if text == "" else text)
    assert str(e) == str(json.JSONDecodeError(message, e.doc, pos))


LONG_PREFIX = '["' + "p" * 100 + '", "' + "q\\n" * 40 + '", '


@pytest.mark.parametrize(
    "text,message,pos",
    [c for c in STRING_CASES if c[0].startswith('"') and "end of data" not in c[1]],
)
def test_string_errors_after_long_prefix(text, message, pos):
    # Same errors past the vector paths' thresholds: the block unescaper and the 16-byte scan.
    e = decode_error(LONG_PREFIX + text + " " * 80)
    assert (e.msg, e.pos) == (message, len(LONG_PREFIX) + pos)


@pytest.mark.parametrize("low", ["0041", "dbff", "e000", "ffff"])
@pytest.mark.parametrize("as_bytes", [False, True])
def test_unpaired_high_surrogate_in_the_block_unescaper(low, as_bytes):
    # 64 bytes and more after the pair's place: the block unescaper reads it, at every
    # offset of its 32-byte blocks, and must hand it to the exact path.
    for k in range(40):
        text = '["' + "a" * k + "\\n\\ud800\\u" + low + "b" * 80 + '"]'
        e = decode_error(text.encode() if as_bytes else text)
        assert (e.msg, e.pos) == ("invalid low surrogate in string", 2 + k + 2 + 6)


@pytest.mark.parametrize("escape_run", [1, 31, 32, 33, 100])
def test_invalid_escape_after_many_valid(escape_run):
    text = '"' + "\\n" * escape_run + "ab\\q" + "z" * 80 + '"'
    e = decode_error(text)
    assert (e.msg, e.pos) == ("invalid escaped sequence in string", 1 + 2 * escape_run + 2)


def test_invalid_bytes_doc_and_position():
    # Outside strings: the grammar's message; doc has U+FFFD, pos counts non-continuation bytes.
    data = b'["\xc3\xa9", \xff\xfe]'
    e = decode_error(data)
    assert e.msg == "unexpected character, expected a JSON value"
    assert e.doc == data.decode("utf-8", "replace")
    assert e.pos == 6
    data = b"[1, \xed\xa0\x80 ]"
    e = decode_error(data)
    assert e.doc == "[1, \ufffd\ufffd\ufffd ]"
    assert e.pos == 4


@pytest.mark.parametrize(
    "data,pos",
    [
        (b'"\xc3\x28"', 1),
        (b'["ok", "\xe2\x82"]', 8),
        (b'{"\xed\xa0\x80":1}', 2),
        (b'["\\n\xff"]', 2),
        (b'["' + b"\\n" * 40 + b"\xc3(" + b"x" * 80 + b'"]', 2),
    ],
)
def test_invalid_utf8_in_string(data, pos):
    e = decode_error(data)
    assert (e.msg, e.pos) == ("str is not valid UTF-8", pos)


def test_invalid_bytes_outside_string_are_grammar_errors():
    e = decode_error(b"\xc3\x28")
    assert (e.msg, e.pos) == ("unexpected character, expected a JSON value", 0)


def test_bom_rules():
    e = decode_error(b"\xef\xbb\xbf1")
    assert (e.msg, e.pos) == ("UTF-8 byte order mark (BOM) is not supported", 0)
    e = decode_error(b"\xef\xbb\xbf")
    assert (e.msg, e.pos) == ("UTF-8 byte order mark (BOM) is not supported", 0)
    # A BOM before an error: the error is recorded at the BOM itself.
    e = decode_error(b"\xef\xbb\xbf[1, x")
    assert (e.msg, e.pos) == ("UTF-8 byte order mark (BOM) is not supported", 0)
    # The BOM message only replaces an error recorded at 0, of an input that starts with one.
    e = decode_error("[1, x".encode())
    assert (e.msg, e.pos) == ("unexpected character, expected a JSON value", 4)
    e = decode_error(b"x\xef\xbb\xbf")
    assert (e.msg, e.pos) == ("unexpected character, expected a JSON value", 0)
    # Lenient: the BOM is skipped, and the error's document and position follow it.
    e = decode_error(b"\xef\xbb\xbf[1, x", lenient=True)
    assert (e.msg, e.pos, e.doc) == ("unexpected character, expected a JSON value", 4, "[1, x")


def test_surrogate_str_input():
    e = decode_error("\ud800")
    assert (e.msg, e.pos, e.doc) == ("str is not valid UTF-8: surrogates not allowed", 0, "")
    e = decode_error('["' + "é" * 5000 + '\udfff"]')  # long str: temporary UTF-8 path
    assert (e.msg, e.pos, e.doc) == ("str is not valid UTF-8: surrogates not allowed", 0, "")


def unwrap(value, levels, container):
    # The value inside `levels` one-member lists or {"a": ...} dicts, each checked on the way
    # (without recursion: == on 1024 levels would hit the interpreter's own limit).
    for _ in range(levels):
        if container is list:
            assert type(value) is list and len(value) == 1
            value = value[0]
        else:
            assert type(value) is dict and list(value) == ["a"]
            value = value["a"]
    return value


# The innermost value and the levels it opens itself: an empty container counts as one.
@pytest.mark.parametrize("inner,own", [("1", 0), ("[]", 1), ("{}", 1), ("[ ]", 1), ("{ }", 1)])
def test_depth_limit(inner, own):
    outer = 1024 - own
    assert unwrap(quelm.loads("[" * outer + inner + "]" * outer), outer, list) == json.loads(inner)
    deepest_dicts = '{"a":' * outer + inner + "}" * outer
    assert unwrap(quelm.loads(deepest_dicts), outer, dict) == json.loads(inner)
    e = decode_error("[" * (outer + 1) + inner + "]" * (outer + 1))
    assert (e.msg, e.pos) == ("depth limit exceeded", 1024)
    e = decode_error('{"a":' * (outer + 1) + inner + "}" * (outer + 1))
    assert (e.msg, e.pos) == ("depth limit exceeded", 5 * 1024)


@pytest.mark.parametrize("run", [1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 70])
@pytest.mark.parametrize("tail", [0, 5, 20, 40])
def test_whitespace_runs_of_every_length(run, tail):
    # Runs are tested inline a block or two at a time, then by the loop; a run may end in
    # any block, or reach the end of the input.
    ws = ("\n" + " \t\r" * run)[:run]
    doc = "[1," + ws + '{"a"' + ws + ":" + ws + "2}" + ws + "]" + " " * tail
    assert quelm.loads(doc) == [1, {"a": 2}]
    bad = "[1," + ws + "x" + " " * tail
    e = decode_error(bad)
    assert (e.msg, e.pos) == ("unexpected character, expected a JSON value", 3 + run)
    assert decode_error("[1" + ws).pos == 2 + run
