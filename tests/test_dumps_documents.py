"""Whole documents of JSON types: the benchmark corpus and random documents give the same
bytes as the standard library's compact encoder (floats in quelm's layout)."""
import json
import math
import random
import struct

import pytest

import quelm
from corpus import CORPUS_NAMES, corpus_files
from dumps_reference import float_text, reference_dumps


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus_document(path):
    doc = json.loads(path.read_bytes())
    expected = reference_dumps(doc)
    assert quelm.dumps(doc) == expected
    assert quelm.dumps_bytes(doc) == expected
    assert quelm.dumps_str(doc) == expected.decode()
    # Guarded mode (a default that is never called) writes the same bytes.
    assert quelm.dumps(doc, default=lambda o: 1 / 0) == expected


def test_corpus_is_present():
    assert [p.name for p in corpus_files()] == CORPUS_NAMES
    assert all(p.stat().st_size > 0 for p in corpus_files())


def test_float_layout_agrees_with_json_where_repr_has_no_exponent():
    for value in [0.0, -0.0, 1.5, 123456789012345.6, 0.0001, 1e15, 2.5e-3]:
        assert float_text(value) == json.dumps(value)
    assert float_text(1e-5) == "0.00001"
    assert float_text(1.5e-7) == "1.5e-7"
    assert float_text(1e16) == "1e+16"


CHARS = ("abcxyz \"\\/\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x7f\x80\xe9\xff"
         "\u0100\u07ff\u0800\u20ac\uffff\U00010000\U0001f600\U0010ffff")


def random_str(rng):
    n = rng.choice([0, 1, 2, 5, 8, 15, 16, 17, 31, 33, 64, 100, 255, 256, 300])
    alphabet = rng.choice([CHARS[:6], CHARS[:23], CHARS, CHARS[6:]])
    return "".join(rng.choices(alphabet, k=n))


def random_float(rng):
    kind = rng.randrange(4)
    if kind == 0:
        while True:
            value = struct.unpack("<d", rng.randbytes(8))[0]
            if math.isfinite(value):
                return value
    if kind == 1:
        return rng.uniform(-1e6, 1e6)
    if kind == 2:
        return rng.choice([0.0, -0.0, 1e-5, 1e-6, 1e15, 1e16, 5e-324, 1.7976931348623157e308])
    return float(rng.randrange(-10**6, 10**6)) / 8


def random_int(rng):
    bits = rng.choice([1, 8, 30, 31, 59, 60, 62, 63, 64, 65, 100, 300])
    return rng.randrange(-(2**bits), 2**bits)


def random_value(rng, depth):
    k = rng.randrange(10 if depth < 5 else 6)
    if k == 0:
        return random_str(rng)
    if k == 1:
        return random_int(rng)
    if k == 2:
        return random_float(rng)
    if k == 3:
        return rng.choice([True, False, None])
    if k == 4:
        return [random_int(rng) if rng.random() < 0.5 else random_float(rng)
                for _ in range(rng.randrange(40))]
    if k == 5:
        return random_str(rng)
    if k in (6, 7):
        return {random_str(rng): random_value(rng, depth + 1) for _ in range(rng.randrange(8))}
    if k == 8:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(8))]
    return tuple(random_value(rng, depth + 1) for _ in range(rng.randrange(5)))


@pytest.mark.parametrize("seed", range(300))
def test_random_document(seed):
    rng = random.Random(seed)
    doc = random_value(rng, 0)
    expected = reference_dumps(doc)
    assert quelm.dumps(doc) == expected
    assert quelm.dumps(doc, default=str) == expected


def test_large_documents_grow_the_output():
    rng = random.Random(7)
    for size in [10, 1000, 100000, 400000]:
        doc = [random_value(rng, 3) for _ in range(size // 10)]
        assert quelm.dumps(doc) == reference_dumps(doc)
    big = ["x" * 1000] * 3000  # several MB, past the 1 MiB growth jump
    assert quelm.dumps(big) == reference_dumps(big)
