"""sort_keys: members of every object written from a dict in code-point order of their key
text, for str keys (sorted before writing) and for non-str keys under non_str_keys (sorted by
their written text, stable for equal text); dataclass objects keep field order."""
import dataclasses
import enum
import json
import random
import sys

import pytest

import quelm
from corpus import corpus_files
from dumps_layout_reference import layout_reference


def never_called(obj):
    raise AssertionError("default called for %r" % (obj,))


def assert_sorted(doc, want=None, **kwargs):
    """dumps, dumps_bytes and dumps_str with sort_keys give `want` (by default the standard
    library's sorted compact text), and so does the guarded walk that a default (never
    called here) asks for."""
    if want is None:
        want = layout_reference(doc, sort_keys=True)
    assert quelm.dumps(doc, sort_keys=True, **kwargs) == want
    assert quelm.dumps_bytes(doc, sort_keys=True, **kwargs) == want
    assert quelm.dumps_str(doc, sort_keys=True, **kwargs) == want.decode()
    if "default" not in kwargs:
        assert quelm.dumps(doc, sort_keys=True, default=never_called, **kwargs) == want


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus_sorted(path):
    assert_sorted(json.loads(path.read_bytes()))


# Keys that stress the comparison: kinds mixed, prefixes of each other, equal up to a
# character beyond the BMP, 8-byte prefix boundaries, NUL characters.
KEY_ALPHABET = ["a", "b", "B", "\x00", "\x7f", "\xe9", "\xff", "\u0100", "\u20ac", "\uffff",
                "\U00010000", "\U0001f600", "\U0010ffff", "\n", '"', "\\"]


def random_key(rng):
    stem = "".join(rng.choice("ab") for _ in range(rng.choice([0, 1, 7, 8, 9, 16])))
    tail = "".join(rng.choice(KEY_ALPHABET) for _ in range(rng.randrange(3)))
    return stem + tail


def random_doc(rng, depth=0):
    r = rng.random()
    if depth < 3 and r < 0.45:
        return {random_key(rng): random_doc(rng, depth + 1) for _ in range(rng.randrange(12))}
    if depth < 3 and r < 0.6:
        return [random_doc(rng, depth + 1) for _ in range(rng.randrange(4))]
    return rng.choice([1, -7, 2.5, "x", "\u20ac", None, True, False, {}, []])


@pytest.mark.parametrize("seed", range(40))
def test_random_documents_sorted(seed):
    rng = random.Random(seed)
    assert_sorted(random_doc(rng))


def test_keys_differing_only_beyond_the_bmp_and_prefix_keys():
    keys = ["\U0001f600", "\U0001f601", "\uffff", "\U00010000", "x\U0001f600", "x\uffff",
            "abcdefgh", "abcdefg", "abcdefghi", "abcdefgh\x00", "", "\x00", "\xe9", "e"]
    doc = {k: i for i, k in enumerate(keys)}
    assert list(json.loads(quelm.dumps(doc, sort_keys=True))) == sorted(keys)
    # The same keys held by instances of a str subclass (not compact storage).
    class K(str):
        pass
    sub = {K(k): i for i, k in enumerate(keys)}
    assert quelm.dumps(sub, sort_keys=True) == quelm.dumps(doc, sort_keys=True)


class Color(enum.Enum):
    RED = {"b": 1, "a": 2}


@dataclasses.dataclass
class Point:
    b: int
    a: dict


