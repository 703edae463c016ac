"""indent: compact text laid out afresh (a line feed and level x indent spaces after every
opening bracket of a non-empty container and every comma and before every closing bracket,
": " after keys, empty containers kept as "{}" and "[]"), for dumps, dumps_bytes and
dumps_str, alone and with sort_keys."""
import json
import random
import sys

import pytest

import quelm
from corpus import corpus_files
from dumps_layout_reference import layout_reference

INDENTS = [0, 1, 2, 1024]


def corpus_cases():
    cases = []
    for path in corpus_files():
        for indent in INDENTS:
            # The widest indent on the big documents takes the reference encoder seconds.
            slow = indent == 1024 and path.stat().st_size > 1_000_000
            marks = [pytest.mark.slow] if slow else []
            cases.append(pytest.param(path, indent, marks=marks, id=f"{path.name}-{indent}"))
    return cases


@pytest.mark.parametrize("path,indent", corpus_cases())
def test_corpus_indented(path, indent):
    doc = json.loads(path.read_bytes())
    want = layout_reference(doc, indent=indent)
    assert quelm.dumps(doc, indent=indent) == want
    assert quelm.dumps_str(doc, indent=indent) == want.decode()
    if indent == 2:
        assert quelm.dumps(doc, indent=2, sort_keys=True) == layout_reference(
            doc, indent=2, sort_keys=True)
        assert quelm.dumps(doc, indent=2, default=lambda o: 1 / 0) == want


def test_agrees_with_json_on_plain_documents():
    doc = {"a": [1, 2.5, None, True, False, "x"], "b": {"c": {}, "d": []}, "e": [[[]]]}
    for indent in INDENTS[:3]:
        assert quelm.dumps(doc, indent=indent).decode() == json.dumps(
            doc, indent=indent, separators=(",", ": "))


CASES = [
    ({"a": [1, 2], "b": {}}, 2, b'{\n  "a": [\n    1,\n    2\n  ],\n  "b": {}\n}'),
    ({"a": [1, 2], "b": {}}, 0, b'{\n"a": [\n1,\n2\n],\n"b": {}\n}'),
    ([], 2, b"[]"),
    ({}, 0, b"{}"),
    ([[], {}, [{}]], 1, b"[\n []\n ,\n {}\n ,\n [\n  {}\n ]\n]".replace(b"\n ,", b",")),
    (17, 4, b"17"),
    ("plain", 4, b'"plain"'),
    ('a,b:c[d]e{f}g"h\\i', 2, b'"a,b:c[d]e{f}g\\"h\\\\i"'),
    (['",:[]{}\\"', {"k,:\\": "]"}], 1,
     b'[\n "\\",:[]{}\\\\\\"",\n {\n  "k,:\\\\": "]"\n }\n]'),
    ("x" * 40 + "\\" + "y" * 40, 2, b'"' + b"x" * 40 + b"\\\\" + b"y" * 40 + b'"'),
]


@pytest.mark.parametrize("doc,indent,want", CASES)
def test_layout_cases(doc, indent, want):
    assert quelm.dumps(doc, indent=indent) == want
    assert quelm.dumps_bytes(doc, indent=indent) == want
    assert quelm.dumps_str(doc, indent=indent) == want.decode()


def test_deepest_nesting_with_the_widest_indent():
    doc = 7
    for _ in range(254):
        doc = [doc]
    text = quelm.dumps(doc, indent=1024)
    lines = text.split(b"\n")
    assert len(lines) == 2 * 254 + 1
    assert lines[254] == b" " * (254 * 1024) + b"7"
    assert text == layout_reference(doc, indent=1024)


def test_sort_keys_with_indent():
    doc = {"b": {"y": 1, "x": [2, {"d": 0, "c": 1}]}, "a": "\u20ac"}
    want = '{\n  "a": "\u20ac",\n  "b": {\n    "x": [\n      2,\n      {\n        "c": 1,\n' \
           '        "d": 0\n      }\n    ],\n    "y": 1\n  }\n}'
    assert quelm.dumps(doc, indent=2, sort_keys=True) == want.encode()
    assert quelm.dumps_str(doc, indent=2, sort_keys=True) == want
    assert quelm.dumps({2: 0, 1: 0}, indent=0, sort_keys=True, non_str_keys=True) == (
        b'{\n"1": 0,\n"2": 0\n}')
    # Insertion order without sort_keys.
    assert quelm.dumps({"b": 1, "a": 2}, indent=0) == b'{\n"b": 1,\n"a": 2\n}'


def random_doc(rng, depth=0):
    r = rng.random()
    if depth < 4 and r < 0.3:
        return {rng.choice(["a", "\xe9", ",", ":", "{", "[]", "\\", '"', "k" * 20]) + str(i):
                random_doc(rng, depth + 1) for i in range(rng.randrange(5))}
    if depth < 4 and r < 0.55:
        return [random_doc(rng, depth + 1) for _ in range(rng.randrange(5))]
    return rng.choice([0, -1.5, 1e300, "s", "\"quoted\" \\ , : [ ] { }" * rng.randrange(3),
                       "\U0001f600", None, True, {}, []])


@pytest.mark.parametrize("seed", range(30))
def test_random_documents(seed):
    rng = random.Random(seed)
    doc = random_doc(rng)
    indent = rng.choice(INDENTS[:3] + [3, 8, 40])
    want = layout_reference(doc, indent=indent)
    assert quelm.dumps(doc, indent=indent) == want
    assert quelm.dumps_str(doc, indent=indent) == want.decode()
    assert quelm.dumps(doc, indent=indent, sort_keys=True) == layout_reference(
        doc, indent=indent, sort_keys=True)


