"""Number reading in loads: grammar errors with their messages and positions, exact ints of
any size, correctly rounded floats, lenient overflow, and identical results whether or not
the token has room after it for the inline path (top level, arrays, object values)."""
import json
import math
import struct
import sys

import pytest

import float_differential
import int_conversion_hook
import quelm

EOD = "unexpected end of data"
PAD = " " * 60  # enough room after a token for the inline path

# (token, message, position in the token, end-of-data rule). With the rule, the message at
# the end of the input becomes "unexpected end of data" at the same position.
ERROR_CASES = [
    ("-", "no digit after sign", 1, True),
    ("-x", "no digit after sign", 1, True),
    ("- 1", "no digit after sign", 1, True),
    ("-.5", "no digit after sign", 1, True),
    ("-NaN", "no digit after sign", 1, True),
    ("-01", "number with leading zero is not allowed", 0, False),
    ("01", "number with leading zero is not allowed", 0, False),
    ("00", "number with leading zero is not allowed", 0, False),
    ("-00.5", "number with leading zero is not allowed", 0, False),
    ("1.", "no digit after decimal point", 2, True),
    ("1.x", "no digit after decimal point", 2, True),
    ("1.e5", "no digit after decimal point", 2, True),
    ("-12.", "no digit after decimal point", 4, True),
    ("1e", "no digit in exponent", 2, True),
    ("1e+", "no digit in exponent", 3, True),
    ("1E-", "no digit in exponent", 3, True),
    ("1ex", "no digit in exponent", 2, True),
    ("1e+x", "no digit in exponent", 3, True),
    ("1.25e-", "no digit in exponent", 6, True),
    ("1e309", "number is infinity when parsed as double", 0, False),
    ("-1e309", "number is infinity when parsed as double", 0, False),
    ("1.7976931348623159e308", "number is infinity when parsed as double", 0, False),
    ("1e100000000000", "number is infinity when parsed as double", 0, False),
    ("1" + "0" * 400 + ".0", "number is infinity when parsed as double", 0, False),
]


def _expected(token, message, offset, eod, prefix, at_end):
    if eod and at_end and offset == len(token):
        message = EOD
    return message, len(prefix) + offset


def _contexts(token):
    """(document, prefix before the token, whether the token ends the input)."""
    return [
        (token, "", True),
        (token + PAD, "", False),
        ("[" + token + "]", "[", False),
        ("[0, " + token + ", 1]" + PAD, "[0, ", False),
        ('{"a": ' + token + "}", '{"a": ', False),
        ('{"k":[{"a":' + token + "}]}" + PAD, '{"k":[{"a":', False),
    ]


@pytest.mark.parametrize("token,message,offset,eod", ERROR_CASES)
def test_number_errors(token, message, offset, eod):
    for doc, prefix, at_end in _contexts(token):
        want_msg, want_pos = _expected(token, message, offset, eod, prefix, at_end)
        for data in (doc, doc.encode()):
            with pytest.raises(quelm.JSONDecodeError) as info:
                quelm.loads(data)
            assert (info.value.msg, info.value.pos) == (want_msg, want_pos), doc[:40]


def test_byte_after_token_is_judged_by_the_container():
    cases = [
        ("1x", "unexpected content after document", 1),
        ("[1x]", "unexpected character, expected ',' or ']'", 2),
        ('{"a":1.5x}', "unexpected character, expected ',' or '}'", 8),
        ("0x10", "unexpected content after document", 1),
        ("1.5.5", "unexpected content after document", 3),
        ("[-0-0]", "unexpected character, expected ',' or ']'", 3),
        ("1e5e5" + PAD, "unexpected content after document", 3),
    ]
    for doc, msg, pos in cases:
        with pytest.raises(quelm.JSONDecodeError) as info:
            quelm.loads(doc)
        assert (info.value.msg, info.value.pos) == (msg, pos)


# (token, expected value); the type is checked too (an int stays an int).
VALUE_CASES = [
    ("0", 0),
    ("-0", 0),
    ("7", 7),
    ("-123456789012345", -123456789012345),
    ("1234567890123456", 1234567890123456),
    ("9223372036854775807", 9223372036854775807),
    ("-9223372036854775808", -9223372036854775808),
    ("-9223372036854775809", -9223372036854775809),
    ("9223372036854775808", 9223372036854775808),
    ("18446744073709551615", 18446744073709551615),
    ("18446744073709551616", 18446744073709551616),
    ("99999999999999999999", 99999999999999999999),
    ("-0.0", -0.0),
    ("-0e0", -0.0),
    ("0.000", 0.0),
    ("0e999999", 0.0),
    ("1.5", 1.5),
    ("-65.613616999999977", -65.613616999999977),
    ("1E2", 100.0),
    ("1e+2", 100.0),
    ("1e308", 1e308),
    ("1.7976931348623158e308", sys.float_info.max),
    ("1e-400", 0.0),
    ("-1e-400", -0.0),
    ("4.9406564584124654e-324", 5e-324),
    ("2.4703282292062327e-324", 0.0),
    ("2.4703282292062328e-324", 5e-324),
    ("1e-100000000000", 0.0),
    ("9007199254740993.0", 9007199254740992.0),
    ("0.1000000000000000055511151231257827", 0.1),
    ("123456789012345678901234567890", 123456789012345678901234567890),
    ("0." + "0" * 1000 + "1e1001", 1.0),
    ("0." + "0" * 100000 + "1e100010", 1e9),
]


