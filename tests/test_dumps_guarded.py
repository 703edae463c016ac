"""Guarded mode: a `default` callable, the restart after fast mode meets a value that needs
Python code, and containers changed by that code while they are written."""
import gc
import sys

import pytest

import quelm
from dumps_reference import reference_dumps


class Unsupported:
    pass


X = Unsupported()


def test_default_mutating_the_list_being_written():
    doc = [1, 2, X]

    def append(o):
        doc.append(3)
        return "R"

    assert quelm.dumps(doc, default=append) == b'[1,2,"R",3]'

    doc2 = [X, 1, 2]

    def clear(o):
        doc2.clear()
        return "R"

    assert quelm.dumps(doc2, default=clear) == b'["R"]'

    doc3 = [X, "a", "b", "c"]

    def remove_first(o):
        del doc3[0]
        return "R"

    # The removal before the next index shifts the items: "a" is left out.
    assert quelm.dumps(doc3, default=remove_first) == b'["R","b","c"]'

    doc4 = [X, 1, 2]

    def replace_next(o):
        doc4[1] = "new"
        return "R"

    assert quelm.dumps(doc4, default=replace_next) == b'["R","new",2]'


def test_default_dropping_the_last_reference_to_the_list():
    holder = {"list": [X, [10, 20], "tail"]}

    def drop(o):
        holder["list"] = None  # same dict size, the list loses its only other reference
        return "R"

    assert quelm.dumps(holder, default=drop) == b'{"list":["R",[10,20],"tail"]}'


def test_default_dropping_the_key_and_value_being_written():
    class Key(str):
        pass

    doc = {}
    doc[Key("a" * 40)] = [X, {"deep": ["v" * 50]}]

    def drop(o):
        # Removes the member currently written (key and value lose their references);
        # the dict size change is reported after the member.
        doc.clear()
        gc.collect()
        return "R"

    with pytest.raises(RuntimeError) as info:
        quelm.dumps(doc, default=drop)
    assert str(info.value) == "dictionary changed size during iteration"


@pytest.mark.parametrize("change, raises", [
    (lambda d: d.__setitem__("new", 1), True),
    (lambda d: d.pop("b"), True),
    (lambda d: d.__setitem__("b", "replaced"), False),
])
def test_default_mutating_the_dict_being_written(change, raises):
    doc = {"a": X, "b": 2}

    def mutate(o):
        change(doc)
        return "R"

    if raises:
        with pytest.raises(RuntimeError) as info:
            quelm.dumps(doc, default=mutate)
        assert str(info.value) == "dictionary changed size during iteration"
    else:
        assert quelm.dumps(doc, default=mutate) == b'{"a":"R","b":"replaced"}'


def test_dict_size_change_reported_after_the_last_member():
    doc = {"a": 1, "z": X}

    def grow(o):
        doc["later"] = 1
        return 0

    with pytest.raises(RuntimeError):
        quelm.dumps(doc, default=grow)


def test_tuple_in_guarded_mode_reads_its_items_once():
    inner = [X]
    doc = (inner, 1, 2.5)

    def mutate(o):
        inner.append(7)
        return None

    assert quelm.dumps(doc, default=mutate) == b"[[null,7],1,2.5]"


DOCS = [
    {"a": [1, 2.5, -3, 2**80, "x", None, True], "b": {"c": (1, 2), "d": {}}, "e": []},
    [[1.5] * 50, list(range(100)), {"k": "é" * 300}],
    (),
    "plain",
]


@pytest.mark.parametrize("doc", DOCS)
def test_never_called_default_gives_identical_bytes(doc):
    def never(o):
        raise AssertionError("called")

    assert quelm.dumps(doc, default=never) == quelm.dumps(doc) == reference_dumps(doc)


@pytest.mark.parametrize("default, value, expected", [
    (str, [{1, 2}], b'["{1, 2}"]'),
    (lambda o: {"wrapped": [1, {"x": 2}]}, [X], b'[{"wrapped":[1,{"x":2}]}]'),
    (lambda o: 2.5, X, b"2.5"),
    (lambda o: (1, "t"), {"k": X}, b'{"k":[1,"t"]}'),
])
def test_default_result_is_written_in_place(default, value, expected):
    assert quelm.dumps(value, default=default) == expected


def test_default_called_again_for_unsupported_result():
    calls = []

    class Other:
        pass

    def default(o):
        calls.append(type(o).__name__)
        return Other() if isinstance(o, Unsupported) else "done"

    assert quelm.dumps([X], default=default) == b'["done"]'
    assert calls == ["Unsupported", "Other"]


def test_default_returning_its_argument_hits_the_depth_limit():
    with pytest.raises(quelm.JSONEncodeError) as info:
        quelm.dumps(X, default=lambda o: o)
    assert str(info.value) == ("Maximum nesting depth (254) exceeded during JSON "
                               "serialization (circular reference?)")


def test_default_result_counts_one_level():
    def nest(depth, inner):
        for _ in range(depth):
            inner = [inner]
        return inner

    # 253 lists around X, whose default result is a level of its own: 254 levels.
    assert quelm.dumps(nest(253, X), default=lambda o: 1) == nest_text(253, b"1")
    with pytest.raises(quelm.JSONEncodeError):
        quelm.dumps(nest(253, X), default=lambda o: [1])
    with pytest.raises(quelm.JSONEncodeError):
        quelm.dumps(nest(254, X), default=lambda o: 1)


def nest_text(depth, inner):
    return b"[" * depth + inner + b"]" * depth


def test_exception_from_default_propagates_unchanged():
    error = ValueError("from default")

    def default(o):
        raise error

    with pytest.raises(ValueError) as info:
        quelm.dumps({"a": [X]}, default=default)
    assert info.value is error
    assert info.traceback[-1].name == "default"


def test_non_finite_default_result():
    with pytest.raises(quelm.JSONEncodeError) as info:
        quelm.dumps([X], default=lambda o: float("inf"))
    assert str(info.value) == ("Cannot serialize non-finite float: inf "
                               "(JSON has no NaN or Infinity)")


def test_references_are_released():
    doc = {"a": [X, (1, {"b": X})], "c": "é" * 300}

    def default(o):
        return ["r" * 20]

    before = [sys.getrefcount(o) for o in (doc, doc["a"], X)]
    for _ in range(50):
        quelm.dumps(doc, default=default)
        with pytest.raises(quelm.JSONEncodeError):
            quelm.dumps([doc, {1: 2}], default=default)
        with pytest.raises(ZeroDivisionError):
            quelm.dumps(doc, default=lambda o: 1 / 0)
    after = [sys.getrefcount(o) for o in (doc, doc["a"], X)]
    assert before == after
