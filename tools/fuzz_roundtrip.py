"""Combined fuzzer for quelm: random Python values through dumps/dumps_bytes/dumps_str with
random options, and random or mutated JSON text through loads, each compared with json.
Every failure prints its seed and case. Run it against a sanitizer build:

    LD_PRELOAD=$(g++ -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \\
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONMALLOC=malloc \\
        PYTHONPATH=build-san python tools/fuzz_roundtrip.py SEED SECONDS
"""
import dataclasses
import datetime as dt
import enum
import json
import math
import random
import sys
import time
import re
import uuid

import quelm

sys.set_int_max_str_digits(0) if hasattr(sys, "set_int_max_str_digits") else None


class S(str):
    pass


class I(int):
    pass


class F(float):
    pass


class D(dict):
    pass


class L(list):
    pass


class T(tuple):
    pass


class Color(enum.Enum):
    RED = 1
    TEXT = "t\u00e9"
    NEST = (1, "x")


class Num(enum.IntEnum):
    ONE = 1


class Word(str, enum.Enum):
    A = "a\U0001f600"


@dataclasses.dataclass
class Point:
    x: object
    y: object = 2


@dataclasses.dataclass
class Slotted:
    __slots__ = ("a",)
    a: object


class Offset(dt.tzinfo):
    def __init__(self, minutes):
        self.minutes = minutes

    def utcoffset(self, _):
        return dt.timedelta(minutes=self.minutes)


class NoOffset(dt.tzinfo):
    def utcoffset(self, _):
        return None


class Skip(Exception):
    """The value has no single json form to compare with."""


def rand_str(rng):
    kind = rng.randrange(8)
    n = rng.choice([0, 1, 2, 7, 15, 16, 17, 31, 33, 64, 100])
    if kind == 0:
        return "".join(chr(rng.randrange(0x20, 0x7F)) for _ in range(n))
    if kind == 1:
        return "".join(chr(rng.randrange(0, 0x100)) for _ in range(n))
    if kind == 2:
        return "".join(chr(rng.randrange(0, 0x10000)) for _ in range(n))
    if kind == 3:
        return "".join(chr(rng.randrange(0, 0x110000)) for _ in range(n))
    if kind == 4:
        return "".join(rng.choice(["\ud800", "\udfff", "a", "\n", "\"", "\\", "\x00", "\x1f",
                                   "\u2028", "\U0001f600", "\xe9"]) for _ in range(n))
    if kind == 5:
        return "x" * n + rng.choice(["", "\xe9", "\u20ac", "\U0001f600"])
    if kind == 6:
        return rng.choice(["", "a", "key", "\x7f", "\u0100"])
    return "".join(chr(rng.randrange(0x20, 0x7F)) for _ in range(n)) + "\udc80" * rng.randrange(2)


def rand_int(rng):
    k = rng.randrange(8)
    if k == 0:
        return rng.randrange(-10, 10)
    if k == 1:
        return rng.choice([2**63 - 1, -2**63, 2**64 - 1, 2**64, -2**64, 2**31, 2**30, 2**62])
    if k == 2:
        return rng.randrange(-2**rng.randrange(1, 200), 2**rng.randrange(1, 200))
    if k == 3 and rng.random() < 0.05:
        return rng.randrange(10**4000, 10**4400)
    return rng.randrange(-10**18, 10**18)


def rand_float(rng):
    k = rng.randrange(8)
    if k == 0:
        return rng.choice([0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                           1e16, 1e15, 1e-5, 1e-4, 0.1, 123456789012345680.0])
    if k == 1 and rng.random() < 0.3:
        return rng.choice([math.nan, math.inf, -math.inf])
    if k == 2:
        import struct
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    return rng.uniform(-1e6, 1e6) * 10.0 ** rng.randrange(-30, 30)


TZS = [None, dt.timezone.utc, dt.timezone(dt.timedelta(hours=5, minutes=30)),
       dt.timezone(dt.timedelta(hours=-23, minutes=-59)), dt.timezone(dt.timedelta(seconds=61)),
       dt.timezone(dt.timedelta(seconds=-29)), Offset(90), Offset(-1439), NoOffset()]
try:
    import zoneinfo
    TZS.append(zoneinfo.ZoneInfo("Europe/Paris"))
except Exception:
    pass


