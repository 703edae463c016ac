"""One case of quelm called again from Python code that a quelm call runs, over and over in a
thread with a small stack, until the stack runs out; prints the outcome as JSON. Run in a
child interpreter (see test_stack_guard.py): the fault it looks for ends the process.

    python stack_reentry.py CASE STACK_KIB"""
import json
import sys

import quelm
from thread_stack import run_with_stack_size


class Node:  # written only through `default`
    pass


# Each default calls quelm itself: one Python frame per round, so that the stack runs out
# before the interpreter's recursion limit (raised below) is reached.
def dumps_plain(obj):
    return quelm.dumps([Node()], default=dumps_plain)


def dumps_sorted(obj):
    return quelm.dumps([Node()], default=dumps_sorted, sort_keys=True)


def dumps_indented(obj):
    return quelm.dumps([Node()], default=dumps_indented, indent=2)


def dumps_str(obj):
    return quelm.dumps_str([Node()], default=dumps_str)


def loads_then_dumps(obj):
    quelm.loads(b'[[{"k": [1]}]]')
    return quelm.dumps([Node()], default=loads_then_dumps)


# Reads only: a str subclass whose invalid text sends a lenient loads to json.loads, which
# calls the subclass's startswith, which calls loads again.
seen = []


class Reentrant(str):
    def startswith(self, *args):
        try:
            quelm.loads(Reentrant(self), lenient=True)
        except BaseException as e:  # the innermost one is reported
            seen.append(e)
            raise
        return False


CASES = {
    "dumps": dumps_plain,
    "dumps sort_keys": dumps_sorted,
    "dumps indent": dumps_indented,
    "dumps_str": dumps_str,
    "loads from default": loads_then_dumps,
    "loads from lenient fallback": lambda obj: quelm.loads(Reentrant("[1,]"), lenient=True),
}


def described(e):
    return [type(e).__name__, str(e)]


if __name__ == "__main__":
    sys.setrecursionlimit(100_000)
    case = CASES[sys.argv[1]]
    out = run_with_stack_size(lambda: case(None), int(sys.argv[2]) * 1024)
    report = {"error": described(out["error"]) if "error" in out else None,
              "innermost": described(seen[0]) if seen else None}
    print(json.dumps(report))
