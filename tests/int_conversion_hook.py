"""Run a Python callable inside the interpreter's own conversion of a long digit string.

Since 3.12 the interpreter converts digit strings of more than about 6,000 digits with
Python code (the _pylong module); a profile hook sees that code start, as would a signal
handler or another thread."""
import contextlib
import sys

DIGITS = "7" * 7000  # long enough for the Python-level conversion


def conversion_runs_python_code():
    if not hasattr(sys, "set_int_max_str_digits"):
        return False
    seen = []
    with during_int_conversion(lambda: seen.append(1)):
        int(DIGITS)
    return bool(seen)


@contextlib.contextmanager
def during_int_conversion(action):
    """action() runs once, when the Python-level conversion starts; the digit limit is off."""
    saved_limit = sys.get_int_max_str_digits()
    saved_hook = sys.getprofile()
    done = []

    def hook(frame, event, arg):
        if event == "call" and not done and frame.f_code.co_filename.endswith("_pylong.py"):
            done.append(1)
            action()

    sys.set_int_max_str_digits(0)
    sys.setprofile(hook)
    try:
        yield
    finally:
        sys.setprofile(saved_hook)
        sys.set_int_max_str_digits(saved_limit)