def rand_native(rng):
    k = rng.randrange(8)
    if k == 0:
        return dt.datetime(rng.randrange(1, 10000), rng.randrange(1, 13), rng.randrange(1, 29),
                           rng.randrange(24), rng.randrange(60), rng.randrange(60),
                           rng.choice([0, 0, 1, 999999, rng.randrange(1000000)]), tzinfo=rng.choice(TZS))
    if k == 1:
        return dt.date(rng.randrange(1, 10000), rng.randrange(1, 13), rng.randrange(1, 29))
    if k == 2:
        return dt.time(rng.randrange(24), rng.randrange(60), rng.randrange(60),
                       rng.choice([0, 5, 999999]), tzinfo=rng.choice([None, None, dt.timezone.utc]))
    if k == 3:
        return uuid.UUID(int=rng.getrandbits(128))
    if k == 4:
        return rng.choice(list(Color) + list(Num) + list(Word))
    if k == 5:
        return Point(rand_value(rng, 2), rand_value(rng, 2))
    if k == 6:
        return Slotted(rand_value(rng, 2))
    return {rng.randrange(5), rand_str(rng)}  # a set, for default=list


def rand_key(rng, non_str):
    if not non_str or rng.random() < 0.6:
        s = rand_str(rng)
        return S(s) if rng.random() < 0.1 else s
    return rng.choice([rand_int(rng) if rng.random() < 0.5 else rng.randrange(100), rand_float(rng),
                       True, False, None, I(3), Num.ONE])


def rand_value(rng, depth, non_str=False):
    k = rng.randrange(16 if depth > 0 else 9)
    if k == 0:
        return rand_str(rng)
    if k == 1:
        return rand_int(rng)
    if k == 2:
        return rand_float(rng)
    if k == 3:
        return rng.choice([True, False, None])
    if k == 4:
        return rng.choice([lambda: S(rand_str(rng)), lambda: I(rand_int(rng)),
                           lambda: F(rand_float(rng))])()
    if k in (5, 6, 7, 8):
        return rand_native(rng) if k == 5 else rand_str(rng) if k == 6 else rand_int(rng)
    n = rng.choice([0, 1, 2, 3, 5, 8, 20])
    if k in (9, 10, 11):
        items = [rand_value(rng, depth - 1, non_str) for _ in range(n)]
        return rng.choice([list, tuple, L, T, list])(items)
    d = {}
    for _ in range(n):
        d[rand_key(rng, non_str)] = rand_value(rng, depth - 1, non_str)
    return D(d) if rng.random() < 0.1 else d


def key_text(k):
    if isinstance(k, str):
        return str.__str__(k)
    if k is True:
        return "true"
    if k is False:
        return "false"
    if k is None:
        return "null"
    if isinstance(k, enum.Enum):
        raise Skip
    if isinstance(k, int):
        return int.__repr__(k)
    if isinstance(k, float):
        if k != k:
            return "NaN"
        if math.isinf(k):
            return "Infinity" if k > 0 else "-Infinity"
        return float.__repr__(k)
    raise Skip


def iso(v):
    if isinstance(v, dt.datetime):
        off = v.utcoffset()
        base = v.replace(tzinfo=None).isoformat()
        if off is None:
            return base
        if off.total_seconds() % 60 or abs(off) >= dt.timedelta(days=1):
            raise Skip
        return base + ("+00:00" if not off else v.isoformat()[len(base):])
    return v.isoformat()


def view(v, opts):
    """The value as json sees it, with the native types in their documented forms."""
    if isinstance(v, enum.Enum) and not isinstance(v, (int, str, float)):
        if opts.get("passthrough", 0) & 8:
            raise Skip
        return view(v.value, opts)
    if isinstance(v, str):
        return str.__str__(v)
    if v is True or v is False or v is None:
        return v
    if isinstance(v, int):
        return int(v)
    if isinstance(v, float):
        if math.isnan(v) or math.isinf(v):
            raise Skip
        return float(v)
    if isinstance(v, (list, tuple)):
        return [view(x, opts) for x in v]
    if isinstance(v, dict):
        out = {}
        for k, x in v.items():
            t = key_text(k) if opts.get("non_str_keys") else (str.__str__(k) if isinstance(k, str) else None)
            if t is None:
                raise Skip
            if t in out:
                raise Skip
            out[t] = view(x, opts)
        return out
    if isinstance(v, (dt.datetime, dt.date, dt.time)):
        if opts.get("passthrough", 0) & 1:
            raise Skip
        return iso(v)
    if isinstance(v, uuid.UUID):
        if opts.get("passthrough", 0) & 2:
            raise Skip
        return str(v)
    if dataclasses.is_dataclass(v):
        if opts.get("passthrough", 0) & 4:
            raise Skip
        return {f.name: view(getattr(v, f.name), opts) for f in dataclasses.fields(v)}
    if isinstance(v, set):
        if opts.get("default") is list:
            return view(list(v), opts)
        raise Skip
    raise Skip


