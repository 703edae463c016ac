"""Run a callable in a fresh thread with a chosen stack size (for the stack-guard tests)."""
import threading


def run_with_stack_size(fn, stack_size):
    """Returns {"value": result} or {"error": exception} from fn() run in a new thread."""
    out = {}

    def body():
        try:
            out["value"] = fn()
        except BaseException as e:  # noqa: BLE001 - handed to the test
            out["error"] = e

    old = threading.stack_size(stack_size)
    try:
        t = threading.Thread(target=body)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    return out
