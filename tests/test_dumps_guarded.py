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


def test_default_freeing_the_item_it_was_called_for():
    # The item's only reference is the list's; it is gone once default returns, before the
    # writer looks at what follows it (a run of strs here).
    class Unsupported:
        pass

    doc = [Unsupported(), "a", "b", True, None]

    def remove_first(o):
        del doc[0]
        return "R"

    assert quelm.dumps(doc, default=remove_first) == b'["R","b",true,null]'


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


@pytest.mark.parametrize("seed", range(40))
def test_default_mutating_everything_never_crashes(seed, own_heap):
    import random

    rng = random.Random(seed)
    containers = []

    def build(depth):
        r = rng.random()
        if depth > 4 or r < 0.3:
            return X if rng.random() < 0.3 else rng.choice([1, 2.5, "s" * rng.randrange(40)])
        if r < 0.65:
            c = [build(depth + 1) for _ in range(rng.randrange(6))]
        else:
            c = {f"k{i}" * rng.randrange(1, 4): build(depth + 1) for i in range(rng.randrange(6))}
        containers.append(c)
        return c

    root = [build(0) for _ in range(4)]

    def default(o):
        for _ in range(rng.randrange(3)):
            if not containers:
                break
            c = rng.choice(containers)
            if isinstance(c, list):
                action = rng.randrange(4)
                if action == 0:
                    c.clear()
                elif action == 1 and c:
                    del c[rng.randrange(len(c))]
                elif action == 2:
                    c.append(X if rng.random() < 0.1 else [1, "new"])
                elif c:
                    c[rng.randrange(len(c))] = {"replaced": "v" * 30}
            else:
                if c and rng.random() < 0.5:
                    c.pop(next(iter(c)))
                else:
                    c.clear() if rng.random() < 0.3 else c.update({"n" * 20: [2]})
            if rng.random() < 0.3:
                containers.remove(c)
        if rng.random() < 0.2:
            root[rng.randrange(len(root))] = None
        gc.collect()
        return rng.choice([None, "d" * 25, [1, 2], {"x": 1}])

    try:
        out = quelm.dumps(root, default=default)
    except RuntimeError as exc:
        assert str(exc) == "dictionary changed size during iteration"
    except quelm.JSONEncodeError as exc:
        assert "Maximum nesting depth" in str(exc)
    else:
        assert out.startswith(b"[") and out.endswith(b"]")
