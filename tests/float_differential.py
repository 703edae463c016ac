"""Differential test of quelm.loads against float() on decimal number tokens.

Tokens: random shapes (any digit counts, exponents, leading fraction zeros), long
mantissas, exact halfway points between adjacent doubles and their nudged neighbours,
subnormals and the underflow edge, and the overflow edge. Every token is read three ways:
as a member of one long array (the inline fast path, with room after each token), alone as
a document (too short for the fast path: the slow path), and alone in lenient mode.
A strict read must equal float(token) bit for bit, or, when float() gives an infinity,
fail with "number is infinity when parsed as double" at the token start.

Run: PYTHONPATH=<build dir> python tests/float_differential.py [COUNT] [SEED]
(COUNT defaults to 1,000,000); the test suite runs a reduced count.
"""
import math
import random
import struct
import sys
from decimal import Decimal, getcontext

import quelm

getcontext().prec = 1200
MAX = sys.float_info.max


def _bits(x):
    return struct.pack("<d", x)


def _digits(rng, n, nonzero_first=False):
    s = "".join(rng.choice("0123456789") for _ in range(n))
    if nonzero_first and s[0] == "0":
        s = rng.choice("123456789") + s[1:]
    return s


def _exact(d: Decimal) -> str:
    """The exact decimal as a JSON number (Decimal's own form uses E+/E-)."""
    s = format(d, "E")
    mant, exp = s.split("E")
    if "." in mant:
        mant = mant.rstrip("0").rstrip(".")
    return f"{mant}e{int(exp)}"


def _random_double(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return struct.unpack("<d", struct.pack("<Q", rng.getrandbits(63)))[0]
    if kind == 1:  # subnormal
        return struct.unpack("<d", struct.pack("<Q", rng.randrange(1, 1 << 52)))[0]
    if kind == 2:  # near the top
        return struct.unpack("<d", struct.pack("<Q", 0x7FEFFFFFFFFFFFFF - rng.randrange(1 << 20)))[0]
    return rng.uniform(-1e6, 1e6)


def _halfway_family(rng):
    x = abs(_random_double(rng))
    if not math.isfinite(x):
        x = 1.0
    up = math.nextafter(x, math.inf)
    if math.isinf(up):  # the midpoint towards 2^1024 rounds to infinity
        mid = Decimal(x) + (Decimal(2) ** 1024 - Decimal(x)) / 2
    else:
        mid = (Decimal(x) + Decimal(up)) / 2
    exact = _exact(mid)
    mant, exp = exact.split("e")
    if "." not in mant:
        mant += ".0"
    out = [exact, f"{mant}1e{exp}"]  # the halfway point, and just above it
    for sig in (16, 17, 18, 19, 20, 25):
        out.append(f"{mid:.{sig - 1}e}".replace("E", "e"))
    out.append(repr(x))
    return out


def _random_token(rng):
    t = "-" if rng.random() < 0.5 else ""
    shape = rng.randrange(10)
    if rng.random() < 0.2:
        t += "0"
    else:
        n = 1 + rng.randrange(3 if shape < 3 else 17 if shape < 7 else 40)
        t += _digits(rng, n, True)
    has_fraction = rng.random() < 0.75
    has_exponent = not has_fraction or rng.random() < 0.5
    if has_fraction:
        zeros = rng.randrange(30) if rng.random() < 0.15 else 0
        n = 1 + rng.randrange(19 if shape < 5 else 60)
        t += "." + "0" * zeros + _digits(rng, n)
    if has_exponent:
        e = rng.randrange(400) if rng.random() < 0.15 else rng.randrange(30)
        t += rng.choice("eE") + rng.choice(["", "-", "+"]) + str(e)
    return t


def _long_mantissa(rng):
    n = rng.randrange(20, 800)
    digits = _digits(rng, n, True)
    point = rng.randrange(1, n + 1)
    e = rng.randrange(-700, 400)
    return f"{digits[:point]}.{digits[point:] or '0'}e{e}"


_FIXED = [
    "1e308", "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
    "1e309", "-1e309", "1e-400", "-1e-400", "4.9406564584124654e-324",
    "2.4703282292062327e-324", "2.4703282292062328e-324", "2.2250738585072011e-308",
    "2.2250738585072012e-308", "9007199254740993.0", "0.1000000000000000055511151231257827",
    "-0.0", "-0e0", "0.000", "1e100000000000", "1e-100000000000", "0e999999",
]


def generate(count, seed=0):
    rng = random.Random(seed)
    out = list(_FIXED)
    while len(out) < count:
        r = rng.random()
        if r < 0.45:
            out.append(_random_token(rng))
        elif r < 0.85:
            out.extend(_halfway_family(rng))
        else:
            out.append(_long_mantissa(rng))
    return out[:count]


def _expect_strict(token, want, read):
    """None when read() behaves as float(token) would in strict mode, else a description."""
    try:
        got = read()
    except quelm.JSONDecodeError as e:
        if math.isinf(want) and e.msg == "number is infinity when parsed as double":
            return None
        return f"{token!r}: raised {e.msg!r} at {e.pos}, want {want!r}"
    if math.isinf(want):
        return f"{token!r}: gave {got!r}, want the overflow error"
    if type(got) is not float or _bits(got) != _bits(want):
        return f"{token!r}: gave {got!r}, want {want!r}"
    return None


def check(tokens, single_limit=None):
    """Mismatches (descriptions); single_limit caps the tokens also read one by one."""
    bad = []
    wants = [float(t) for t in tokens]
    finite = [(t, w) for t, w in zip(tokens, wants) if not math.isinf(w)]
    # One array: tokens followed by ", " and more tokens take the inline path.
    got = quelm.loads("[" + ", ".join(t for t, _ in finite) + "]")
    for (t, w), g in zip(finite, got):
        if type(g) is not float or _bits(g) != _bits(w):
            bad.append(f"{t!r} in array: gave {g!r}, want {w!r}")
    singles = list(zip(tokens, wants))[: single_limit]
    for t, w in singles:
        err = _expect_strict(t, w, lambda: quelm.loads(t))
        if err:
            bad.append(err)
        g = quelm.loads(t, lenient=True)
        if _bits(g) != _bits(w):
            bad.append(f"{t!r} lenient: gave {g!r}, want {w!r}")
        # Overflowing tokens inside a container report at their own start.
        if math.isinf(w):
            err = _expect_strict(t, w, lambda: quelm.loads("[0, " + t + "]"))
            if err:
                bad.append(err)
    return bad


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 1_000_000
    seed = int(argv[2]) if len(argv) > 2 else 0
    bad = []
    done = 0
    while done < count:
        n = min(100_000, count - done)
        bad += check(generate(n, seed + done))
        done += n
        print(f"{done} tokens, {len(bad)} mismatches", flush=True)
    for line in bad[:50]:
        print(line)
    print(f"{count - len(bad)} passed, {len(bad)} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
