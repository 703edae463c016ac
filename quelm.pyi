# Type stubs of the quelm extension module (installed with it; checked by stubtest in CI).
from collections.abc import Callable
from json import JSONDecodeError as JSONDecodeError
from typing import Any, Final

__all__ = [
    "JSONDecodeError",
    "JSONEncodeError",
    "PASSTHROUGH_DATACLASS",
    "PASSTHROUGH_DATETIME",
    "PASSTHROUGH_ENUM",
    "PASSTHROUGH_UUID",
    "__version__",
    "dumps",
    "dumps_bytes",
    "dumps_str",
    "loads",
]

__version__: Final[str]

PASSTHROUGH_DATETIME: Final = 1
PASSTHROUGH_UUID: Final = 2
PASSTHROUGH_DATACLASS: Final = 4
PASSTHROUGH_ENUM: Final = 8

class JSONEncodeError(TypeError, ValueError): ...

def loads(data: str | bytes | bytearray | memoryview, /, *, lenient: bool = False) -> Any: ...
def dumps(
    obj: object,
    /,
    *,
    default: Callable[[Any], object] | None = None,
    passthrough: int | None = 0,
    non_str_keys: bool = False,
    indent: int | None = None,
    sort_keys: bool = False,
) -> bytes: ...
def dumps_bytes(
    obj: object,
    /,
    *,
    default: Callable[[Any], object] | None = None,
    passthrough: int | None = 0,
    non_str_keys: bool = False,
    indent: int | None = None,
    sort_keys: bool = False,
) -> bytes: ...
def dumps_str(
    obj: object,
    /,
    *,
    default: Callable[[Any], object] | None = None,
    passthrough: int | None = 0,
    non_str_keys: bool = False,
    indent: int | None = None,
    sort_keys: bool = False,
) -> str: ...
