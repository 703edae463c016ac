"""Tests of the bench's result checks: a wrong result must never pass as right.

Run with `python -m pytest bench` (the project's default test run covers tests/ only).
"""
import json
import math

import pytest

from bench.checks import References, check, first_difference
from bench.documents import Document
from bench.libraries import OPERATION_BY_KEY


@pytest.mark.parametrize("got, expected, where", [
    ({"a": [1, 2.5, None]}, {"a": [1, 2.5, None]}, None),
    ([math.nan], [math.nan], None),                 # NaN equals NaN here
    ([1.0], [1], "$[0]: float instead of int"),     # 1.0 == 1 in Python, not here
    ([True], [1], "$[0]: bool instead of int"),
    ([-0.0], [0.0], "$[0]: -0.0 instead of 0.0"),
    ([0.1 + 0.2], [0.3], "$[0]: 0.30000000000000004 instead of 0.3"),
    ({"b": 1, "a": 2}, {"a": 2, "b": 1}, "$: keys differ"),  # key order counts
    ({"a": {"b": [1, "x"]}}, {"a": {"b": [1, "y"]}}, "$.a.b[1]: 'x' instead of 'y'"),
    ([[1, 2]], [[1]], "$[0]: 2 items instead of 1"),
])
def test_first_difference(got, expected, where):
    assert first_difference(got, expected) == where


def test_first_difference_deep_nesting():
    def nest(inner):
        for _ in range(5000):
            inner = [inner]
        return inner
    assert first_difference(nest([]), nest([])) is None
    assert first_difference(nest([1]), nest([2])).endswith("[0]: 1 instead of 2")


def _doc(value):
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    return Document("t", "small", text.encode(), text, value)


VALUE = {"b": [1, 2.5, "é/"], "a": {"d": None, "c": True}}


@pytest.mark.parametrize("op, call, status, detail", [
    ("loads_bytes", lambda: json.loads('{"b":[1,2.5,"é/"],"a":{"d":null,"c":true}}'), "ok", ""),
    ("loads_bytes", lambda: {"b": [1.0, 2.5, "é/"], "a": {"d": None, "c": True}}, "wrong",
     "$.b[0]: float instead of int"),
    ("dumps", lambda: json.dumps(VALUE, separators=(",", ":"), ensure_ascii=False).encode(),
     "ok", ""),
    ("dumps", lambda: json.dumps(VALUE), "wrong", "returned str, not bytes"),
    ("dumps_str", lambda: json.dumps(VALUE).encode(), "wrong", "returned bytes, not str"),
    ("dumps", lambda: b'{"b":[1,2.5,"\xc3"]}', "wrong", "output is not UTF-8"),
    ("dumps", lambda: b'{"b":[1,2.5]', "wrong", "json.loads rejects the output"),
    ("dumps_sort_keys", lambda: json.dumps(VALUE).encode(), "wrong", "keys not in sorted order"),
    ("dumps_sort_keys", lambda: json.dumps(VALUE, sort_keys=True).encode(), "ok", ""),
    ("dumps_indent", lambda: json.dumps(VALUE).encode(), "wrong", "output is not indented"),
    ("dumps_indent", lambda: json.dumps(VALUE, indent=2).encode(), "ok", ""),
    ("dumps", lambda: (_ for _ in ()).throw(NotImplementedError("later")), "not built", "later"),
    ("dumps", lambda: 1 / 0, "error", "ZeroDivisionError: division by zero"),
])
def test_check(op, call, status, detail):
    verdict = check(OPERATION_BY_KEY[op], call, References(_doc(VALUE)))
    assert verdict.status == status
    assert detail in verdict.detail


def test_same_text_is_reported_not_judged():
    verdict = check(OPERATION_BY_KEY["dumps"], lambda: json.dumps(VALUE).encode(),
                    References(_doc(VALUE)))
    assert verdict.status == "ok" and verdict.same_text is False
    assert "where json writes" in verdict.text_example


def test_collector_mode_holds_only_inside_the_timed_block():
    import gc
    from bench import timing
    was = gc.isenabled()
    try:
        for outside in (True, False):
            (gc.enable if outside else gc.disable)()
            for mode, inside in (("on", True), ("off", False)):
                with timing.collector(mode):
                    assert gc.isenabled() is inside
                assert gc.isenabled() is outside
    finally:
        (gc.enable if was else gc.disable)()


def test_ratios_and_goals_are_kept_apart_per_collector_mode():
    from types import SimpleNamespace
    from bench import report
    from bench.checks import Verdict
    ok = Verdict("ok")
    doc = SimpleNamespace(name="d", kind="corpus")
    op = OPERATION_BY_KEY["loads_bytes"]

    def cell(on, off):
        return SimpleNamespace(verdict=ok, median=on, medians={"on": on, "off": off},
                               benchmark=None, benchmarks={})
    outcome = SimpleNamespace(
        docs=[doc], ops=[op], collector_modes=("on", "off"),
        libs=[SimpleNamespace(name="quelm", available=True),
              SimpleNamespace(name="orjson", available=True)],
        cells={("d", op.key, "quelm"): cell(1.0, 2.0), ("d", op.key, "orjson"): cell(3.0, 1.0)})
    assert report.ratio(outcome, "d", op.key, "orjson") == 3.0
    assert report.ratio(outcome, "d", op.key, "orjson", "off") == 0.5
    rows = {r["collector"]: r for r in report.goals(outcome)}
    assert rows["on"]["wins_everywhere"] and not rows["off"]["wins_everywhere"]
    assert rows["off"]["misses"] == ["orjson on d (0.50x)"]


def test_floors_differ_for_corpus_and_small_documents():
    from types import SimpleNamespace
    from bench import report
    from bench.checks import Verdict
    ok = Verdict("ok")
    op = OPERATION_BY_KEY["loads_bytes"]
    docs = [SimpleNamespace(name="big", kind="corpus"), SimpleNamespace(name="tiny", kind="small")]

    def cell(t):
        return SimpleNamespace(verdict=ok, median=t, medians={"on": t}, benchmark=None,
                               benchmarks={})
    # 1.05x: under the corpus floor of loads (1.1), above the small-document floor (1.0).
    cells = {}
    for d in docs:
        cells[(d.name, op.key, "quelm")] = cell(1.0)
        cells[(d.name, op.key, "orjson")] = cell(1.05)
    outcome = SimpleNamespace(
        docs=docs, ops=[op], collector_modes=("on",), cells=cells,
        libs=[SimpleNamespace(name="quelm", available=True),
              SimpleNamespace(name="orjson", available=True)])
    (row,) = report.goals(outcome)
    assert row["misses"] == ["orjson on big (1.05x)"]
    assert row["geomean_goal"] == 1.5 and not row["geomean_met"]
