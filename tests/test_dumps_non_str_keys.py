"""Dict keys that are not str under non_str_keys=True: every kind of key becomes a JSON
string (float keys in Python's repr text), keys of other kinds fail with the dict-key
message, and `default` is never called for a key."""
import datetime as dt
import enum
import random
import struct
import sys
import uuid

import pytest

import quelm
from enum_classes import Color, Described, Level, Outer, Shade, Word

KEY_MESSAGE = (
    r"^Dictionary key of type {} is not supported \(non_str_keys allows str, int, float, bool, "
    r"None, Enum, datetime, date, time and UUID keys\)$"
)


class StrSub(str):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    pass


KEY_TEXTS = [
    (True, "true"),
    (False, "false"),
    (None, "null"),
    (1, "1"),
    (-5, "-5"),
    (0, "0"),
    (2**70, "1180591620717411303424"),
    (-(2**64), "-18446744073709551616"),
    (IntSub(7), "7"),
    (1.5, "1.5"),
    (0.0, "0.0"),
    (-0.0, "-0.0"),
    (1e16, "1e+16"),
    (1e-05, "1e-05"),
    (0.0001, "0.0001"),
    (1e22, "1e+22"),
    (123456789.0, "123456789.0"),
    (5e-324, "5e-324"),
    (1e-7, "1e-07"),
    (-2.5e-300, "-2.5e-300"),
    (1e308, "1e+308"),
    (9999999999999998.0, "9999999999999998.0"),
    (FloatSub(2.25), "2.25"),
    (float("nan"), "NaN"),
    (float("inf"), "Infinity"),
    (float("-inf"), "-Infinity"),
    (StrSub("s\n"), "s\\n"),
    (dt.date(2024, 1, 2), "2024-01-02"),
    (dt.time(1, 2, 3, 4), "01:02:03.000004"),
    (dt.datetime(2024, 1, 2, 3, 4, tzinfo=dt.timezone.utc), "2024-01-02T03:04:00+00:00"),
    (uuid.UUID(int=0xABC), "00000000-0000-0000-0000-000000000abc"),
    (Color.TEXT, "red"),
    (Color.RED, "1"),
    (Color.HALF, "0.5"),
    (Color.WHEN, "2020-01-02"),
    (Level.HIGH, "3"),
    (Word.HELLO, "hello"),
    (Described.TEXT, "described"),
    (Shade.LIGHT, "light"),
    (Shade.DARK, "1"),
]


@pytest.mark.parametrize("key, text", KEY_TEXTS, ids=lambda x: repr(x)[:40])
def test_key_text(key, text):
    expected = b'{"' + text.encode() + b'":0}'
    assert quelm.dumps({key: 0}, non_str_keys=True) == expected
    # Also as a later member and nested, in dumps_str and with a never-called default.
    doc = {"a": [{"b": 1, key: 0}]}
    nested = b'{"a":[{"b":1,"' + text.encode() + b'":0}]}'
    assert quelm.dumps(doc, non_str_keys=True) == nested
    assert quelm.dumps(doc, non_str_keys=True, default=repr) == nested
    assert quelm.dumps_str(doc, non_str_keys=True) == nested.decode()


def test_float_keys_match_repr():
    rng = random.Random(1234)
    keys = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0] for _ in range(20000)]
    keys += [10.0**e for e in range(-30, 30)] + [1.2345 * 10.0**e for e in range(-30, 30)]
    keys = [k for k in keys if k == k and abs(k) != float("inf")]
    for k in keys:
        assert quelm.dumps({k: 0}, non_str_keys=True) == b'{"' + repr(k).encode() + b'":0}', k


def test_colliding_keys_are_all_written():
    assert quelm.dumps({1: "int", "1": "str"}, non_str_keys=True) == b'{"1":"int","1":"str"}'
    assert quelm.dumps({None: 1, "null": 2}, non_str_keys=True) == b'{"null":1,"null":2}'


def test_int_enum_key_ignores_passthrough():
    assert quelm.dumps({Level.HIGH: 1}, non_str_keys=True, passthrough=quelm.PASSTHROUGH_ENUM) == b'{"3":1}'


