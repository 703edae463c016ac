"""Every instruction-set level through the module's own wiring.

The kernel tests compare each vector variant with the scalar path; here the module is
imported once per level with QUELM_FORCE_ISA (which only lowers the level the dispatch
picks), so that the lower levels' paths run from loads and dumps even on a processor that
has the highest. Each level must give exactly the results of the default import.
"""
import json
import os
import pathlib
import subprocess
import sys

import pytest

import quelm

from corpus import corpus_files

CORPUS = corpus_files()[0].parent

# Prints one line of JSON: {check name: repr of its result or of its exception}. The inputs
# reach each kernel's thresholds: escapes around 16/32/48/64-byte blocks, strs of every kind
# and of 128 and 512 bytes and more (the needs-escape scan and the splice's copy-and-check),
# bytes input of 64 bytes and more (the UTF-8 validators), escaped strings of 64 bytes and
# more (the block unescapers), indented output (the layout pass).
CHECKS = r"""
import json, pathlib, sys
import quelm

results = {}

def record(name, fn):
    try:
        results[name] = repr(fn())
    except Exception as exc:
        results[name] = "%s: %s" % (type(exc).__name__, exc)

escapes = ['"', "\\", "\n", "\x00", "\x1f", "\t", "\x7f", "/"]
texts = []
for n in (0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, 130, 600, 70000):
    base = "".join(chr(0x61 + i % 26) for i in range(n))
    texts.append(base)
    for esc in escapes[:6]:
        for at in sorted({0, n // 2, max(n - 1, 0), 15, 16, 31, 32, 47, 48}):
            if at < n:
                texts.append(base[:at] + esc + base[at + 1:])
    texts.append(esc * n)
wide = []
for unit in ("\u00e9", "\u20ac", "\U0001f600"):
    for n in (10, 40, 70, 130, 300, 600, 1500):
        s = (unit + "ab") * (n // 3)
        wide.append(s)
        wide.append(s[: n // 2] + '"' + s[n // 2:])
        wide.append(s + "\\")
        if unit != "\u00e9":
            wide.append(s[: n // 2] + "\udc80" + s[n // 2:])
values = texts + wide

for i, v in enumerate(values):
    record("dumps %d" % i, lambda v=v: quelm.dumps(v))
    record("dumps_str %d" % i, lambda v=v: quelm.dumps_str(v))
    record("dumps list %d" % i, lambda v=v: quelm.dumps([v, {v: v}]))
    record("dumps_str list %d" % i, lambda v=v: quelm.dumps_str(["\u20ac", v, "x" * 600]))
    record("indent %d" % i, lambda v=v: quelm.dumps({"k": [v, {"a": [1, v]}]}, indent=2))
    record("loads %d" % i, lambda v=v: quelm.loads(json.dumps([v]).encode()))
    record("loads ascii str %d" % i, lambda v=v: quelm.loads(json.dumps([v], ensure_ascii=True)))

# Cached UTF-8 (the wide strs, written once above) behind pads in a new thread's 128-byte
# buffer: the bounded copies at every room, giving up where the escapes do not fit.
import threading
def small_rooms(v):
    got = []
    def run():
        for pad in range(0, 120, 7):
            got.append(quelm.dumps(["p" * pad, v, {"k": v}]))
            quelm.dumps(0)
            quelm.dumps(0)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    return got
for i, v in enumerate(wide):
    if len(v) < 256:
        record("cached small rooms %d" % i, lambda v=v: small_rooms(v + '"\n' * (i % 7)))

doc = {"name": "x" * 70, "items": [{"id": i, "t": "a\"b\\c\nd" * i} for i in range(40)]}
record("sort_keys indent", lambda: quelm.dumps(doc, sort_keys=True, indent=4))
record("dumps_str indent", lambda: quelm.dumps_str(doc, indent=1))

invalid = [b"[\"" + b"a" * 70 + bytes([b]) + b"\"]" for b in (0x80, 0xC0, 0xED, 0xF5, 0xFF)]
invalid += [b"[\"" + b"a" * 70 + b"\xe2\x82\"]", b"[\"" + b"\xc3\xa9" * 40 + b"\xf0\x9f\x98\"]"]
invalid += [b"[\"" + b"a" * 80 + b"\\u12G4\"]", b"[\"" + b"\\n" * 40 + b"\x01\"]",
            b"[\"" + b"\xc3\xa9\\n" * 40 + b"\\ud800\"]"]
for i, raw in enumerate(invalid):
    record("invalid %d" % i, lambda raw=raw: quelm.loads(raw))

for path in sorted(pathlib.Path(sys.argv[1]).glob("*.json")):
    raw = path.read_bytes()
    record("corpus loads " + path.name, lambda raw=raw: quelm.loads(raw))
    obj = quelm.loads(raw)
    record("corpus dumps " + path.name, lambda obj=obj: quelm.dumps(obj))
    record("corpus dumps_str " + path.name, lambda obj=obj: quelm.dumps_str(obj))
    record("corpus indent " + path.name, lambda obj=obj: quelm.dumps(obj, indent=2))

print(json.dumps(results))
"""


def run_checks(force):
    env = dict(os.environ)
    env.pop("QUELM_FORCE_ISA", None)
    if force is not None:
        env["QUELM_FORCE_ISA"] = force
    # The quelm this suite imports, whatever the working directory.
    code = "import sys; sys.path.insert(0, %r)\n%s" % (str(pathlib.Path(quelm.__file__).parent),
                                                      CHECKS)
    r = subprocess.run([sys.executable, "-c", code, str(CORPUS)], env=env,
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


@pytest.fixture(scope="module")
def default_results():
    return run_checks(None)


@pytest.mark.parametrize("level", ["sse", "avx2", "avx512", "unknown"])
def test_forced_level_gives_the_default_results(level, default_results):
    results = run_checks(level)
    assert results.keys() == default_results.keys()
    differing = [name for name in results if results[name] != default_results[name]]
    assert differing == []


def test_checks_reach_the_kernels(default_results):
    # The compact checks would prove nothing if they failed before reaching the writer or
    # the reader.
    assert default_results["dumps 0"] == repr(b'""')
    assert default_results["loads 0"] == repr([""])
    assert default_results["dumps_str list 0"] == repr('["\u20ac",""' + ',"' + "x" * 600 + '"]')
    assert default_results["invalid 0"].startswith("JSONDecodeError: ")
    assert default_results["indent 0"] == repr(b'{\n  "k": [\n    "",\n    {\n      "a": [\n'
                                               b'        1,\n        ""\n      ]\n    }\n  ]\n}')
    assert sum(name.startswith("corpus ") for name in default_results) == 20
