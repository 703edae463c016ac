"""The value dispatch and the fast containers: exact types, subclasses written from their
stored data, dict key rules, the numeric run, and the nesting limit."""
import collections
import enum

import pytest

import quelm
from thread_stack import run_with_stack_size
from dumps_reference import reference_dumps


class StrSub(str):
    def __str__(self):
        return "overridden"


class IntSub(int):
    def __repr__(self):
        return "overridden"


class FloatSub(float):
    def __repr__(self):
        return "overridden"


class DictSub(dict):
    def items(self):
        return [("no", 1)]

    def __iter__(self):
        return iter(["no"])

    def keys(self):
        return ["no"]


class ListSub(list):
    def __iter__(self):
        return iter([99])


class TupleSub(tuple):
    def __iter__(self):
        return iter([99])


class Color(enum.IntEnum):
    RED = 1


class Flag(enum.IntFlag):
    A = 4


class Name(str, enum.Enum):
    ALICE = "alice"


Point = collections.namedtuple("Point", "x y")


@pytest.mark.parametrize("value, expected", [
    ({"a": 1, "b": [True, None]}, b'{"a":1,"b":[true,null]}'),
    ((1, 2.5, "x"), b'[1,2.5,"x"]'),
    ([{}], b"[{}]"),
    ({"k": {}}, b'{"k":{}}'),
    ([[], {}], b"[[],{}]"),
    ([(), [()]], b"[[],[[]]]"),
    ([1, -2, 3.5, 0, -0.0], b"[1,-2,3.5,0,-0.0]"),
    ([1, "a", 2], b'[1,"a",2]'),
    # Arrays of numbers inside arrays, and what ends their numeric run early.
    ([[1.5, 2], [3, "a", 4], [2**70, 1], [1, [2.5]], [], [1.0], [999, 1000]],
     b'[[1.5,2],[3,"a",4],[1180591620717411303424,1],[1,[2.5]],[],[1.0],[999,1000]]'),
    ([["a", 1], [True, 2], [IntSub(3)], [FloatSub(0.5), 1]], b'[["a",1],[true,2],[3],[0.5,1]]'),
    ([2**70, True, False, 1], b"[1180591620717411303424,true,false,1]"),
    ([1, 2**30, 2**60 - 1, 2**60, -(2**63), 2**64, -(2**64) - 1],
     b"[1,1073741824,1152921504606846975,1152921504606846976,-9223372036854775808,"
     b"18446744073709551616,-18446744073709551617]"),
    ([0.5, 1, 999, 1000, 123456789, 1.0, 1e300], b"[0.5,1,999,1000,123456789,1.0,1e+300]"),
    (True, b"true"), (False, b"false"), (None, b"null"), (0, b"0"), (-0.0, b"-0.0"),
    ("", b'""'), ([None] * 3, b"[null,null,null]"),
    (StrSub("abc"), b'"abc"'),
    (IntSub(7), b"7"),
    (FloatSub(1.5), b"1.5"),
    (DictSub(a=1), b'{"a":1}'),
    (ListSub([1, 2]), b"[1,2]"),
    (TupleSub((1, 2)), b"[1,2]"),
    (Point(x=1, y=2), b"[1,2]"),
    ([Color.RED, Flag.A, Name.ALICE], b'[1,4,"alice"]'),
    ({Name.ALICE: Color.RED}, b'{"alice":1}'),
    ({StrSub("k"): 1, "é": 2}, b'{"k":1,"\xc3\xa9":2}'),
    ([True, {"t": True, "f": False, "n": None}], b'[true,{"t":true,"f":false,"n":null}]'),
])
def test_written_text(value, expected):
    assert quelm.dumps(value) == expected
    # Guarded mode writes the same text.
    assert quelm.dumps(value, default=repr) == expected


def test_enum_members_with_base_ignore_enum_passthrough():
    doc = [Color.RED, Name.ALICE]
    assert quelm.dumps(doc, passthrough=quelm.PASSTHROUGH_ENUM) == b'[1,"alice"]'


@pytest.mark.parametrize("key", [1, True, 1.5, None, (1,), b"k"])
def test_non_str_keys_are_refused(key):
    with pytest.raises(quelm.JSONEncodeError) as info:
        quelm.dumps({"ok": 1, key: 2})
    name = type(key).__name__
    assert str(info.value) == (
        f"Dictionary keys must be strings for JSON serialization, not {name} "
        "(non_str_keys=True converts int, float, bool and None keys)")


def test_non_finite_float_in_numeric_run_fails():
    for bad, text in [(float("nan"), "nan"), (float("inf"), "inf"), (float("-inf"), "-inf")]:
        for doc in ([1, 2.5, bad], (1, bad), {"a": bad}, FloatSub(bad), [FloatSub(bad)],
                    [[1, 2], [1.0, bad]], [[bad]], [[bad, 1.0]], [[0.5, 1.5], [bad, bad]]):
            with pytest.raises(quelm.JSONEncodeError) as info:
                quelm.dumps(doc)
            assert str(info.value) == (
                f"Cannot serialize non-finite float: {text} (JSON has no NaN or Infinity)")


