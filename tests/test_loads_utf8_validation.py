"""Whole-input UTF-8 validation of bytes-like loads input: a wrong "valid" answer would let
an ill-formed string through unchecked, a wrong "invalid" one only costs speed, so every
bytes document must be accepted exactly when Python's own decoder accepts its strings,
whatever the input length (scalar check below 64 bytes, vector validators above) and
wherever a sequence falls relative to the 16-, 32- and 64-byte blocks."""
import json

import pytest

import quelm

SEQUENCES = [
    (b"\xc3\xa9", True),
    (b"\xe2\x82\xac", True),
    (b"\xf0\x9f\x98\x80", True),
    (b"\xf4\x8f\xbf\xbf", True),
    (b"\xed\xa0\x80", False),  # encoded surrogate
    (b"\xc0\x80", False),  # overlong
    (b"\xe0\x9f\xbf", False),  # overlong
    (b"\xf0\x8f\xbf\xbf", False),  # overlong (U+FFFF in four bytes)
    (b"\xf4\x90\x80\x80", False),  # above U+10FFFF
    (b"\x80", False),  # lone continuation
    (b"\xe2\x82", False),  # cut off by the closing quote
    (b"\xff", False),
]


@pytest.mark.parametrize("seq,valid", SEQUENCES, ids=lambda v: v.hex() if isinstance(v, bytes) else str(v))
def test_strings_accepted_exactly_when_valid(seq, valid):
    for total in (20, 61, 62, 63, 64, 65, 66, 100, 127, 128, 129, 190):
        for before in range(0, total - len(seq) - 4, 3):
            after = total - 4 - len(seq) - before
            doc = b'["' + b"a" * before + seq + b"a" * after + b'"]'
            for data in (doc, bytearray(doc), memoryview(doc)):
                if valid:
                    assert quelm.loads(data) == json.loads(doc.decode())
                else:
                    with pytest.raises(quelm.JSONDecodeError) as info:
                        quelm.loads(data)
                    assert (info.value.msg, info.value.pos) == ("str is not valid UTF-8", 2)


@pytest.mark.parametrize("cut", [b"\xc3", b"\xe2", b"\xe2\x82", b"\xf0\x9f", b"\xf0\x9f\x98"],
                         ids=bytes.hex)
@pytest.mark.parametrize("length", [16, 32, 48, 64, 80])
def test_sequence_cut_off_at_a_block_edge(cut, length):
    # A string whose last character is cut off exactly where a 16-byte block ends: no tail
    # after the blocks shows it, the end of the last block must. As a value, as a key, after
    # an escape (the unescaped text is checked), with and without room after the input.
    body = b"a" * (length - len(cut)) + cut
    escaped = b"\\n" + body[1:]
    for doc, pos in ((b'["' + body + b'"]', 2), (b'[{"' + body + b'":1}]', 3),
                     (b'["' + escaped + b'"]', 2), (b'"' + body + b'"', 1)):
        for data in (doc, doc + b" " * 80):
            with pytest.raises(quelm.JSONDecodeError) as info:
                quelm.loads(data)
            assert (info.value.msg, info.value.pos) == ("str is not valid UTF-8", pos)


@pytest.mark.parametrize("seq,valid", SEQUENCES, ids=lambda v: v.hex() if isinstance(v, bytes) else str(v))
def test_tiny_inputs_accepted_exactly_when_valid(seq, valid):
    # Inputs of up to 8 bytes that are all ASCII skip the validator; these are not ASCII.
    for doc in (b'"' + seq + b'"', b'"' + seq + b'"  ', b'"a' + seq + b'"', b" " + b'"' + seq + b'"'):
        start = doc.index(b'"') + 1
        if valid:
            assert quelm.loads(doc) == json.loads(doc.decode())
        else:
            with pytest.raises(quelm.JSONDecodeError) as info:
                quelm.loads(doc)
            assert (info.value.msg, info.value.pos) == ("str is not valid UTF-8", start)


@pytest.mark.parametrize("total", range(3, 9))
def test_tiny_inputs_a_bad_byte_anywhere(total):
    # One bad byte at every place of a 3- to 8-byte input, inside a string or (as a grammar
    # error) outside one.
    for at in range(1, total - 1):
        doc = b'"' + b"a" * (at - 1) + b"\xff" + b"a" * (total - at - 2) + b'"'
        assert len(doc) == total
        with pytest.raises(quelm.JSONDecodeError) as info:
            quelm.loads(doc)
        assert (info.value.msg, info.value.pos) == ("str is not valid UTF-8", 1)
    for at in range(total):
        doc = bytearray(b" " * total)
        doc[at] = 0xFF
        with pytest.raises(quelm.JSONDecodeError) as info:
            quelm.loads(bytes(doc))
        assert info.value.pos == at


def test_invalid_input_is_not_rejected_as_a_whole():
    # Ill-formed bytes elsewhere make the input invalid as a whole; valid strings still read,
    # and the error is the grammar's at the offending byte.
    body = b'["\xc3\xa9t\xc3\xa9", ' * 10
    with pytest.raises(quelm.JSONDecodeError) as info:
        quelm.loads(body + b"\xff]")
    assert info.value.msg == "unexpected character, expected a JSON value"
    assert quelm.loads(b'{"k\xc3\xa9": "\xe2\x82\xac' + b"x" * 80 + b'", "n": 1}') == {
        "k\u00e9": "\u20ac" + "x" * 80, "n": 1}