CASES = [
    ({"b": 1, "a": 2, "c": 3}, {}, b'{"a":2,"b":1,"c":3}'),
    ({"a": 1, "B": 2, "Z": 3, "ab": 4, "\xe9": 5, "": 6}, {},
     '{"":6,"B":2,"Z":3,"a":1,"ab":4,"\xe9":5}'.encode()),
    ({"a\n": 1, "a": 2, 3: 0}, {"non_str_keys": True}, b'{"3":0,"a":2,"a\\n":1}'),
    ({10: 0, 2: 1, 1: 2}, {"non_str_keys": True}, b'{"1":2,"10":0,"2":1}'),
    ({None: 1, "a": 2}, {"non_str_keys": True}, b'{"a":2,"null":1}'),
    ({1: "a", "1": "b"}, {"non_str_keys": True}, b'{"1":"a","1":"b"}'),
    ({"1": "b", 1: "a"}, {"non_str_keys": True}, b'{"1":"b","1":"a"}'),
    ({True: 1, "true": 2}, {"non_str_keys": True}, b'{"true":1,"true":2}'),
    ({"true": 2, True: 1}, {"non_str_keys": True}, b'{"true":2,"true":1}'),
    ({"b": 1, 1: 2}, {"non_str_keys": True}, b'{"1":2,"b":1}'),
    ({1.5: 0, "1": 1, -1: 2}, {"non_str_keys": True}, b'{"-1":2,"1":1,"1.5":0}'),
    # Escaped keys in the reordering compare by their characters.
    ({"\\": 0, '"': 1, "\x01": 2, "\u20ac": 3, 0: 4}, {"non_str_keys": True},
     '{"\\u0001":2,"\\"":1,"0":4,"\\\\":0,"\u20ac":3}'.encode()),
    # Every control character (\b, \t, \n, \f, \r, \u00XX with digits 0-9 and a-f) in
    # reverse order, so that a misread escape leaves keys out of order.
    ({**{chr(c): c for c in range(0x1F, -1, -1)}, 1: "one"}, {"non_str_keys": True},
     json.dumps({**{chr(c): c for c in range(0x20)}, "1": "one"}, sort_keys=True,
                separators=(",", ":")).encode()),
    ({"b": {"d": 1, "c": 2}, "a": [{"z": 0, "y": 1}]}, {},
     b'{"a":[{"y":1,"z":0}],"b":{"c":2,"d":1}}'),
    ({"b": {2: {"y": 0, "x": 1}, 1: [{"d": 0, "c": 1}]}, "a": 0}, {"non_str_keys": True},
     b'{"a":0,"b":{"1":[{"c":1,"d":0}],"2":{"x":1,"y":0}}}'),
    ({"only": {"z": 1, "y": 2}}, {}, b'{"only":{"y":2,"z":1}}'),
    ({}, {}, b"{}"),
    ([{}, {"b": {}, "a": []}], {}, b'[{},{"a":[],"b":{}}]'),
    (Point(1, {"d": 0, "c": 1}), {}, b'{"b":1,"a":{"c":1,"d":0}}'),
    (Color.RED, {}, b'{"a":2,"b":1}'),
    ([{1, 2}], {"default": lambda o: {"y": 1, "x": 2}}, b'[{"x":2,"y":1}]'),
]


@pytest.mark.parametrize("doc,kwargs,want", CASES)
def test_sorted_cases(doc, kwargs, want):
    assert_sorted(doc, want, **kwargs)


def test_dict_subclass_sorted_from_its_entries():
    class D(dict):
        def items(self):
            raise AssertionError("called")

        def keys(self):
            raise AssertionError("called")

    assert quelm.dumps(D(b=1, a=2), sort_keys=True) == b'{"a":2,"b":1}'
    assert quelm.dumps(D({2: 1, 1: 2}), sort_keys=True, non_str_keys=True) == b'{"1":2,"2":1}'


def test_sort_keys_false_keeps_insertion_order():
    assert quelm.dumps({"b": 1, "a": 2}, sort_keys=False) == b'{"b":1,"a":2}'


def test_guarded_restart_sorts_too():
    # The dataclass needs guarded mode: the first pass stops, the restart writes it all.
    doc = {"z": [{"b": i, "a": i} for i in range(100)], "a": Point(1, {"y": 0, "x": 0})}
    assert quelm.dumps(doc, sort_keys=True) == (
        b'{"a":{"b":1,"a":{"x":0,"y":0}},"z":[' +
        b",".join(b'{"a":%d,"b":%d}' % (i, i) for i in range(100)) + b"]}")


ERRORS = [
    ({1: 2}, {}, quelm.JSONEncodeError,
     "Dictionary keys must be strings for JSON serialization, not int (non_str_keys=True "
     "converts int, float, bool and None keys)"),
    ({"a": 1, (1,): 2}, {"non_str_keys": True}, quelm.JSONEncodeError,
     "Dictionary key of type tuple is not supported (non_str_keys allows str, int, float, "
     "bool, None, Enum, datetime, date, time and UUID keys)"),
    ({"b": 1, "a": {1, 2}}, {}, quelm.JSONEncodeError, "Type is not JSON serializable: set"),
    ({"b": float("nan")}, {}, quelm.JSONEncodeError,
     "Cannot serialize non-finite float: nan (JSON has no NaN or Infinity)"),
    ({"a": "\ud800"}, {}, UnicodeEncodeError, None),
]


@pytest.mark.parametrize("doc,kwargs,exc,message", ERRORS)
@pytest.mark.parametrize("function", [quelm.dumps, quelm.dumps_str])
def test_errors(doc, kwargs, exc, message, function):
    with pytest.raises(exc) as info:
        function(doc, sort_keys=True, **kwargs)
    if message is not None:
        assert str(info.value) == message


def nested_dicts(n):
    doc = {}
    for _ in range(n - 1):
        doc = {"k": doc, "a": 0}
    return doc