def _same(got, want):
    if type(got) is not type(want):
        return False
    if isinstance(want, float):
        return struct.pack("<d", got) == struct.pack("<d", want)
    return got == want


@pytest.mark.parametrize("token,want", VALUE_CASES, ids=lambda v: str(v)[:30])
def test_number_values_in_every_context(token, want):
    assert _same(quelm.loads(token), want)
    assert _same(quelm.loads(token + PAD), want)
    assert _same(quelm.loads(token.encode()), want)
    got = quelm.loads("[" + token + ", " + token + "]" + PAD)
    assert _same(got[0], want) and _same(got[1], want)
    assert _same(quelm.loads('{"a":' + token + "}")["a"], want)
    assert _same(json.loads(token), want)  # the table itself agrees with json


# Ints around the interpreter's small-int cache (-5..256, shared objects) and around one
# 30-bit digit, where the object changes; each must be the int that int() makes: the same
# value, size and sign, and the cached object itself where int() gives that.
INT_OBJECT_VALUES = [-6, -5, -1, 0, 1, 255, 256, 257, 1000, -1000, 2**30 - 1, 2**30,
                     -(2**30 - 1), -(2**30), 2**31, -(2**31), 2**60, -(2**60)]


@pytest.mark.parametrize("value", INT_OBJECT_VALUES)
def test_int_objects_are_those_int_makes(value):
    token = str(value)
    want = int(token)
    got = quelm.loads("[" + token + ", " + token + "]" + PAD)
    got += [quelm.loads('{"a": ' + token + "}" + PAD)["a"], quelm.loads(token + PAD)]
    if not -5 <= value <= 256:
        ref = json.loads("[" + token + "]")
        assert sys.getrefcount(got[0]) == sys.getrefcount(ref[0])  # owned by the list alone
    for v in got:
        assert type(v) is int and v == want and repr(v) == token
        assert sys.getsizeof(v) == sys.getsizeof(want)
        assert (v is want) == (-5 <= value <= 256)
        assert -v == -want and v - 1 == want - 1 and (v < 0) == (want < 0)


def test_float_objects_are_those_float_makes():
    for token in ["1.5", "-0.25", "123.456e7", "-65.613616999999977", "5e-324"]:
        got = quelm.loads("[" + token + ", " + token + "]" + PAD)
        ref = json.loads("[" + token + "]")
        for i in range(2):
            assert sys.getrefcount(got[i]) == sys.getrefcount(ref[0])  # owned by the list alone
            v = got[i]
            assert type(v) is float and struct.pack("<d", v) == struct.pack("<d", float(token))
            assert sys.getsizeof(v) == sys.getsizeof(float(token))


BOUNDARY_TOKENS = ["-12.5e-3", "123456789012345", "0.1234567890123456789", "1e309", "1.",
                   "-", "1e+", "18446744073709551616", "-0.0", "9007199254740993.0",
                   # short ints near the end are read in place: every way one stops being short
                   "0", "-0", "7", "-9", "10", "123456789012345678", "-123456789012345678",
                   "1234567890123456789", "-9223372036854775808", "9223372036854775808",
                   "01", "-01", "00", "0.5", "0e1", "5E2", "-x", "1x"]


@pytest.mark.parametrize("token", BOUNDARY_TOKENS)
def test_same_outcome_on_both_sides_of_the_inline_window(token):
    # Whitespace after the token moves the end of the input across the 48-byte window that
    # the inline path needs; result, or message and position, must not change (except that
    # a message at the very end becomes "unexpected end of data").
    def outcome(doc):
        try:
            v = quelm.loads(doc)
            v = v[0] if type(v) is list else v
            return ("ok", type(v), struct.pack("<d", v) if type(v) is float else v)
        except quelm.JSONDecodeError as e:
            return ("error", e.msg, e.pos)

    at_end = outcome(token)
    followed = [outcome("[" + token + "]" + " " * k) for k in range(0, 64)]
    assert len(set(followed)) == 1
    padded = {outcome(token + " " * k) for k in range(1, 64)}
    assert len(padded) == 1
    if at_end[0] == "ok":
        assert padded == {at_end} and followed[0][0] == "ok"
        assert followed[0][2] == at_end[2]


def test_million_zeros_then_exponent():
    # The written exponent is not capped to a value that the fraction length can offset.
    token = "0." + "0" * 1_000_000 + "1e1000010"
    assert quelm.loads(token) == 1e9
    assert quelm.loads("[" + token + "]") == [1e9]


