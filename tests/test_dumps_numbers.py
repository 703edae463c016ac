"""Ints and floats as JSON numbers: exact digits of ints of every size and band edge, the
float layout (repr digits, fixed notation for exponents -5..15, unpadded exponents), every
value position, subclasses, and non-finite floats."""
import enum
import json
import math
import random
import struct
import sys

import pytest

import quelm
from dumps_reference import float_text

# Each position in which the writer formats a number in place.
POSITIONS = {
    "root": (lambda v: v, lambda t: t),
    "list": (lambda v: [0, v, v], lambda t: b"[0," + t + b"," + t + b"]"),
    "tuple": (lambda v: (v, "x"), lambda t: b"[" + t + b',"x"]'),
    "dict": (lambda v: {"k": v, "j": v}, lambda t: b'{"k":' + t + b',"j":' + t + b"}"),
}


class F(float):
    def __repr__(self):
        raise AssertionError("called")

    __str__ = __float__ = __repr__


FLOAT_TABLE = [
    (0.0, "0.0"), (-0.0, "-0.0"),
    (1.0, "1.0"), (-1.5, "-1.5"), (100.0, "100.0"),
    (0.1, "0.1"), (2.0 / 3, "0.6666666666666666"),
    (1e15, "1000000000000000.0"), (1e16, "1e+16"), (1e22, "1e+22"),
    (1.5e300, "1.5e+300"), (sys.float_info.max, "1.7976931348623157e+308"),
    (0.0001, "0.0001"), (0.00001, "0.00001"),
    (0.000001, "1e-6"), (1e-7, "1e-7"), (0.000123, "0.000123"),
    (5e-324, "5e-324"), (1.5e-323, "1.5e-323"),
    (sys.float_info.min, "2.2250738585072014e-308"),
    (2.0 ** 53, "9007199254740992.0"), (2.0 ** 60, "1.152921504606847e+18"),
    (1234567890123456.8, "1234567890123456.8"),
    (F(2.5), "2.5"),
]


@pytest.mark.parametrize("value,text", FLOAT_TABLE, ids=[t for _, t in FLOAT_TABLE])
@pytest.mark.parametrize("position", POSITIONS)
def test_float_table(value, text, position):
    make, wrap = POSITIONS[position]
    assert quelm.dumps(make(value)) == wrap(text.encode())
    assert quelm.dumps_str(make(value)) == wrap(text.encode()).decode()


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf, F(math.inf), -math.nan],
                         ids=["nan", "inf", "-inf", "subclass-inf", "-nan"])
@pytest.mark.parametrize("position", POSITIONS)
def test_non_finite_float_fails(value, position):
    make, _ = POSITIONS[position]
    with pytest.raises(quelm.JSONEncodeError):
        quelm.dumps(make(value))


def random_doubles(count, seed):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        bits = rng.getrandbits(64)
        if (bits >> 52) & 0x7FF == 0x7FF:
            continue
        out.append(struct.unpack("<d", struct.pack("<Q", bits))[0])
    # subnormals of every magnitude and the powers of two with their neighbours
    for i in range(0, 52):
        out.append(struct.unpack("<d", struct.pack("<Q", (rng.getrandbits(52) >> i) or 1))[0])
    for e in range(1, 2047, 7):
        for d in (-1, 0, 1):
            out.append(struct.unpack("<d", struct.pack("<Q", (e << 52) + d))[0])
    return out


def check_doubles(values):
    text = quelm.dumps(values).decode()
    assert text == "[" + ",".join(float_text(v) for v in values) + "]"
    for v, t in zip(values, text[1:-1].split(",")):
        assert float(t) == v and math.copysign(1, float(t)) == math.copysign(1, v)


def test_random_doubles_match_repr_and_read_back():
    check_doubles(random_doubles(20000, 1))


@pytest.mark.slow
def test_random_doubles_match_repr_and_read_back_large():
    for seed in range(50):
        check_doubles(random_doubles(200000, 100 + seed))


def test_random_doubles_in_coordinate_pairs():
    # The nested arrays of numbers that geometry documents are made of, each a numeric run
    # of its own: the same text as the doubles one by one.
    values = random_doubles(6000, 2)
    pairs = [values[i:i + 2] for i in range(0, len(values), 2)]
    text = quelm.dumps(pairs).decode()
    assert text == "[" + ",".join("[" + ",".join(map(float_text, p)) + "]" for p in pairs) + "]"