def test_depth_limit():
    assert quelm.dumps(nested_dicts(254), sort_keys=True) == (
        b'{"a":0,"k":' * 253 + b"{}" + b"}" * 253)
    with pytest.raises(quelm.JSONEncodeError, match=r"Maximum nesting depth \(254\)"):
        quelm.dumps({"x": nested_dicts(254)}, sort_keys=True)
    with pytest.raises(quelm.JSONEncodeError, match=r"Maximum nesting depth \(254\)"):
        quelm.dumps({"x": nested_dicts(254)}, sort_keys=True, default=str)


@pytest.mark.parametrize("change", ["add", "remove"])
def test_default_changing_the_dict(change):
    doc = {"b": 0, "a": None}

    def default(obj):
        if change == "add":
            doc["c"] = 1
        else:
            doc.pop("b")
        return 0

    doc["a"] = {1}
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        quelm.dumps(doc, sort_keys=True, default=default)


def test_default_replacing_a_value_is_not_an_error():
    doc = {"b": 0, "a": {1}}

    def default(obj):
        doc["b"] = "new"
        return 5

    # The pairs are collected on entry: "b" keeps the value it had then (held meanwhile).
    assert quelm.dumps(doc, sort_keys=True, default=default) == b'{"a":5,"b":0}'


def test_no_references_left_after_failures():
    key = "k\u20ac" * 3
    value = ["held"]
    doc = {key: value, "z": {1, 2}}
    before = (sys.getrefcount(key), sys.getrefcount(value), sys.getrefcount(doc))
    for _ in range(50):
        with pytest.raises(quelm.JSONEncodeError):
            quelm.dumps(doc, sort_keys=True)
        with pytest.raises(TypeError):
            quelm.dumps(doc, sort_keys=True, default=lambda o: 1 / "x")
        written = quelm.dumps(doc, sort_keys=True, default=sorted)
        assert written == ('{"' + key + '":["held"],"z":[1,2]}').encode()
        with pytest.raises(quelm.JSONEncodeError):
            quelm.dumps({1: key, "a": value, "b": {2}}, sort_keys=True, non_str_keys=True)
    assert (sys.getrefcount(key), sys.getrefcount(value), sys.getrefcount(doc)) == before


def test_default_result_dict_is_sorted_and_released():
    made = []

    def default(obj):
        d = {"y": [obj.pop()], "x": 1}
        made.append(d)
        return d

    assert quelm.dumps({"s": {7}}, sort_keys=True, default=default) == (
        b'{"s":{"x":1,"y":[7]}}')
    count = sys.getrefcount(made[0])  # the list's reference and the argument's
    assert count == 2


def _records_of_few_shapes(seed):
    # Records that share key objects, in the same or another order, with a key swapped for
    # an equal or another str, with deleted entries, nested in one another, and of more
    # shapes than the writer remembers at once.
    rng = random.Random(seed)
    pool = ["id", "name", "kind", "zeta", "alpha", "b", "\xe9t\xe9", "\u20ac", "\U0001f600", "aa"]
    shapes = [rng.sample(pool, rng.randrange(3, 9)) for _ in range(7)]
    docs = []
    for i in range(300):
        keys = list(rng.choice(shapes))
        r = rng.random()
        if r < 0.1:
            rng.shuffle(keys)
        elif r < 0.2:
            keys[rng.randrange(len(keys))] = "".join(["ne", "w"])  # equal text, new object
        elif r < 0.3:
            keys[rng.randrange(len(keys))] = "other%d" % (i % 3)
        d = {k: i for k in keys}
        if r > 0.9 and len(d) > 3:
            d["gone"] = 0
            del d[keys[0]]
            del d["gone"]
        if r > 0.8:
            d[keys[-1]] = {k: [i] for k in rng.choice(shapes)}
        docs.append(d)
    return docs


@pytest.mark.parametrize("seed", range(6))
def test_records_of_the_same_shapes_sorted(seed):
    doc = _records_of_few_shapes(seed)
    assert_sorted(doc)
    assert quelm.dumps(doc, sort_keys=True, indent=2) == json.dumps(
        doc, sort_keys=True, ensure_ascii=False, indent=2).encode()
    # A value that needs guarded mode restarts the walk after shapes were recorded.
    import decimal
    mixed = doc + [{"zz": decimal.Decimal("1.5"), "aa": 1}]
    assert quelm.dumps(mixed, sort_keys=True, default=str) == json.dumps(
        mixed, sort_keys=True, ensure_ascii=False, separators=(",", ":"), default=str).encode()