@pytest.mark.parametrize("exponent", ["9" * 19, "1" + "0" * 19, "973372876437800166" + "99", "9" * 40])
@pytest.mark.parametrize("mantissa", ["1", "-1", "0.001", "12345678901234567890.5"])
def test_exponents_beyond_int64_saturate(mantissa, exponent):
    # The written exponent accumulates without wrapping: a huge one overflows, a huge
    # negative one underflows to zero, whatever its digits (wrapping was undefined behaviour).
    negative = mantissa.startswith("-")
    big, tiny = mantissa + "e" + exponent, mantissa + "e-" + exponent
    with pytest.raises(quelm.JSONDecodeError) as info:
        quelm.loads(big)
    assert (info.value.msg, info.value.pos) == ("number is infinity when parsed as double", 0)
    assert quelm.loads(big, lenient=True) == json.loads(big) == (-math.inf if negative else math.inf)
    assert quelm.loads("[" + tiny + "]") == json.loads("[" + tiny + "]") == [-0.0 if negative else 0.0]
    assert math.copysign(1, quelm.loads(tiny)) == (-1 if negative else 1)


def test_lenient_overflow_gives_infinity():
    assert quelm.loads("1e400", lenient=True) == math.inf
    assert quelm.loads("-1e309", lenient=True) == -math.inf
    assert quelm.loads("[1e400, -1e400, 1.7976931348623159e308]" + PAD, lenient=True) == [
        math.inf, -math.inf, math.inf]
    assert quelm.loads('{"a": -' + "9" * 400 + ".5}", lenient=True) == {"a": -math.inf}
    assert quelm.loads("-Infinity", lenient=True) == -math.inf
    assert quelm.loads("[-Infinity]" + PAD, lenient=True) == [-math.inf]
    with pytest.raises(quelm.JSONDecodeError) as info:
        quelm.loads("-Inf", lenient=True)
    assert (info.value.msg, info.value.pos) == ("no digit after sign", 1)


def test_big_integers_match_int():
    for n in range(1, 401):
        digits = "".join(str((i * 7 + n) % 10) for i in range(n))
        digits = "9" + digits[1:] if digits[0] == "0" else digits
        for text in (digits, "-" + digits):
            want = int(text)
            assert quelm.loads(text) == want
            assert quelm.loads("[" + text + "]" + PAD) == [want]
            assert quelm.loads('{"n": ' + text + "}") == {"n": want}


@pytest.fixture
def int_digit_limit():
    if not hasattr(sys, "set_int_max_str_digits"):
        pytest.skip("the interpreter has no int digit limit")
    saved = sys.get_int_max_str_digits()
    yield sys.set_int_max_str_digits
    sys.set_int_max_str_digits(saved)


def test_int_digit_limit_refuses_as_json_does(int_digit_limit):
    int_digit_limit(1000)
    ok = "7" * 1000
    assert quelm.loads(ok) == json.loads(ok) == int(ok)
    assert quelm.loads("-" + ok) == -int(ok)
    too_long = "7" * 1001
    with pytest.raises(ValueError):
        json.loads(too_long)
    for doc, pos in ((too_long, 0), ("[1, " + too_long + "]", 4), ("-" + too_long, 0)):
        with pytest.raises(quelm.JSONDecodeError) as info:
            quelm.loads(doc)
        assert info.value.msg == (
            "integer has more digits than sys.get_int_max_str_digits() allows "
            "(the limit is set with sys.set_int_max_str_digits)")
        assert info.value.pos == pos
    # Floats are not subject to the limit.
    assert quelm.loads("0." + too_long) == float("0." + too_long)
    int_digit_limit(0)
    assert quelm.loads("7" * 5000) == int("7" * 5000)


def test_floats_differential_reduced():
    bad = float_differential.check(float_differential.generate(30_000, seed=1),
                                   single_limit=5_000)
    assert bad == []


@pytest.mark.slow
def test_floats_differential_million():
    bad = float_differential.check(float_differential.generate(1_000_000, seed=2))
    assert bad == []


class HookError(Exception):
    pass


def raise_(exc):
    raise exc


@pytest.mark.parametrize("exc", [HookError("from the hook"), KeyboardInterrupt()])
@pytest.mark.parametrize("lenient", [False, True])
def test_exception_inside_the_int_conversion_propagates_unchanged(exc, lenient):
    if not int_conversion_hook.conversion_runs_python_code():
        pytest.skip("this interpreter converts digit strings without running Python code")
    for doc in (int_conversion_hook.DIGITS, "[1, " + int_conversion_hook.DIGITS + "]"):
        with pytest.raises(type(exc)) as info:
            with int_conversion_hook.during_int_conversion(lambda: raise_(exc)):
                quelm.loads(doc, lenient=lenient)
        assert info.value is exc
        with int_conversion_hook.during_int_conversion(lambda: None):
            assert quelm.loads(doc) == json.loads(doc)  # the next call is unaffected
