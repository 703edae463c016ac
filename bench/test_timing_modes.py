"""Tests of the bench's copies and timing modes: no library may write another's value (a str
with a cached UTF-8 form would hand that cache on), and a fresh call never meets a value that
was written before."""
import ctypes
import json
import sys

import pytest

from bench import main, timing
from bench.documents import Document
from bench.libraries import OPERATION_BY_KEY, Library, Shape

_as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8AndSize
_as_utf8.argtypes = [ctypes.py_object, ctypes.c_void_p]
_as_utf8.restype = ctypes.c_void_p

VALUE = {"naïve café": ["Größe " * 40, "жёлтый " * 40, "🎉 emoji " * 40, "ascii " * 40],
         "n": [1, 2.5, None, True], "déjà": {"ключ": "значение " * 10}}


def _doc(value=VALUE):
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    return Document("t", "small", text.encode(), text, json.loads(text))


def _strs(value):
    stack, found = [value], []
    while stack:
        v = stack.pop()
        if isinstance(v, str):
            found.append(v)
        elif isinstance(v, dict):
            found.extend(v)
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
    return found


def _uncached_size(s: str) -> int:
    # A str built from its code points has no UTF-8 form cached; a cached one counts in
    # sys.getsizeof.
    return sys.getsizeof("".join(chr(ord(c)) for c in s))


def _recorder(seen):
    def write(value):
        seen.append(value)
        return b"[]"
    return write


def test_each_library_writes_its_own_copy_without_cached_utf8():
    doc = _doc()
    for s in _strs(doc.value):  # the source's strs carry a cache, as after a library's call
        _as_utf8(s, None)
    seen = {"a": [], "b": []}
    libs = [Library(name, name, "", ops={"dumps": Shape(_recorder(seen[name]), "value", {})})
            for name in seen]
    cells = main._check_all([doc], libs, [OPERATION_BY_KEY["dumps"]], [])
    for name in seen:
        cells[("t", "dumps", name)].call()
    (a, *more_a), (b, *more_b) = seen["a"], seen["b"]
    assert all(v is a for v in more_a) and all(v is b for v in more_b)  # one copy, kept
    assert a == b == doc.value and a is not b and a is not doc.value
    for x, y, source in zip(_strs(a), _strs(b), _strs(doc.value)):
        assert x == y == source
        if len(x) > 1:  # the interpreter keeps one object of each one-char Latin-1 str
            assert x is not y and x is not source
            assert sys.getsizeof(x) == _uncached_size(x) < sys.getsizeof(source) or x.isascii()


class _Text(str):
    def encode(self):
        _converted.append(("encode", str(self)))
        return str(self).encode()


class _Data(bytes):
    def decode(self):
        _converted.append(("decode", bytes(self)))
        return bytes(self).decode()


_converted = []


@pytest.mark.parametrize("kwargs, after, result, converted", [
    ({}, "", bytes, []),
    ({"sort_keys": True}, "encode", _Text, [("encode", "1"), ("encode", "2")]),
    ({"indent": 2, "option": 0}, "decode", _Data, [("decode", b"1"), ("decode", b"2")]),
])
def test_fresh_loop_writes_each_value_once_as_the_call_shape_says(kwargs, after, result,
                                                                   converted):
    calls = []

    def write(value, **kw):
        calls.append((value, kw))
        return result(value if result is _Text else value.encode())

    _converted.clear()
    values = ["1", "2"]
    assert Shape(write, "value", kwargs, after).loop()(values) >= 0.0
    assert [(v, kw) for v, kw in calls] == [(v, kwargs) for v in values]
    assert all(v is w for (v, _), w in zip(calls, values))
    assert _converted == converted


@pytest.mark.parametrize("count, batch", [(1, 1), (7, 3), (64, 64), (100, 7)])
def test_fresh_timer_gives_every_call_a_value_built_for_it(count, batch):
    made, written, sizes = [], [], []

    def make():
        made.append(["fresh"])
        return made[-1]

    def loop(values):
        sizes.append(len(values))
        written.extend(values)
        return 0.5

    assert timing.fresh_timer(loop, make, batch)(count) == 0.5 * len(sizes)
    assert len(written) == count and max(sizes) <= batch
    assert len({id(v) for v in made}) == count  # all alive: no id was reused
    assert all(v is m for v, m in zip(written, made))


