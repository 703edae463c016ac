"""loads against json.loads: the benchmark corpus (as bytes and as str) and seeded random
documents (nested values, unicode strings with escapes, ints, floats)."""
import json
import math
import random

import pytest

import quelm
from corpus import corpus_files


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.stem)
def test_corpus(path):
    raw = path.read_bytes()
    expected = json.loads(raw)
    assert quelm.loads(raw) == expected
    assert quelm.loads(raw.decode()) == expected
    assert quelm.loads(memoryview(raw)) == expected


CHARS = ["a", "b", " ", "\\", '"', "/", "\n", "\t", "\x00", "\x1f", "\x7f", "é", "ÿ", "Ā",
         "\u20ac", "\uffff", "\U0001f600", "\U0010ffff"]


def random_str(rng):
    n = rng.choice([0, 1, 5, 15, 16, 17, 40, 70, 200])
    return "".join(rng.choice(CHARS) for _ in range(n))


def random_value(rng, depth=0):
    kind = rng.randrange(9 if depth < 6 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randrange(-(10**rng.randrange(1, 25)), 10**rng.randrange(1, 25))
    if kind == 2:
        x = rng.choice([rng.random(), rng.uniform(-1e300, 1e300), rng.random() * 10 ** rng.randrange(-320, 300),
                        0.0, -0.0, 5e-324, 1.7976931348623157e308])
        return x
    if kind in (3, 4, 5):
        return random_str(rng)
    if kind in (6, 7):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 12))]
    return {random_str(rng): random_value(rng, depth + 1) for _ in range(rng.randrange(0, 12))}


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


@pytest.mark.parametrize("seed", range(8))
def test_random_documents(seed):
    rng = random.Random(seed)
    for _ in range(150):
        value = random_value(rng)
        for text in (
            json.dumps(value),
            json.dumps(value, ensure_ascii=False),
            json.dumps(value, indent=rng.choice([1, 2, "\t", " \r\n"])),
        ):
            expected = json.loads(text)
            assert same(quelm.loads(text), expected)
            assert same(quelm.loads(text.encode()), expected)


@pytest.mark.slow
@pytest.mark.parametrize("seed", range(100, 400))
def test_random_documents_long(seed):
    test_random_documents(seed)
