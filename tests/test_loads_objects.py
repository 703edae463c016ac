"""Dicts are filled as their members are read, into a table sized by a guess from an earlier
object; whatever the guess, the result must be the dict that sizing from its own member count
gives: same items, key order, duplicates (last value wins, first position kept) and size."""
import json
import sys

import pytest

import quelm

COUNTS = [1, 2, 5, 6, 8, 9, 10, 16, 17, 21, 22, 43, 100, 700]


def _members(n: int, tag: str, dup_every: int = 0) -> list:
    members = []
    for i in range(n):
        key = f"{tag}{i}" if not (dup_every and i % dup_every == dup_every - 1) else f"{tag}0"
        members.append((key, i))
    return members


def _text(members) -> str:
    return "{" + ",".join(f'"{k}":{v}' for k, v in members) + "}"


def _reference(members):
    # Two objects of the same shape: the second is sized from a guess equal to its own count.
    return quelm.loads("[" + _text(members) + "," + _text(members) + "]")[1]


@pytest.mark.parametrize("guess", COUNTS)
@pytest.mark.parametrize("count", COUNTS)
@pytest.mark.parametrize("dup_every", [0, 3])
def test_wrong_guess_in_either_direction_gives_the_same_dict(guess, count, dup_every):
    tag = f"g{guess}c{count}d{dup_every}_"
    earlier = _members(guess, tag)
    members = _members(count, tag, dup_every)
    got = quelm.loads("[" + _text(earlier) + "," + _text(members) + "]")[1]
    want = json.loads(_text(members))
    assert got == want and list(got) == list(want)
    reference = _reference(members)
    assert sys.getsizeof(got) == sys.getsizeof(reference)
    if count < 9:
        plain = {}
        for k, v in members:
            plain[k] = v
        assert sys.getsizeof(got) == sys.getsizeof(plain)


@pytest.mark.parametrize("depth", [1, 2, 5])
def test_siblings_of_changing_sizes_at_one_depth(depth):
    counts = [3, 30, 3, 9, 8, 9, 40, 12, 1, 12]
    inner = "[" + ",".join(_text(_members(n, "s")) for n in counts) + "]"
    doc = "[" * (depth - 1) + inner + "]" * (depth - 1)
    want_sizes = [sys.getsizeof(_reference(_members(n, "s"))) for n in counts]
    for _ in range(2):  # and again, with the guesses the first read left
        got = quelm.loads(doc)
        assert got == json.loads(doc)
        for _ in range(depth - 1):
            got = got[0]
        assert [sys.getsizeof(d) for d in got] == want_sizes


@pytest.mark.parametrize("text,want", [
    ('{"a":1,"a":2}', [("a", 2)]),
    ('{"b":1,"a":2,"b":3}', [("b", 3), ("a", 2)]),
    ('{"a":{"x":1},"a":[2],"b":3,"a":4}', [("a", 4), ("b", 3)]),
    ('{"k":0,' + ",".join(f'"k":{i}' for i in range(1, 30)) + "}", [("k", 29)]),
])
def test_duplicate_keys_last_value_first_position(text, want):
    for _ in range(2):
        got = quelm.loads(text)
        assert list(got.items()) == want == list(json.loads(text).items())


@pytest.mark.parametrize("text,msg,pos", [
    ('{"a":1,"b":[1,}', "unexpected character, expected a JSON value", 14),
    ('{"a":1,"b":2,}', "trailing comma is not allowed", 12),
    ('{"a":1 "b":2}', "unexpected character, expected ',' or '}'", 7),
    ('{"a":1,"b" 2}', "unexpected character, expected ':' after key", 11),
    ('{"a":1,2}', "unexpected character, expected a string key", 7),
    ('[{"a":1,"b":2},{"a":1,"b":2,"c":', "unexpected end of data", 32),
])
def test_errors_after_members_were_inserted(text, msg, pos):
    quelm.loads('{"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0,"h":0,"i":0,"j":0}')
    with pytest.raises(quelm.JSONDecodeError) as info:
        quelm.loads(text)
    assert (info.value.msg, info.value.pos) == (msg, pos)


def _nested_members(n: int, tag: str) -> str:
    # Values that use the reader's stack themselves: lists, objects (some large) and strings.
    parts = []
    for i in range(n):
        if i % 3 == 0:
            v = "[" + ",".join(str(j) for j in range(i % 7 + 1)) + "]"
        elif i % 3 == 1:
            v = _text(_members(i % 12 + 1, f"{tag}in{i}_"))
        else:
            v = f'"{tag}{i}"'
        parts.append(f'"{tag}{i}":{v}')
    return "{" + ",".join(parts) + "}"


