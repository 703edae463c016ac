"""Every part of quelm's typed surface, used as intended: `mypy --strict` must accept this file
with the installed stubs, and running it checks that the module does what the stubs say."""
import datetime
import json
import uuid
from typing import Any

import quelm


def default(obj: object) -> object:
    if isinstance(obj, set):
        return sorted(obj)
    raise TypeError(f"not serializable: {type(obj).__name__}")


inputs: list[str | bytes | bytearray | memoryview] = [
    '{"a": [1, 2.5, null]}', b'{"a": [1, 2.5, null]}', bytearray(b'{"a": [1, 2.5, null]}'),
    memoryview(b'{"a": [1, 2.5, null]}'),
]
for data in inputs:
    value: Any = quelm.loads(data)
    assert value == {"a": [1, 2.5, None]}
    assert quelm.loads(data, lenient=True) == value
assert quelm.loads(b"NaN", lenient=True) != 0

flags: int = quelm.PASSTHROUGH_DATETIME | quelm.PASSTHROUGH_UUID
flags |= quelm.PASSTHROUGH_DATACLASS | quelm.PASSTHROUGH_ENUM
assert flags == 15
doc = {"b": {3, 1}, "a": datetime.date(2024, 1, 2), 1: uuid.UUID(int=0)}
written: bytes = quelm.dumps(doc, default=default, passthrough=0, non_str_keys=True, indent=2,
                             sort_keys=True)
assert written == quelm.dumps_bytes(doc, default=default, passthrough=None, non_str_keys=True,
                                    indent=2, sort_keys=True)
text: str = quelm.dumps_str(doc, default=default, non_str_keys=True, indent=None)
assert json.loads(text) == json.loads(quelm.dumps(doc, default=default, non_str_keys=True))
assert quelm.dumps(datetime.date(2024, 1, 2), passthrough=flags, default=str) == b'"2024-01-02"'
assert quelm.dumps([1], default=None) == b"[1]"

try:
    quelm.dumps(object())
except quelm.JSONEncodeError as exc:
    as_type_error: TypeError = exc
    as_value_error: ValueError = exc
else:
    raise AssertionError("JSONEncodeError not raised")

try:
    quelm.loads(b"[1,")
except quelm.JSONDecodeError as exc:
    same: json.JSONDecodeError = exc
    position: int = exc.pos
    assert position == 3
else:
    raise AssertionError("JSONDecodeError not raised")

version: str = quelm.__version__
names: list[str] = quelm.__all__
assert set(names) <= set(dir(quelm))