def test_large_output_grows_the_layout_buffer():
    doc = [[[[i] for i in range(50)]] for _ in range(200)]
    assert quelm.dumps(doc, indent=64) == layout_reference(doc, indent=64)


@pytest.mark.parametrize("function", [quelm.dumps, quelm.dumps_str])
@pytest.mark.parametrize("doc,exc", [
    ({"a": {1, 2}}, quelm.JSONEncodeError),
    ([float("inf")], quelm.JSONEncodeError),
    (["\udc80"], UnicodeEncodeError),
    ({"k": "x" * 300 + "\ud83d\ude00"}, UnicodeEncodeError),
])
def test_errors_with_indent(function, doc, exc):
    with pytest.raises(exc):
        function(doc, indent=2)


def test_default_results_are_laid_out():
    assert quelm.dumps([{1}], indent=1, default=sorted) == b"[\n [\n  1\n ]\n]"
    with pytest.raises(ZeroDivisionError):
        quelm.dumps([{1}], indent=1, default=lambda o: 1 / 0)


def test_no_references_left_after_failures():
    text = "\u20ac" * 10
    items = [text, {"k": text}, [1.5]]
    before = sys.getrefcount(text), sys.getrefcount(items)
    for _ in range(50):
        with pytest.raises(quelm.JSONEncodeError):
            quelm.dumps([items, {3}], indent=2)
        with pytest.raises(quelm.JSONEncodeError):
            quelm.dumps_str([items, {3}], indent=2, sort_keys=True)
        quelm.dumps_str([items, {3}], indent=2, default=list)
    assert (sys.getrefcount(text), sys.getrefcount(items)) == before


def test_calls_nested_in_default_and_alternating_sizes():
    # The compact text's buffer is reused from call to call; a call made by `default` while
    # another is writing, and a small document after a large one, still lay out their own.
    big = {"k%d" % i: ["v" * (i % 50), i, {"z": [i]}] for i in range(3000)}
    small = {"b": [1, {}], "a": "x"}

    def inner(obj):
        return [quelm.dumps(small, indent=1).decode(), quelm.dumps_str(big, sort_keys=True)[:20]]

    doc = [{"s": {1}}, small]
    want = layout_reference([{"s": inner(None)}, small], indent=2, sort_keys=True)
    for _ in range(3):
        assert quelm.dumps(doc, indent=2, sort_keys=True, default=inner) == want
        assert quelm.dumps(big, indent=3) == layout_reference(big, indent=3)
        assert quelm.dumps(small, indent=0) == layout_reference(small, indent=0)
        assert quelm.dumps_str(small, sort_keys=True) == '{"a":"x","b":[1,{}]}'


# dumps(obj, indent=n) has a shortcut of its own for an exact int from 0 to 1024: other values
# give the parser's error (its spellings and argument errors: test_arguments.py).
SPELLED = {"b": [1, {"c": None}], "a": {}}


class IndentInt(int):
    pass


@pytest.mark.parametrize("value,exc,message", [
    (1025, ValueError, "indent must be between 0 and 1024"),
    (-1, ValueError, "indent must be between 0 and 1024"),
    (-2, ValueError, "indent must be between 0 and 1024"),  # digit 2, negative
    (2**30 + 2, ValueError, "indent must be between 0 and 1024"),  # low digit 2
    (2**60 + 2, ValueError, "indent must be between 0 and 1024"),
    (2**64, ValueError, "indent must be between 0 and 1024"),
    (IndentInt(-1), ValueError, "indent must be between 0 and 1024"),
    (IndentInt(1025), ValueError, "indent must be between 0 and 1024"),
    (True, TypeError, "indent must be None or an int, not bool"),
    (False, TypeError, "indent must be None or an int, not bool"),
    (2.0, TypeError, "indent must be None or an int, not float"),
    ("2", TypeError, "indent must be None or an int, not str"),
])
def test_indent_shortcut_rejects_what_the_parser_rejects(value, exc, message):
    quelm.dumps(SPELLED, indent=None)
    for function, name in ((quelm.dumps, "dumps"), (quelm.dumps_bytes, "dumps")):
        with pytest.raises(exc) as raised:
            function(SPELLED, indent=value)
        assert str(raised.value) == f"quelm.{name}() {message}"
        with pytest.raises(exc) as raised:
            function(1, indent=value)  # a tiny value too
        assert str(raised.value) == f"quelm.{name}() {message}"


@pytest.mark.parametrize("doc", [
    {"a": 1}, [1, [2, {}]], 7, [], {}, "s", {"é": ["ü" * 40]}, [{"k": i} for i in range(300)],
], ids=repr)
def test_indent_shortcut_output_of_each_shape(doc):
    # Written literally so that the call carries the interned keyword name.
    want = layout_reference(doc, indent=2)
    for _ in range(3):
        assert quelm.dumps(doc, indent=2) == want
        assert quelm.dumps_bytes(doc, indent=2) == want
        assert quelm.dumps(doc, indent=0) == layout_reference(doc, indent=0)
        assert quelm.dumps(doc, indent=1024) == layout_reference(doc, indent=1024)
    with pytest.raises(quelm.JSONEncodeError):
        quelm.dumps([doc, object()], indent=2)
    assert quelm.dumps([doc, 1j], indent=2, default=repr) == layout_reference(
        [doc, "1j"], indent=2)