@pytest.mark.parametrize("count", [9, 10, 17, 40])
@pytest.mark.parametrize("before", [0, 3, 8])
def test_large_objects_with_nested_values_after_a_small_guess(count, before):
    tag = f"n{count}b{before}_"
    earlier = _nested_members(before, tag) if before else ""
    big = _nested_members(count, tag)
    doc = "[" + (earlier + "," if earlier else "") + big + "," + big + "]"
    got = quelm.loads(doc)
    assert got == json.loads(doc)
    assert list(got[-2]) == list(got[-1])
    assert sys.getsizeof(got[-2]) == sys.getsizeof(got[-1])


@pytest.mark.parametrize("tail,msg,at", [
    ('"z":[1,}', "unexpected character, expected a JSON value", 7),
    ('"z":{"q":1,}', "trailing comma is not allowed", 10),
    ('"z" 1}', "unexpected character, expected ':' after key", 4),
    ('"z":1', "unexpected end of data", 5),
])
def test_errors_late_in_a_large_object_after_a_small_guess(tail, msg, at):
    head = "{" + ",".join(f'"e{i}":[{i}]' for i in range(12)) + ","
    doc = '[{"e0":1},' + head + tail
    for _ in range(2):
        with pytest.raises(quelm.JSONDecodeError) as info:
            quelm.loads(doc)
        assert info.value.msg.startswith(msg)
        assert info.value.pos == doc.index(tail) + at


# Whether the collector tracks a dict follows the interpreter's rule for dicts filled by
# insertion: untracked until a member's value is a container.
TRACKING_CASES = [
    '{"a": 1}',
    '{"a": 1, "b": "x", "c": null, "d": 2.5}',
    '{"a": []}',
    '{"a": 1, "b": {}}',
    '{"a": {"b": {"c": 1}}}',
    "{" + ",".join(f'"k{i}": {i}' for i in range(30)) + ', "last": [1]}',
    "{" + ",".join(f'"k{i}": {i}' for i in range(30)) + "}",
    '{"a": [], "a": 1}',
    '[{"x": 1, "y": 2}, {"x": [], "y": 2}, {"x": 1, "y": {}}]',
]


def _dicts(o):
    if isinstance(o, dict):
        yield o
        for v in o.values():
            yield from _dicts(v)
    elif isinstance(o, list):
        for v in o:
            yield from _dicts(v)


def _inserted(pairs):
    # A dict built by inserting every member in document order, duplicates included.
    d = {}
    for k, v in pairs:
        d[k] = v
    return d


@pytest.mark.parametrize("text", TRACKING_CASES)
def test_collector_tracking_as_for_inserted_dicts(text):
    import gc

    # A collection between the two reads would untrack a dict of atomic values in one of
    # them only (the interpreter untracks such dicts as it collects).
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        got = quelm.loads(text + " " * 70)
        want = json.loads(text, object_pairs_hook=_inserted)
    finally:
        if was_enabled:
            gc.enable()
    assert got == want
    assert [gc.is_tracked(d) for d in _dicts(got)] == [gc.is_tracked(d) for d in _dicts(want)]


@pytest.mark.parametrize("count", COUNTS)
def test_filled_dicts_behave_as_dicts(count):
    # Every later operation on a read dict: lookups with equal (not identical) keys, updates,
    # growth past its table, deletions, copies.
    members = _members(count, f"b{count}_")
    for got in quelm.loads("[" + _text(members) + "," + _text(members) + "]"):
        for k, v in members:
            probe = "".join(k)  # an equal str that is not the key object
            assert got[probe] == v and probe in got and got.get(probe) == v
        assert "missing" not in got and got.get("missing") is None
        got[members[0][0]] = "replaced"
        assert got[members[0][0]] == "replaced" and len(got) == count
        for i in range(50):
            got[f"added{i}"] = i
        assert len(got) == count + 50 and got["added49"] == 49
        del got[members[-1][0]]
        assert members[-1][0] not in got and len(got) == count + 49
        assert got.copy() == got and dict(got) == got
        assert list(got)[: count - 1] == [k for k, _ in members[: count - 1]]