def test_fresh_figures_only_for_the_writing_operations_asked():
    ops = [OPERATION_BY_KEY[k] for k in ("loads_bytes", "dumps", "dumps_sort_keys")]
    plan = {op.key: main._plan(("on", "off"), timing.TIMING_MODES, ("dumps", "loads_bytes"), op)
            for op in ops}
    assert plan["loads_bytes"] == plan["dumps_sort_keys"] == [("repeated", "on"),
                                                               ("repeated", "off")]
    assert plan["dumps"] == [("repeated", "on"), ("fresh", "on"), ("repeated", "off"),
                             ("fresh", "off")]
    assert main.figure_keys(ops, ("on", "off"), timing.TIMING_MODES, ("dumps",)) == (
        "on", "off", "fresh on", "fresh off")
    assert main.figure_keys(ops, ("off",), ("fresh",), ()) == ()
    assert [timing.split_key(k) for k in ("on", "fresh off")] == [("repeated", "on"),
                                                                  ("fresh", "off")]


def _outcome(cells, keys, ops):
    from types import SimpleNamespace
    return SimpleNamespace(
        docs=[SimpleNamespace(name="d", kind="corpus", size=10)], ops=ops, figure_keys=keys,
        libs=[SimpleNamespace(name=n, available=True, version="1", location="")
              for n in ("quelm", "orjson")], cells=cells)


def test_fresh_figures_have_their_own_goals_and_rows():
    from types import SimpleNamespace
    from bench import report
    from bench.checks import Verdict

    def cell(**medians):
        medians = {k.replace("_", " "): v for k, v in medians.items()}
        return SimpleNamespace(verdict=Verdict("ok"), median=medians.get("on"),
                               medians=medians, benchmark=None, benchmarks={})
    ops = [OPERATION_BY_KEY["dumps"], OPERATION_BY_KEY["dumps_indent"],
           OPERATION_BY_KEY["dumps_sort_keys"]]
    cells = {
        # 1.3x repeated (under the 1.6 mean goal), 1.55x fresh (over its 1.5 goal)
        ("d", "dumps", "quelm"): cell(on=1.0, fresh_on=1.0),
        ("d", "dumps", "orjson"): cell(on=1.3, fresh_on=1.55),
        ("d", "dumps_indent", "quelm"): cell(on=1.0, fresh_on=1.0),
        ("d", "dumps_indent", "orjson"): cell(on=0.9, fresh_on=1.1),
        ("d", "dumps_sort_keys", "quelm"): cell(on=1.0),
        ("d", "dumps_sort_keys", "orjson"): cell(on=2.0),
    }
    rows = {(r["operation"], r["collector"]): r
            for r in report.goals(_outcome(cells, ("on", "fresh on"), ops))}
    assert set(rows) == {("dumps", "on"), ("dumps_indent", "on"), ("dumps_sort_keys", "on"),
                         ("dumps", "fresh on"), ("dumps_indent", "fresh on")}
    assert rows[("dumps", "on")]["geomean_met"] is False
    assert rows[("dumps", "fresh on")]["geomean_met"] is True
    assert rows[("dumps", "fresh on")]["geomean_goal"] == 1.5
    assert rows[("dumps_indent", "on")]["misses"] == ["orjson on d (0.90x)"]
    assert rows[("dumps_indent", "fresh on")]["wins_everywhere"]
    assert rows[("dumps_indent", "fresh on")]["geomean_met"] is None  # no mean goal
    text = report.markdown(SimpleNamespace(
        **vars(_outcome(cells, ("on", "fresh on"), ops)), memory={}, notes=[], mode="quick",
        seconds=1.0, settings={"processes": 1, "values": 1, "warmups": 0, "min_time": 0.01,
                               "loops": 0}))
    assert "## dumps() to bytes: a fresh value for every call" in text
    assert "## dumps(sort_keys=True): a fresh value" not in text
    assert "| dumps(indent=2) | fresh | on | corpus ≥ 1.00x, small ≥ 1.00x: yes |" in text


@pytest.mark.parametrize("bar, marks, width", [
    (5.0, [5.5, 6.0], 2.0),         # fits inside the bar
    (0.2, [0.3, 0.5, 3.0], 1.0),    # outside: the gap after 0.5 holds it
    (0.2, [0.25, 0.8, 1.1, 9.5], 1.5),
    (1.0, [1.0, 1.0, 2.0], 0.5),    # ties with the bar
    (0.5, [1.5, 2.0, 9.99], 1.2),   # no room before the arrow at the end: after 2.0
    (3.0, [2.0], 1.0),              # a mark inside the bar's label room: outside instead
    (10.0, [10.0], 3.0),            # a bar cut at the scale's end, the arrow there
])
def test_value_label_never_lies_over_a_mark(bar, marks, width):
    from bench.plot import label_position
    end, pad = 10.0, 0.1
    x, align = label_position(bar, marks, width, end, pad)
    left, right = (x - width, x) if align == "right" else (x, x + width)
    assert 0.0 <= left and right <= end
    assert not any(left - pad < m < right + pad for m in marks + [end])
