"""Allocation failures injected one at a time into loads and dumps calls (valid, invalid,
lenient, sorted, indented, native values): every outcome is a MemoryError or the right
result, and the next call is right. Each call is swept in a child interpreter (see
allocation_failures.py), so that a crash fails only its own case."""
import pathlib
import subprocess
import sys

import pytest

_testcapi = pytest.importorskip("_testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("no allocation failure injection in this interpreter", allow_module_level=True)

from allocation_failures import CALLS  # noqa: E402

SWEEP = pathlib.Path(__file__).with_name("allocation_failures.py")


@pytest.mark.parametrize("mode", ["one", "from"])
@pytest.mark.parametrize("name", list(CALLS))
def test_allocation_failure_sweep(name, mode):
    out = subprocess.run([sys.executable, str(SWEEP), mode, name], capture_output=True,
                         text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-4000:]
    swept, failed = map(int, out.stdout.split()[1:])
    assert failed > 0  # the sweep reached allocations of the call