def plain(v):
    """True when the value holds only the JSON types, so json.dumps decides alone."""
    if v is None or type(v) in (bool, int, str):
        return True
    if type(v) is float:
        return True
    if type(v) in (list, tuple):
        return all(plain(x) for x in v)
    if type(v) is dict:
        return all(type(k) is str and plain(x) for k, x in v.items())
    return False


def has_surrogate(v):
    if isinstance(v, str):
        return any(0xD800 <= ord(c) < 0xE000 for c in v)
    if isinstance(v, (list, tuple, set)):
        return any(has_surrogate(x) for x in v)
    if isinstance(v, dict):
        return any(has_surrogate(k) or has_surrogate(x) for k, x in v.items())
    if isinstance(v, enum.Enum):
        return has_surrogate(v.value)
    if dataclasses.is_dataclass(v) and not isinstance(v, type):
        return any(has_surrogate(getattr(v, f.name)) for f in dataclasses.fields(v))
    return False


def has_float(v):
    if isinstance(v, float):
        return True
    if isinstance(v, (list, tuple)):
        return any(has_float(x) for x in v)
    if isinstance(v, dict):
        return any(has_float(x) for x in v.values())
    return False


def finite(v):
    if isinstance(v, float):
        return math.isfinite(v)
    if isinstance(v, list):
        return all(finite(x) for x in v)
    if isinstance(v, dict):
        return all(finite(x) for x in v.values())
    return True


def call(fn, v, opts):
    try:
        return fn(v, **opts), None
    except Exception as e:  # noqa: BLE001 - the type is what is compared
        return None, e


def check_dumps(rng, v, opts, case):
    surr = has_surrogate(v)
    out_b, err_b = call(quelm.dumps, v, opts)
    out_b2, err_b2 = call(quelm.dumps_bytes, v, opts)
    out_s, err_s = call(quelm.dumps_str, v, opts)
    assert type(err_b) is type(err_b2), (case, err_b, err_b2)
    assert out_b == out_b2, case
    again, err_again = call(quelm.dumps, v, opts)
    assert type(err_again) is type(err_b) and again == out_b, (case, err_b, err_again)
    if err_b is not None:
        assert isinstance(err_b, (TypeError, ValueError, RecursionError, OverflowError)), (case, err_b)
    if not surr:
        assert type(err_s) is type(err_b), (case, err_b, err_s)
        if out_b is not None:
            assert out_s == out_b.decode(), case
    elif err_b is None and plain(v):
        raise AssertionError((case, "surrogate written to bytes", v, opts, out_b))
    if plain(v) and opts.get("default") is None and not opts.get("non_str_keys"):
        # json.dumps decides alone (depth stays far below both limits)
        jopts = {"separators": (",", ":"), "ensure_ascii": False, "allow_nan": False,
                 "sort_keys": bool(opts.get("sort_keys"))}
        if opts.get("indent") is not None:
            jopts["indent"] = opts["indent"]
            jopts["separators"] = (",", ": ")
        try:
            expected = json.dumps(v, **jopts)
        except (ValueError, TypeError) as e:
            assert err_s is not None, (case, e)
        else:
            if not surr:
                assert err_b is None, (case, err_b)
                if has_float(v):
                    # float text differs by design (fixed notation from 1e-5, no exponent
                    # padding): compare the values read back
                    assert same(json.loads(out_b), json.loads(expected)), (case, out_b, expected)
                    assert same(json.loads(out_s), json.loads(expected)), (case, out_s, expected)
                    return
                assert out_b.decode() == expected, (case, out_b, expected)
            if surr and (opts.get("sort_keys") or opts.get("indent") is not None):
                # laid-out text goes through bytes: surrogates fail there
                assert isinstance(err_s, UnicodeEncodeError), (case, err_s)
            elif has_float(v):
                assert err_s is None and same(json.loads(out_s), json.loads(expected)), case
            else:
                assert err_s is None and out_s == expected, (case, out_s, expected, err_s)
    if out_b is not None:
        try:
            expected = view(v, opts)
        except Skip:
            json.loads(out_b)
            return
        assert json.loads(out_b) == expected or math.nan in [expected], (case, out_b, expected)
        assert quelm.loads(out_b) == expected, case


def rand_opts(rng):
    opts = {}
    if rng.random() < 0.3:
        opts["sort_keys"] = rng.random() < 0.7
    if rng.random() < 0.3:
        opts["indent"] = rng.choice([None, 0, 1, 2, 4, 8, rng.randrange(9)])
    if rng.random() < 0.3:
        opts["non_str_keys"] = True
    if rng.random() < 0.2:
        opts["passthrough"] = rng.randrange(16)
    if rng.random() < 0.3:
        opts["default"] = rng.choice([list, str, repr, None])
    return opts