def _wide_records(seed):
    # Records of 1 to 60 keys drawn from one pool of key objects, many more shapes than the
    # writer remembers, records of one shape nested in records of the same or of another
    # shape, sorted and unsorted key orders, and deleted entries.
    rng = random.Random(seed)
    pool = ["k%02d" % i for i in range(70)] + ["\xe9%d" % i for i in range(5)] + ["\u20ac", "\U0001f600"]
    shapes = [rng.sample(pool, rng.randrange(1, 61)) for _ in range(40)]
    for shape in shapes[:10]:
        shape.sort()

    def record(depth):
        keys = rng.choice(shapes)
        d = {}
        for k in keys:
            d[k] = record(depth + 1) if depth < 2 and rng.random() < 0.05 else rng.randrange(9)
        if rng.random() < 0.1 and len(d) > 1:
            del d[keys[0]]
        return d

    return [record(0) for _ in range(120)]


@pytest.mark.parametrize("seed", range(6))
def test_wide_records_of_shared_keys_sorted(seed):
    assert_sorted(_wide_records(seed))


class Key(str):
    pass


# Short keys of one byte per character: prefixes of each other, NUL and 0xff characters,
# the empty key, up to 7 and 8 characters, str subclass instances.
@pytest.mark.parametrize("keys", [
    ["b", "a"],
    ["a\x00", "a", ""],
    ["\xff", "\x7f", "\x00", "\xe9t\xe9"],
    ["abcdefg", "abcdef", "abcdefh", "abcdeff", "abcdefg\x00"],
    ["abcdefgh", "abcdefg", "b"],
    ["zz", Key("zy"), "z", Key("")],
    ["\x00\x00", "\x00", "\x00\x01", "\x01", "", "\x00\x00\x00\x00\x00\x00\x00", "a", "A"],
])
def test_short_keys_sorted(keys):
    assert_sorted([{k: i for i, k in enumerate(keys)} for _ in range(3)])


@pytest.mark.parametrize("width", [2, 5, 12, 40])
def test_fresh_keys_at_the_addresses_of_earlier_ones(width):
    # Each call's key objects are freed before the next call makes new ones of other texts,
    # which the allocator tends to place where the earlier keys were.
    rng = random.Random(width)
    for _ in range(200):
        texts = rng.sample(["".join(rng.choice("abcxyz") for _ in range(rng.randrange(1, 10)))
                            for _ in range(width * 2)], width)
        keys = ["".join([t, ""]) + "" for t in texts]
        assert_sorted([{k: i for i, k in enumerate(keys)}, {k: 0 for k in keys}])
        del keys


STEM = "profile_"


# Keys sharing their first 8 or more characters, differing within the next 8 or beyond them,
# prefixes of each other; in dicts small enough for the frame and larger.
@pytest.mark.parametrize("tails", [
    ["background_color", "background_image_url", "banner_url", "", "b", "background_",
     "backgroun", "background"],
    ["image_url", "image_url_https", "image_ur", "image_url\x00", "image_url_http",
     "\xe9", "\xff", "\x00", "link_color", "sidebar_border_color", "sidebar_fill_color",
     "text_color", "use_background_image", "12345678", "1234567", "123456789"],
])
def test_keys_with_a_common_stem_sorted(tails):
    keys = [STEM + t for t in tails]
    rng = random.Random(len(keys))
    for _ in range(5):
        rng.shuffle(keys)
        assert_sorted([{k: i for i, k in enumerate(keys)} for _ in range(2)])


def _fresh(text):
    return "".join([text, ""]) + ""  # a new object of that text


# Changes between two dumps of one dict: each leaves its first key object in place (so the
# order remembered for it is looked up again) and the key count the same.
@pytest.mark.parametrize("change", [
    lambda d: d.__setitem__("a", [1]),  # a value replaced
    lambda d: (d.clear(), d.update({"a": 0, _fresh("z"): 1, _fresh("m"): 2})),
    lambda d: (d.clear(), d.update({"a": 0, "z": 1, "m": 2})),  # the same keys reordered
    lambda d: (d.pop("z"), d.__setitem__(_fresh("b"), 3)),  # a deleted entry
    lambda d: (d.pop("z"), d.pop("m"), d.update({_fresh("y"): 1, _fresh("c"): 2})),
    lambda d: d.update({"m": 5, "z": 6}),
])
def test_one_dict_changed_between_dumps(change):
    d = {"a": 0, "m": 1, "z": 2}
    for step in range(2):
        want = json.dumps(d, sort_keys=True, separators=(",", ":")).encode()
        for _ in range(2):
            assert quelm.dumps(d, sort_keys=True) == want
            assert quelm.dumps([d, {"x": d}, d], sort_keys=True) == b'[%s,{"x":%s},%s]' % (
                want, want, want)
        if step == 0:
            change(d)
