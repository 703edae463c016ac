"""The stack guard in threads with small stacks: deep documents give RecursionError with the
stack message instead of overflowing the thread's stack, for every way of writing and for
reading, in every build (frames are several times larger under the sanitizers)."""
import json
import pathlib
import subprocess
import sys

import pytest

import quelm
from thread_stack import run_with_stack_size

WRITE_STACK_MESSAGE = (
    "object nested too deep for this thread's stack (serialize it in a thread with a larger "
    "stack, see threading.stack_size)")
READ_STACK_MESSAGE = (
    "JSON nesting too deep for this thread's stack (run loads in a thread with a larger "
    "stack, see threading.stack_size)")


def nested_dicts(depth):
    # Two keys out of order at every level, so that sort_keys really sorts.
    v = 1
    for i in range(depth):
        v = {"z": v, "a": i}
    return v


def nested_lists(depth):
    v = 1
    for i in range(depth):
        v = [v, i]
    return v


DEEP = 200  # within the writer's depth limit of 254 levels

WRITES = [
    ("dumps dicts", lambda: quelm.dumps(nested_dicts(DEEP))),
    ("dumps lists", lambda: quelm.dumps(nested_lists(DEEP))),
    ("dumps sorted", lambda: quelm.dumps(nested_dicts(DEEP), sort_keys=True)),
    ("dumps indented", lambda: quelm.dumps(nested_dicts(DEEP), indent=1)),
    ("dumps sorted indented", lambda: quelm.dumps(nested_dicts(DEEP), sort_keys=True, indent=2)),
    ("dumps_str", lambda: quelm.dumps_str(nested_dicts(DEEP))),
    ("dumps_str indented", lambda: quelm.dumps_str(nested_dicts(DEEP), indent=1)),
    ("dumps_str sorted", lambda: quelm.dumps_str(nested_dicts(DEEP), sort_keys=True)),
    ("dumps default", lambda: quelm.dumps(nested_lists(DEEP), default=str)),
]

READS = [
    ("loads arrays", lambda: quelm.loads("[" * 100_000)),
    ("loads objects", lambda: quelm.loads('{"k":' * 100_000)),
    ("loads closed arrays", lambda: quelm.loads("[" * 1000 + "]" * 1000)),
    ("loads bytes", lambda: quelm.loads(b'[{"k":' * 500 + b"1" + b"}]" * 500)),
]

STACK_SIZES = [64 * 1024, 32 * 1024]


def outcome(call, stack_size):
    out = run_with_stack_size(call, stack_size)
    if "error" in out:
        return type(out["error"]), str(out["error"])
    return "written", None


@pytest.mark.parametrize("stack_size", STACK_SIZES)
@pytest.mark.parametrize("name, call", WRITES, ids=[w[0] for w in WRITES])
def test_deep_document_written_in_a_small_thread(name, call, stack_size):
    assert outcome(call, stack_size) == (RecursionError, WRITE_STACK_MESSAGE)


@pytest.mark.parametrize("stack_size", STACK_SIZES)
@pytest.mark.parametrize("name, call", READS, ids=[r[0] for r in READS])
def test_deep_document_read_in_a_small_thread(name, call, stack_size):
    assert outcome(call, stack_size) == (RecursionError, READ_STACK_MESSAGE)


@pytest.mark.parametrize("call, want", [
    (lambda: quelm.dumps(nested_dicts(3), sort_keys=True, indent=1),
     b'{\n "a": 2,\n "z": {\n  "a": 1,\n  "z": {\n   "a": 0,\n   "z": 1\n  }\n }\n}'),
    (lambda: quelm.loads("[[[1]]]"), [[[1]]]),
])
def test_shallow_document_in_a_thread_with_room(call, want):
    assert run_with_stack_size(call, 1024 * 1024) == {"value": want}


REENTRY = pathlib.Path(__file__).with_name("stack_reentry.py")
# What the interpreter raises when its own recursion limit comes first (json.dumps under
# the same recursion raises it), on every version.
INTERPRETER_LIMIT = "maximum recursion depth exceeded"


def reentry_outcome(case, stack_kib):
    out = subprocess.run([sys.executable, str(REENTRY), case, str(stack_kib)],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-4000:]
    return json.loads(out.stdout)


def is_recursion_error(described, *messages):
    kind, text = described
    return kind == "RecursionError" and (text in messages or text.startswith(INTERPRETER_LIMIT))


# Each nested walk is shallow, so only the question each call asks before it walks stops the
# chain. A round of "loads from default" calls loads and dumps, and either may be the one to
# find the stack full. The lenient case recurses through loads alone: the innermost loads
# refuses, and each outer one, seeing json.loads fail with RecursionError, raises its own
# decode error.
@pytest.mark.parametrize("stack_kib", [512, 1024])
@pytest.mark.parametrize("case, messages", [
    ("dumps", [WRITE_STACK_MESSAGE]),
    ("dumps sort_keys", [WRITE_STACK_MESSAGE]),
    ("dumps indent", [WRITE_STACK_MESSAGE]),
    ("dumps_str", [WRITE_STACK_MESSAGE]),
    ("loads from default", [READ_STACK_MESSAGE, WRITE_STACK_MESSAGE]),
])
def test_reentered_calls_in_a_small_thread(case, messages, stack_kib):
    report = reentry_outcome(case, stack_kib)
    assert is_recursion_error(report["error"], *messages), report


@pytest.mark.parametrize("stack_kib", [512, 1024])
def test_reentered_lenient_loads_in_a_small_thread(stack_kib):
    report = reentry_outcome("loads from lenient fallback", stack_kib)
    assert report["error"][0] == "JSONDecodeError", report
    assert report["error"][1].startswith("trailing comma is not allowed"), report
    assert is_recursion_error(report["innermost"], READ_STACK_MESSAGE), report