@pytest.mark.parametrize(
    "text,want",
    [
        ('{"a": 1, "\\u0061": 2}', {"a": 2}),
        ('{"\\u0061": 1, "a": 2}', {"a": 2}),
        ('{"a": 1, "b": 2, "a": 3, "b": 4, "c": 5}', {"a": 3, "b": 4, "c": 5}),
        ('{"' + "k" * 70 + '": 1, "' + "k" * 70 + '": 2}', {"k" * 70: 2}),
    ],
)
def test_duplicates_of_cached_escaped_and_long_keys(text, want):
    for doc in (text, "[" + text + "," + text + "]", text + " " * 70):
        got = quelm.loads(doc)
        for d in got if isinstance(got, list) else [got]:
            assert d == want and list(d) == list(want)


@pytest.mark.parametrize("first,second", [
    ("a", "\\u0061"), ("\\u0061", "a"), ("key", "k\\u0065y"), ("k\\u0065y", "key"),
    ("\u00e9t\u00e9", "\\u00e9t\\u00e9"), ("\\u00e9t\\u00e9", "\u00e9t\u00e9"),
])
@pytest.mark.parametrize("before", [0, 1, 3, 12])
def test_escaped_key_equal_to_a_plain_one(first, second, before):
    # The escaped key is a str of its own (not cached, not hashed when read), equal to the
    # plain one: after other members too, where new keys go straight into the table, it
    # replaces the value and keeps the first position.
    members = ['"m%d":%d' % (i, i) for i in range(before)]
    text = "{" + ",".join(members + ['"%s":"x"' % first, '"%s":"y"' % second, '"z":0']) + "}"
    want = list(json.loads(text).items())
    assert len(want) == before + 2
    for doc in (text, "[" + text + "," + text + "]", text + " " * 70):
        got = quelm.loads(doc)
        for d in got if isinstance(got, list) else [got]:
            assert list(d.items()) == want


# The first member of every dict: each kind of value, at each depth, with each kind of key.
FIRST_MEMBERS = ['{"a":1}', '{"a":"x"}', '{"a":null}', '{"a":2.5}', '{"a":[]}', '{"a":{}}',
                 '{"a":[1]}', '{"a":{"b":1}}', '{"":0}', '{"\\u00e9":1}', '{"a\\nb":1}',
                 '{"' + "k" * 70 + '":1}', '{"a":1,"a":2}', '{"a":[],"a":1}', '[{"a":1},{"b":2}]',
                 '{"a":{"a":{"a":{}}}}']


@pytest.mark.parametrize("text", FIRST_MEMBERS)
def test_first_member_gives_the_inserted_dict(text):
    import gc

    for doc in (text, text + " " * 70, "[" + text + "]"):
        # With the collector off between the two reads (a collection untracks dicts).
        was_enabled = gc.isenabled()
        gc.disable()
        try:
            got = quelm.loads(doc)
            want = json.loads(doc, object_pairs_hook=_inserted)
        finally:
            if was_enabled:
                gc.enable()
        assert got == want
        pairs = list(zip(_dicts(got), _dicts(want)))
        for g, w in pairs:
            assert list(g) == list(w) and sys.getsizeof(g) == sys.getsizeof(w)
            assert gc.is_tracked(g) == gc.is_tracked(w)
            for k in g:
                # A fresh value is owned by the dict alone.
                if type(g[k]) in (list, float):  # (dicts are held by the pairs too)
                    count = sys.getrefcount(g[k])
                    assert count == 2
        for g, _ in pairs:
            k = next(iter(g), None)
            if k is None:
                continue
            probe = "".join(k)
            assert g[probe] is g[k] and probe in g
            g["new"] = 1
            g.setdefault("other", 2)
            del g[probe]
            assert probe not in g and list(g)[-2:] == ["new", "other"]
            g[probe] = 3
            assert g.popitem() == (probe, 3)
            g.clear()
            g[k] = 4
            assert g == {k: 4} and g.copy() == {k: 4}


def test_many_first_members_then_plain_dicts():
    # The tables of read dicts go back to the interpreter when the dicts are freed; its own
    # dicts made afterwards are unaffected: the same sizes as dicts made before.
    def plain_dicts():
        plain = {}
        for i in range(100):
            plain["p%d" % i] = i
            other = {"x": i}
            assert other["x"] == i and len(other) == 1
        assert len(plain) == 100
        return [sys.getsizeof(d) for d in (plain, other, {}, dict(), {"y": 0})]

    before = plain_dicts()
    for i in range(3000):
        d = quelm.loads('{"k%d":%d}' % (i % 50, i))
        assert d == {"k%d" % (i % 50): i}
        del d
    assert plain_dicts() == before
    assert quelm.loads("{}") == {} and sys.getsizeof(quelm.loads("{}")) == before[2]