# Number arrays inside an array, some ending their numeric run early, after text of every
# length: the output grows at every offset around them.
NUMBER_ARRAYS = [[1.5, -2.25], [0.1, 7], [2 ** 70, 1.0], [3, "a"], [1e300, -0.0], [5e-324],
                 [True, 2.5], [1.0, [2.0, 3]], [123456.789, 0.00012, 0]]


def test_number_arrays_across_output_growth():
    for k in range(400):
        doc = ["x" * k, NUMBER_ARRAYS * 3, "y" * (k % 37), NUMBER_ARRAYS]
        quelm.dumps(0)
        quelm.dumps(0)  # the next output starts small
        expected = json.dumps(doc, separators=(",", ":")).encode()
        assert quelm.dumps(doc) == expected
        assert quelm.dumps(doc, default=repr) == expected


# ---- ints ------------------------------------------------------------------------------

INT_EDGES = [
    0, -1, 9, 10, 99, 100, 999, 1000, 9999, 10000, -10000, 99999999, 100000000,
    2 ** 30 - 1, 2 ** 30, -(2 ** 30), 2 ** 60 - 1, -(2 ** 60 - 1), 2 ** 60,
    10 ** 16 - 1, 10 ** 16, 10 ** 19 - 1, 10 ** 19,
    2 ** 63 - 1, -(2 ** 63), 2 ** 63, 2 ** 64 - 1, 2 ** 64, -(2 ** 63) - 1, -(2 ** 64),
    10 ** 300 + 7, -(3 ** 700),
]


class I(int):
    def __repr__(self):
        raise AssertionError("called")

    __str__ = __index__ = __int__ = __repr__


class Color(enum.IntEnum):
    RED = 7
    HUGE = 2 ** 70


@pytest.mark.parametrize("value", INT_EDGES, ids=str)
@pytest.mark.parametrize("position", POSITIONS)
def test_int_edges(value, position):
    make, wrap = POSITIONS[position]
    text = str(value).encode()
    assert quelm.dumps(make(value)) == wrap(text)
    assert quelm.dumps(make(I(value))) == wrap(text)


SMALL_INTS = range(-10 ** 4, 10 ** 4 + 1)


@pytest.mark.parametrize("position", POSITIONS)
def test_every_int_below_ten_thousand(position):
    make, wrap = POSITIONS[position]
    wrong = [v for v in SMALL_INTS if quelm.dumps(make(v)) != wrap(str(v).encode())]
    assert wrong == []


def test_every_int_below_ten_thousand_in_runs_and_options():
    values = list(SMALL_INTS)
    rng = random.Random(11)
    shuffled = values[:]
    rng.shuffle(shuffled)
    short_lists = [shuffled[i:i + 3] for i in range(0, len(shuffled), 3)]
    for doc in (values, shuffled, short_lists, {"a": shuffled, "b": short_lists}):
        compact = json.dumps(doc, separators=(",", ":"))
        assert quelm.dumps(doc) == compact.encode()
        assert quelm.dumps_str(doc) == compact
        assert quelm.dumps(doc, sort_keys=True) == compact.encode()
        assert quelm.dumps(doc, indent=2) == json.dumps(doc, indent=2).encode()


def test_int_enum_members_are_their_numbers():
    assert quelm.dumps([Color.RED, Color.HUGE]) == b"[7," + str(2 ** 70).encode() + b"]"


def test_random_ints_of_every_size():
    rng = random.Random(5)
    values = [rng.getrandbits(rng.randrange(1, 200)) * rng.choice((1, -1)) for _ in range(5000)]
    assert quelm.dumps(values) == ("[" + ",".join(map(str, values)) + "]").encode()


@pytest.mark.skipif(not hasattr(sys, "set_int_max_str_digits"), reason="no digit limit")
def test_int_above_the_digit_limit_raises_the_interpreters_error():
    old = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    try:
        with pytest.raises(ValueError) as info:
            quelm.dumps([1, 10 ** 700])
        assert type(info.value) is ValueError
        assert quelm.dumps(10 ** 600) == str(10 ** 600).encode()
    finally:
        sys.set_int_max_str_digits(old)