# -- loads ------------------------------------------------------------------------------------

TOKENS = ['"', "\\", "\\u", "\\ud800", "\\udc00", "\\ud83d\\ude00", "{", "}", "[", "]", ",", ":",
          "\x00", "\xff", " ", "\n", "1e", "-", ".", "0", "NaN", "Infinity", "true", "nul", "1e400",
          "\ufeff", "\u00e9", "\U0001f600", "\ud800", "123456789012345678901234567890", "-0.0e-5"]


def mutate(rng, text):
    s = list(text)
    for _ in range(rng.randrange(1, 5)):
        op = rng.randrange(4)
        pos = rng.randrange(len(s) + 1)
        if op == 0 and s:
            del s[pos:pos + rng.randrange(1, 10)]
        elif op == 1:
            s[pos:pos] = list(rng.choice(TOKENS))
        elif op == 2 and s:
            s[min(pos, len(s) - 1)] = chr(rng.randrange(0x80) if rng.random() < 0.8 else rng.randrange(0x110000))
        else:
            s = s[:pos]
    return "".join(s)


def forms(text):
    yield "str", text
    try:
        b = text.encode()
    except UnicodeEncodeError:
        b = text.encode("utf-8", "surrogatepass")
    yield "bytes", b
    yield "bytearray", bytearray(b)
    yield "memoryview", memoryview(b)


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (a != a and b != b)
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def check_loads(text, case):
    for name, arg in forms(text):
        for lenient in (False, True):
            try:
                got = quelm.loads(arg, lenient=lenient)
                err = None
            except (json.JSONDecodeError, RecursionError) as e:
                got, err = None, e
            except Exception as e:  # noqa: BLE001
                raise AssertionError((case, name, lenient, "unexpected", repr(e)))
            if isinstance(err, json.JSONDecodeError):
                assert 0 <= err.pos <= len(err.doc), (case, name, err)
            try:
                raw = arg if name == "str" else bytes(arg)
                if name != "str" and json.detect_encoding(raw) != "utf-8":
                    continue  # json guesses UTF-16/32 from NUL bytes; quelm reads UTF-8 only
                expected, jerr = json.loads(raw), None
            except (ValueError, RecursionError, UnicodeDecodeError) as e:
                expected, jerr = None, e
            if lenient:
                # json's own leniency differs (NaN, overflow); only what strict json accepts
                # must come out the same.
                if jerr is None and err is None:
                    assert same(got, expected), (case, name, lenient, got, expected)
                continue
            if jerr is None:
                if err is None:
                    assert same(got, expected), (case, name, got, expected)
                else:
                    # json takes NaN/Infinity and a BOM-free str of lone surrogates; quelm's
                    # strict mode rejects those, so only the other cases are faults.
                    assert not plain_text(text) or not finite(expected), \
                        (case, name, "quelm rejected", repr(err), text[:60])
            else:
                assert err is not None, (case, name, "quelm accepted", got, repr(jerr))


LONE_ESCAPE = re.compile(r"\\u[dD][89a-fA-F]")


def plain_text(text):
    """True when json.loads and strict quelm must agree: no NaN/Infinity, overflow, BOM or
    lone surrogate, which json takes and strict JSON refuses."""
    if any(0xD800 <= ord(c) < 0xE000 for c in text) or text.startswith("\ufeff"):
        return False
    return "NaN" not in text and "Infinity" not in text and "1e400" not in text and \
        LONE_ESCAPE.search(text) is None


def rand_json_text(rng):
    v = rand_value(rng, 3)
    try:
        text = json.dumps(view(v, {}), ensure_ascii=rng.random() < 0.5,
                          indent=rng.choice([None, None, 1]))
    except (Skip, ValueError):
        text = '{"a":[1,2.5,"x"],"b":null}'
    return mutate(rng, text) if rng.random() < 0.8 else text


def main():
    seed, seconds = int(sys.argv[1]), float(sys.argv[2])
    rng = random.Random(seed)
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        case = (seed, n)
        v = rand_value(rng, rng.randrange(1, 5))
        opts = rand_opts(rng)
        if opts.get("non_str_keys"):
            v = rand_value(rng, rng.randrange(1, 4), non_str=True)
        check_dumps(rng, v, opts, case)
        check_loads(rand_json_text(rng), case)
        n += 1
    print("ok", n)


if __name__ == "__main__":
    main()
