"""The operations, the libraries under test, and how each library performs each operation.

A library's table maps an operation to a factory (a Shape): given a document, the factory returns
the zero-argument callable that is timed, or None where the library has no such option; the
fresh timing takes from it a loop that writes each of a list of values once. Baselines
are configured to write the same text as `json` where they can (compact separators, non-ASCII
kept as UTF-8, slashes not escaped), and each is called the way its documentation recommends
for speed (msgspec through reusable Encoder and Decoder objects). A library that returns str
where bytes are asked for (or bytes for str) pays for the conversion, as its user would.
"""
from __future__ import annotations

import dataclasses
import functools
import importlib
import importlib.metadata
import time
from typing import Callable, Optional

from bench.documents import Document


@dataclasses.dataclass(frozen=True)
class Operation:
    key: str
    title: str
    family: str  # "loads" or "dumps": the speed goal that applies
    returns: type  # what a dumps operation must return


OPERATIONS = [
    Operation("loads_bytes", "loads(bytes)", "loads", object),
    Operation("loads_str", "loads(str)", "loads", object),
    Operation("dumps", "dumps() to bytes", "dumps", bytes),
    Operation("dumps_sort_keys", "dumps(sort_keys=True)", "dumps", bytes),
    Operation("dumps_indent", "dumps(indent=2)", "dumps", bytes),
    Operation("dumps_str", "dumps_str() to str", "dumps", str),
]
OPERATION_BY_KEY = {op.key: op for op in OPERATIONS}

Factory = Callable[[Document], Optional[Callable[[], object]]]


@dataclasses.dataclass
class Library:
    name: str
    module_name: str
    distribution: str
    version: str = ""
    location: str = ""
    error: str = ""  # why it could not be imported
    ops: dict = dataclasses.field(default_factory=dict)  # operation key -> Factory

    @property
    def available(self) -> bool:
        return not self.error


# --- call shapes ------------------------------------------------------------------------------

def _bound(func, value, kwargs: dict):
    """A callable of no arguments that calls func(value, **kwargs) as a call site writes it.

    functools.partial with keywords copies its keyword dict into every call, which costs a
    tiny document's call more than the library's own work (and which a pre-built encoder, or a
    partial without keywords, does not pay); so the keywords are written out in the call.
    """
    if not kwargs:
        return functools.partial(func, value)
    for name in kwargs:
        if not name.isidentifier():
            raise ValueError(f"not a keyword name: {name!r}")
    names = {f"_k{i}": v for i, v in enumerate(kwargs.values())}
    call = ", ".join(f"{name}=_k{i}" for i, name in enumerate(kwargs))
    return eval(f"lambda: _func(_value, {call})", {"_func": func, "_value": value, **names})


_AFTER = {"": "", "encode": ".encode()", "decode": ".decode()"}


class Shape:
    """How a library performs one operation: func(document.<source>, **kwargs), its result
    then encoded or decoded where the library returns str for bytes or the reverse.

    Called with a document, it gives the zero-argument callable that the repeated timing calls
    on one value; `loop()` gives the function that the fresh timing calls with a list of
    values, once on each, returning the seconds the calls took.
    """

    def __init__(self, func, source: str, kwargs: dict, after: str = "") -> None:
        for name in kwargs:
            if not name.isidentifier():
                raise ValueError(f"not a keyword name: {name!r}")
        self.func, self.source, self.kwargs, self.after = func, source, dict(kwargs), after

    def __call__(self, doc: Document) -> Callable[[], object]:
        write = _bound(self.func, getattr(doc, self.source), self.kwargs)
        if self.after == "encode":
            def call():
                return write().encode()
            return call
        if self.after == "decode":
            def call():
                return write().decode()
            return call
        return write

    def loop(self) -> Callable[[list], float]:
        names = {f"_k{i}": v for i, v in enumerate(self.kwargs.values())}
        call = "".join(f", {name}=_k{i}" for i, name in enumerate(self.kwargs))
        source = ("def loop(values):\n"
                  "    start = _clock()\n"
                  "    for value in values:\n"
                  f"        _func(value{call}){_AFTER[self.after]}\n"
                  "    return _clock() - start\n")
        scope = {"_func": self.func, "_clock": time.perf_counter, **names}
        exec(source, scope)
        return scope["loop"]


def _direct(func, source: str, **kwargs) -> Factory:
    """func(document.<source>, **kwargs) called as it is."""
    return Shape(func, source, kwargs)


def _encoded(func, **kwargs) -> Factory:
    """A str-returning writer asked for bytes."""
    return Shape(func, "value", kwargs, "encode")


def _decoded(func, **kwargs) -> Factory:
    """A bytes-returning writer asked for str."""
    return Shape(func, "value", kwargs, "decode")


def _loaders(loads) -> dict:
    return {"loads_bytes": _direct(loads, "data"), "loads_str": _direct(loads, "text")}


