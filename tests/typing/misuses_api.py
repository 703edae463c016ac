"""Misuses of quelm's API: `mypy --strict` with the installed stubs must report an error on
each line marked "# E" and on no other line."""
import array

import quelm

as_str: str = quelm.dumps(1)  # E
as_bytes: bytes = quelm.dumps_str(1)  # E
also_str: str = quelm.dumps_bytes(1)  # E
quelm.dumps_bytes(1).encode()  # E
quelm.loads(1)  # E
quelm.loads(array.array("b", b"1"))  # E
quelm.loads(data=b"1")  # E
quelm.loads(b"1", strict=True)  # E
quelm.loads(b"1", b"2")  # E
quelm.dumps(1, 2)  # E
quelm.dumps(obj=1)  # E
quelm.dumps(1, indent="  ")  # E
quelm.dumps(1, passthrough="datetime")  # E
quelm.dumps(1, default=1)  # E
quelm.dumps(1, default=lambda a, b: a)  # E
quelm.dumps_str(1, separators=(",", ":"))  # E
quelm.dumps_str(1, ensure_ascii=False)  # E
quelm.PASSTHROUGH_UUID = 3  # E
version: int = quelm.__version__  # E
not_a_key_error: KeyError = quelm.JSONEncodeError()  # E
quelm.load(b"1")  # E
