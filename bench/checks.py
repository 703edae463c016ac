"""Checks that a library's result is right before its time is reported.

`loads` results must equal what `json.loads` makes of the text: same types (1 is not 1.0 nor
True), same values, same key order, NaN equal to NaN and -0.0 apart from 0.0. `dumps` results
must be of the asked type and, read back with `json.loads`, give the input again (in sorted key
order for sort_keys). A library whose result fails is shown as wrong, never as fast.
"""
from __future__ import annotations

import dataclasses
import json
import marshal
import math
from typing import Optional

from bench.documents import Document
from bench.libraries import Operation


def image(value) -> Optional[bytes]:
    """marshal's form of a value, without back-references (they depend on reference counts);
    None for a value marshal refuses (a subclass, or nested deeper than marshal goes)."""
    try:
        return marshal.dumps(value, 2)
    except ValueError:
        return None


def _same_image(got, expected, expected_image: Optional[bytes]) -> bool:
    """True when marshal writes both alike: then they are equal by every rule below (marshal
    writes each type apart, floats bit for bit and keys in order, and refuses subclasses)."""
    mine = image(got)
    if mine is None:
        return False
    return mine == (expected_image if expected_image is not None else image(expected))


def first_difference(got, expected, expected_image: Optional[bytes] = None) -> Optional[str]:
    """Where `got` first differs from `expected`, as a path like $.statuses[3].id; None if equal.

    Walks with its own stack so that deeply nested documents do not hit the recursion limit;
    a value marshal writes alike is equal without the walk (a NaN of another payload, an
    interned str or a subclass takes the walk).
    """
    if _same_image(got, expected, expected_image):
        return None
    stack = [(got, expected, None)]
    while stack:
        x, y, where = stack.pop()
        tx = type(x)
        if tx is not type(y):
            return f"{_path(where)}: {tx.__name__} instead of {type(y).__name__}"
        if tx is dict:
            if len(x) != len(y) or list(x) != list(y):
                return f"{_path(where)}: keys differ"
            stack.extend((x[k], y[k], (where, k)) for k in x)
        elif tx is list:
            if len(x) != len(y):
                return f"{_path(where)}: {len(x)} items instead of {len(y)}"
            stack.extend((a, b, (where, i)) for i, (a, b) in enumerate(zip(x, y)))
        elif tx is float:
            same = (x == y and (x != 0.0 or math.copysign(1.0, x) == math.copysign(1.0, y))) \
                or (x != x and y != y)
            if not same:
                return f"{_path(where)}: {x!r} instead of {y!r}"
        elif x != y:
            shown = repr(x) if len(repr(x)) < 60 else repr(x)[:57] + "..."
            return f"{_path(where)}: {shown} instead of {y!r:.60}"
    return None


def _path(where) -> str:
    parts = []
    while where is not None:
        where, key = where
        parts.append(f"[{key}]" if isinstance(key, int) else f".{key}")
    return "$" + "".join(reversed(parts))


def _sorted_keys_hook(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys):
        raise ValueError("keys not in sorted order")
    return dict(pairs)


@dataclasses.dataclass
class Verdict:
    status: str  # "ok", "wrong", "error" (raised), "not built" (NotImplementedError)
    detail: str = ""
    same_text: Optional[bool] = None  # dumps only: byte-identical to json's text
    text_example: str = ""  # where the text first differs from json's


class References:
    """json's own results for one document, made once and shared by every library's check."""

    def __init__(self, doc: Document):
        self.doc = doc
        self._texts: dict = {}
        self._sorted_value = None
        self._image = None

    def image(self) -> Optional[bytes]:
        if self._image is None:
            self._image = image(self.doc.value) or b""
        return self._image or None

    def text(self, op_key: str) -> Optional[str]:
        if op_key not in self._texts:
            compact = {"separators": (",", ":"), "ensure_ascii": False}
            value = self.doc.value
            if op_key in ("dumps", "dumps_str"):
                self._texts[op_key] = json.dumps(value, **compact)
            elif op_key == "dumps_sort_keys":
                self._texts[op_key] = json.dumps(value, sort_keys=True, **compact)
            elif op_key == "dumps_indent":
                self._texts[op_key] = json.dumps(value, indent=2, ensure_ascii=False)
            else:
                self._texts[op_key] = None
        return self._texts[op_key]

    def sorted_value(self):
        if self._sorted_value is None:
            self._sorted_value = json.loads(self.text("dumps_sort_keys"))
        return self._sorted_value


def check(op: Operation, call, refs: References) -> Verdict:
    """Runs `call` once and judges its result."""
    try:
        result = call()
    except NotImplementedError as exc:
        return Verdict("not built", str(exc))
    except Exception as exc:
        return Verdict("error", f"{type(exc).__name__}: {exc}")
    doc = refs.doc
    if op.family == "loads":
        diff = first_difference(result, doc.value, refs.image())
        return Verdict("wrong", diff) if diff else Verdict("ok")

    if type(result) is not op.returns:
        return Verdict("wrong", f"returned {type(result).__name__}, not {op.returns.__name__}")
    try:
        text = result.decode("utf-8") if isinstance(result, bytes) else result
    except UnicodeDecodeError as exc:
        return Verdict("wrong", f"output is not UTF-8 ({exc})")
    try:
        if op.key == "dumps_sort_keys":
            back = json.loads(text, object_pairs_hook=_sorted_keys_hook)
            expected = refs.sorted_value()
            expected_image = None
        else:
            back = json.loads(text)
            expected = doc.value
            expected_image = refs.image()
    except ValueError as exc:
        return Verdict("wrong", f"json.loads rejects the output: {exc}")
    diff = first_difference(back, expected, expected_image)
    if diff:
        return Verdict("wrong", f"read back: {diff}")
    if op.key == "dumps_indent" and isinstance(doc.value, (dict, list)) and doc.value \
            and "\n" not in text:
        return Verdict("wrong", "output is not indented")
    reference = refs.text(op.key)
    if text == reference:
        return Verdict("ok", same_text=True)
    return Verdict("ok", same_text=False, text_example=_text_difference(text, reference))


def _text_difference(text: str, reference: str) -> str:
    at = next((i for i, (a, b) in enumerate(zip(text, reference)) if a != b),
              min(len(text), len(reference)))
    start = max(0, at - 12)
    return f"`{text[start:at + 12]!r}` where json writes `{reference[start:at + 12]!r}`"