def nest(kinds, depth, inner):
    value = inner
    for i in range(depth):
        kind = kinds[i % len(kinds)]
        if kind == "list":
            value = [value]
        elif kind == "tuple":
            value = (value,)
        else:
            value = {"k": value}
    return value


DEPTH_MESSAGE = ("Maximum nesting depth (254) exceeded during JSON serialization "
                 "(circular reference?)")


@pytest.mark.parametrize("kinds", [["list"], ["dict"], ["tuple"], ["list", "dict", "tuple"],
                                   ["dict", "list"]])
@pytest.mark.parametrize("guarded", [False, True])
def test_nesting_limit(kinds, guarded):
    kwargs = {"default": str} if guarded else {}
    ok = nest(kinds, 254, 1)
    assert quelm.dumps(ok, **kwargs) == reference_dumps(ok)
    # A 255th level fails, also when it is empty.
    for doc in [nest(kinds, 254, [1]), nest(kinds, 254, []), nest(kinds, 254, {}),
                nest(kinds, 254, ()), nest(kinds, 254, [[]])]:
        with pytest.raises(quelm.JSONEncodeError) as info:
            quelm.dumps(doc, **kwargs)
        assert str(info.value) == DEPTH_MESSAGE
    # 253 levels around an empty container: 254 in all, written.
    doc = nest(kinds, 253, [])
    assert quelm.dumps(doc, **kwargs) == reference_dumps(doc)


@pytest.mark.parametrize("depth", [14, 15, 16, 17, 24, 251, 252])
def test_number_arrays_around_the_depth_probe(depth):
    doc = nest(["list"], depth, [[1.5, 2], [3, "x"]])
    assert quelm.dumps(doc) == reference_dumps(doc)


def test_self_containing_containers_hit_the_depth_limit():
    lst = []
    lst.append(lst)
    d = {}
    d["d"] = d
    for doc in (lst, d, [1, lst]):
        with pytest.raises(quelm.JSONEncodeError) as info:
            quelm.dumps(doc)
        assert str(info.value) == DEPTH_MESSAGE


class Nest:
    def __init__(self, n):
        self.n = n


def unwrap_nest(o):
    return [Nest(o.n - 1)] if o.n else 1


@pytest.mark.parametrize("make, kwargs", [
    (lambda: nest(["list", "dict"], 250, 1), {}),
    (lambda: Nest(300), {"default": unwrap_nest}),  # Python code between the levels
])
def test_deep_nesting_in_a_small_thread_raises_recursion_error(make, kwargs):
    out = run_with_stack_size(lambda: quelm.dumps(make(), **kwargs), 64 * 1024)
    outcome = [(type(out["error"]), str(out["error"]))] if "error" in out else ["written"]
    assert outcome == [(RecursionError,
        "object nested too deep for this thread's stack (serialize it in a thread with a "
        "larger stack, see threading.stack_size)")]


def test_unsupported_value_without_default():
    for value in [{1, 2}, b"x", object(), 1j]:
        with pytest.raises(quelm.JSONEncodeError) as info:
            quelm.dumps([1, value])
        assert str(info.value) == f"Type is not JSON serializable: {type(value).__name__}"


class Plain:
    def __init__(self, a, b):
        self.a = a
        self.b = b


def test_dict_storage_forms():
    # Instance dicts share their keys (split tables); deletions leave holes; str subclass
    # keys make a general table; large dicts use wider index arrays.
    inst = Plain(1, [2])
    holes = {str(i): i for i in range(40)}
    for i in range(0, 40, 3):
        del holes[str(i)]
    holes["late"] = 0
    general = {StrSub("s"): 1, "t": 2}
    big = {f"k{i}": i for i in range(70000)}
    for d in (vars(inst), vars(Plain("x", None)), holes, general, big):
        want = reference_dumps({str.__str__(k): v for k, v in d.items()})
        assert quelm.dumps(d) == want
        assert quelm.dumps(d, default=str) == want


def test_lists_of_dicts_of_every_storage_form():
    # Dicts as list items next to each other, to other items and at the ends of the list,
    # in every storage form (and empty, and of a subclass).
    dicts = [vars(Plain(1, [2])), {}, {"a": None}, {StrSub("s"): 1, "t": 2},
             {str(i): i for i in range(20)}, vars(Plain("x", {})), DictSub(k=1)]
    others = [1, "s", None, [], [{"n": 1}]]
    for n in range(1, 6):
        for start in range(len(dicts)):
            run = [dicts[(start + j) % len(dicts)] for j in range(n)]
            for items in (run, run + others[:2], others[2:] + run, [run[0], 7] + run):
                # A subclass is written from its stored entries, not its overridden items().
                want = reference_dumps([{str.__str__(k): v for k, v in dict.items(d)}
                                        if isinstance(d, dict) else d for d in items])
                assert quelm.dumps(items) == want
                assert quelm.dumps(items, default=str) == want