def never(o):
    raise AssertionError("default called for a key")


@pytest.mark.parametrize(
    "key, flag, name",
    [
        ((1, 2), 0, "tuple"),
        (b"x", 0, "bytes"),
        (object(), 0, "object"),
        (frozenset(), 0, "frozenset"),
        (dt.datetime(2020, 1, 1), quelm.PASSTHROUGH_DATETIME, "datetime.datetime"),
        (dt.date(2020, 1, 1), quelm.PASSTHROUGH_DATETIME, "datetime.date"),
        (uuid.UUID(int=1), quelm.PASSTHROUGH_UUID, "uuid.UUID"),
        (Color.RED, quelm.PASSTHROUGH_ENUM, "Color"),
        (Outer.INNER, 0, "Color"),
    ],
    ids=lambda v: "object()" if type(v) is object else repr(v),  # same ids in every process
)
@pytest.mark.parametrize("default", [None, never])
def test_unsupported_keys(key, flag, name, default):
    with pytest.raises(quelm.JSONEncodeError, match=KEY_MESSAGE.format(r"(\w+\.)*" + name)):
        quelm.dumps({"a": 1, key: 2}, non_str_keys=True, passthrough=flag, default=default)


def test_key_errors_of_native_writers():
    with pytest.raises(quelm.JSONEncodeError, match="^datetime.time must not have tzinfo set$"):
        quelm.dumps({dt.time(1, tzinfo=dt.timezone.utc): 1}, non_str_keys=True)
    u = uuid.UUID(int=1)
    object.__setattr__(u, "int", "no")
    with pytest.raises(TypeError, match="^UUID.int is not an int$"):
        quelm.dumps({u: 1}, non_str_keys=True)

    class Gone(enum.Enum):
        A = 1

    del Gone.A.__dict__["_value_"]
    with pytest.raises(AttributeError):
        quelm.dumps({Gone.A: 1}, non_str_keys=True)


@pytest.mark.skipif(not hasattr(sys, "set_int_max_str_digits"), reason="no int digit limit")
def test_int_key_beyond_the_digit_limit():
    old = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(1000)
    try:
        with pytest.raises(ValueError):
            quelm.dumps({10**2000: 1}, non_str_keys=True)
    finally:
        sys.set_int_max_str_digits(old)


class CountingTz(dt.tzinfo):
    def __init__(self):
        self.calls = 0

    def utcoffset(self, d):
        self.calls += 1
        return dt.timedelta(minutes=90)


def test_keys_that_need_the_guarded_pass():
    zone = CountingTz()
    doc = {dt.datetime(2020, 1, 1, tzinfo=zone): [1], Described.TEXT: 2}
    expected = b'{"2020-01-01T00:00:00+01:30":[1],"described":2}'
    zone.calls = 0  # hashing the key asked too
    assert quelm.dumps(doc, non_str_keys=True) == expected
    assert zone.calls == 1
    assert quelm.dumps(doc, non_str_keys=True, default=never) == expected


def test_key_option_off_message():
    with pytest.raises(
        quelm.JSONEncodeError,
        match=r"^Dictionary keys must be strings for JSON serialization, not int \(non_str_keys=True",
    ):
        quelm.dumps({1: 2})


def test_no_references_left_behind():
    keys = [2**80, 1.5, dt.datetime(2020, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=2))),
            uuid.UUID(int=3), Color.HALF, Described.TEXT]
    doc = {k: i for i, k in enumerate(keys)}
    bad = dict(doc)
    bad[(1,)] = 0
    quelm.dumps(doc, non_str_keys=True)
    before = [sys.getrefcount(k) for k in keys]
    for _ in range(50):
        quelm.dumps(doc, non_str_keys=True)
        quelm.dumps(doc, non_str_keys=True, default=str)
        with pytest.raises(quelm.JSONEncodeError):
            quelm.dumps(bad, non_str_keys=True)
    assert [sys.getrefcount(k) for k in keys] == before
