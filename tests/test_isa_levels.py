"""Every instruction-set level through the module's own wiring.

The kernel tests compare each vector variant with the scalar path; here the module is
imported once per level with QUELM_FORCE_ISA (which only lowers the level the dispatch
picks), so that the lower levels' paths run from loads and dumps even on a processor that
has the highest. Each level must give exactly the expected results (the standard library's
and the reference encoders'): a fault in code that every level shares fails as well as one
in a single level's kernel.
"""
import json
import os
import pathlib
import subprocess
import sys

import pytest

import quelm

from corpus import corpus_files
from level_checks import checks

CORPUS = corpus_files()[0].parent
TESTS = pathlib.Path(__file__).resolve().parent

# Prints one line of JSON: {check name: repr of its result}. An exception that no check
# expects ends the run with its traceback.
RUN_CHECKS = """
import json, sys
import quelm
from level_checks import checks
print(json.dumps({name: repr(run(quelm)) for name, run, _ in checks(sys.argv[1])}))
"""


def run_checks(force):
    env = dict(os.environ)
    env.pop("QUELM_FORCE_ISA", None)
    if force is not None:
        env["QUELM_FORCE_ISA"] = force
    # The quelm this suite imports, whatever the working directory.
    code = "import sys; sys.path[:0] = [%r, %r]\n%s" % (
        str(pathlib.Path(quelm.__file__).parent), str(TESTS), RUN_CHECKS)
    r = subprocess.run([sys.executable, "-c", code, str(CORPUS)], env=env,
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


@pytest.fixture(scope="module")
def expected():
    return {name: repr(want()) for name, _, want in checks(CORPUS)}


@pytest.fixture(scope="module")
def default_results():
    return run_checks(None)


@pytest.mark.parametrize("level", [None, "sse", "avx2", "avx512", "unknown"])
def test_each_level_gives_the_expected_results(level, expected, default_results):
    results = default_results if level is None else run_checks(level)
    assert results.keys() == expected.keys()
    differing = [name for name in results if results[name] != expected[name]]
    assert differing == []


def test_checks_reach_the_kernels(default_results):
    # The compact checks would prove nothing if they failed before reaching the writer or
    # the reader, or if the expected results were computed wrongly.
    assert default_results["dumps 0"] == repr(b'""')
    assert default_results["loads 0"] == repr([""])
    assert default_results["dumps_str list 0"] == repr('["\u20ac",""' + ',"' + "x" * 600 + '"]')
    assert default_results["invalid 0"] == repr(("str is not valid UTF-8", 2))
    assert default_results["indent 0"] == repr(b'{\n  "k": [\n    "",\n    {\n      "a": [\n'
                                               b'        1,\n        ""\n      ]\n    }\n  ]\n}')
    assert default_results["short indent 0/3"] == repr(b'[\n   {\n      "a": ""\n   }\n]')
    assert sum(name.startswith("corpus ") for name in default_results) == 20
