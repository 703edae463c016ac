"""Mutation fuzzer for quelm.loads: mutates corpus snippets and checks that every input
either parses (strict results equal json.loads's where json accepts it) or raises the
expected exception types with a position inside the document. Run it against a sanitizer
build to catch memory errors:

    LD_PRELOAD=$(g++ -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0 \\
        PYTHONMALLOC=malloc PYTHONPATH=build-asan python tools/fuzz_loads.py SEED COUNT
"""
import json
import random
import sys
from pathlib import Path

import quelm

CORPUS = Path(__file__).resolve().parents[1] / "data"
TOKENS = [b'"', b"\\", b"\\u", b"\\ud800", b"\\udc00", b"{", b"}", b"[", b"]", b",", b":",
          b"\x00", b"\xff", b"\xc3", b"\xe2\x82", b" ", b"\n", b"1e", b"-", b".", b"0", b"NaN",
          b"Infinity", b"true", b"nul"]


def seeds():
    out = [p.read_bytes()[:3000] for p in sorted(CORPUS.glob("*.json"))] if CORPUS.is_dir() else []
    out.append(b'{"a":[1,2.5e10,"x\\n\\u00e9\\ud83d\\ude00",true,null,{"b":-0.0}]}')
    out.append(b'["' + b"\\n" * 50 + "\u00e9".encode() * 30 + b'"]')
    return out


def mutate(rng, data):
    b = bytearray(data)
    for _ in range(rng.randrange(1, 6)):
        op = rng.randrange(4)
        pos = rng.randrange(len(b) + 1)
        if op == 0 and b:
            del b[pos : pos + rng.randrange(1, 20)]
        elif op == 1:
            b[pos:pos] = rng.choice(TOKENS)
        elif op == 2 and b:
            b[min(pos, len(b) - 1)] = rng.randrange(256)
        else:
            b = b[:pos]
    return bytes(b)


def check(data):
    for arg in (data, memoryview(data), bytearray(data)):
        for lenient in (False, True):
            try:
                result = quelm.loads(arg, lenient=lenient)
            except json.JSONDecodeError as e:
                assert 0 <= e.pos <= len(e.doc), (data, e)
                continue
            except (ValueError, RecursionError):
                continue
            if not lenient:
                try:
                    expected = json.loads(data)
                except (ValueError, RecursionError):
                    continue
                assert result == expected or result != result, data
    try:
        text = data.decode()
    except UnicodeDecodeError:
        return
    try:
        quelm.loads(text)
    except json.JSONDecodeError:
        pass


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    pool = seeds()
    for _ in range(count):
        check(mutate(rng, rng.choice(pool)))
    print("ok", count)


if __name__ == "__main__":
    main()