# --- the libraries ----------------------------------------------------------------------------

def _quelm_ops(m) -> dict:
    return {
        **_loaders(m.loads),
        "dumps": _direct(m.dumps, "value"),
        "dumps_sort_keys": _direct(m.dumps, "value", sort_keys=True),
        "dumps_indent": _direct(m.dumps, "value", indent=2),
        "dumps_str": _direct(m.dumps_str, "value"),
    }


def _stdlib_style_ops(m) -> dict:
    """json and simplejson share one interface."""
    compact = {"separators": (",", ":"), "ensure_ascii": False}
    return {
        **_loaders(m.loads),
        "dumps": _encoded(m.dumps, **compact),
        "dumps_sort_keys": _encoded(m.dumps, sort_keys=True, **compact),
        # With an indent, json's default separators are (",", ": "), the usual layout.
        "dumps_indent": _encoded(m.dumps, indent=2, ensure_ascii=False),
        "dumps_str": _direct(m.dumps, "value", **compact),
    }


def _orjson_ops(m) -> dict:
    return {
        **_loaders(m.loads),
        "dumps": _direct(m.dumps, "value"),
        "dumps_sort_keys": _direct(m.dumps, "value", option=m.OPT_SORT_KEYS),
        "dumps_indent": _direct(m.dumps, "value", option=m.OPT_INDENT_2),
        "dumps_str": _decoded(m.dumps),
    }


def _msgspec_ops(m) -> dict:
    encoder = m.json.Encoder()
    try:
        sorted_encoder = m.json.Encoder(order="sorted")
    except TypeError:  # releases before 0.18 cannot sort
        sorted_encoder = None
    ops = {
        **_loaders(m.json.Decoder().decode),
        "dumps": _direct(encoder.encode, "value"),
        # msgspec.json.format is a second pass over the text, not an option of the writer.
        "dumps_indent": None,
        "dumps_str": _decoded(encoder.encode),
    }
    ops["dumps_sort_keys"] = _direct(sorted_encoder.encode, "value") if sorted_encoder else None
    return ops


def _ujson_ops(m) -> dict:
    same_text = {"ensure_ascii": False, "escape_forward_slashes": False}
    return {
        **_loaders(m.loads),
        "dumps": _encoded(m.dumps, **same_text),
        "dumps_sort_keys": _encoded(m.dumps, sort_keys=True, **same_text),
        "dumps_indent": _encoded(m.dumps, indent=2, **same_text),
        "dumps_str": _direct(m.dumps, "value", **same_text),
    }


def _rapidjson_ops(m) -> dict:
    return {
        **_loaders(m.loads),
        "dumps": _encoded(m.dumps, ensure_ascii=False),
        "dumps_sort_keys": _encoded(m.dumps, sort_keys=True, ensure_ascii=False),
        "dumps_indent": _encoded(m.dumps, indent=2, ensure_ascii=False),
        "dumps_str": _direct(m.dumps, "value", ensure_ascii=False),
    }


# name, module, distribution on PyPI, table builder; quelm first, then the baselines.
_CATALOGUE = [
    ("quelm", "quelm", "quelm", _quelm_ops),
    ("json", "json", "", _stdlib_style_ops),
    ("orjson", "orjson", "orjson", _orjson_ops),
    ("msgspec", "msgspec", "msgspec", _msgspec_ops),
    ("ujson", "ujson", "ujson", _ujson_ops),
    ("rapidjson", "rapidjson", "python-rapidjson", _rapidjson_ops),
    ("simplejson", "simplejson", "simplejson", _stdlib_style_ops),
]
LIBRARY_NAMES = [entry[0] for entry in _CATALOGUE]
SUBJECT = "quelm"


def _version_of(module, distribution: str) -> str:
    version = getattr(module, "__version__", "")
    if not version and distribution:
        try:
            version = importlib.metadata.version(distribution)
        except importlib.metadata.PackageNotFoundError:
            version = ""
    if not distribution:  # the standard library goes with the interpreter
        import platform
        version = f"Python {platform.python_version()}"
    return str(version)


def load_library(name: str) -> Library:
    for entry_name, module_name, distribution, build in _CATALOGUE:
        if entry_name == name:
            break
    else:
        raise KeyError(name)
    lib = Library(name, module_name, distribution)
    try:
        module = importlib.import_module(module_name)
        lib.ops = build(module)
    except Exception as exc:  # a broken install must not stop the other libraries
        lib.error = f"{type(exc).__name__}: {exc}"
        return lib
    lib.version = _version_of(module, distribution)
    lib.location = getattr(module, "__file__", "") or ""
    if name == "simplejson":
        try:
            importlib.import_module("simplejson._speedups")
        except ImportError:
            lib.version += " (pure Python, no C speedups)"
    return lib


def load_libraries(names: list[str]) -> list[Library]:
    return [load_library(name) for name in names]
