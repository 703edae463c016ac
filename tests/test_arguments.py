import enum
import uuid

import pytest

import quelm
from dumps_layout_reference import layout_reference


class UnreadableName(type):
    @property
    def __name__(cls):
        raise RuntimeError("no name")


class NonStrName(type):
    @property
    def __name__(cls):
        return 42


class Opaque(metaclass=UnreadableName):
    pass


class Odd(metaclass=NonStrName):
    pass


class Flags(enum.IntFlag):
    A = 1
    B = 2


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError("truth")


class ShownAs(str):
    """A keyword name whose str() differs from its characters."""

    def __str__(self):
        return "shown"


DUMPS_ERRORS = [
    # (call, exception type, message); "{f}" is the name the message uses.
    (lambda f: f(), TypeError, "quelm.{f}() takes exactly one positional argument (0 given)"),
    (lambda f: f(1, 2), TypeError, "quelm.{f}() takes exactly one positional argument (2 given)"),
    (lambda f: f(obj=1), TypeError, "quelm.{f}() takes exactly one positional argument (0 given)"),
    (lambda f: f(1, bogus=1), TypeError, "quelm.{f}() got an unexpected keyword argument 'bogus'"),
    (lambda f: f(1, bogus=1, indent=-5), TypeError,
     "quelm.{f}() got an unexpected keyword argument 'bogus'"),
    (lambda f: f(1, **{"\udc80x": 1}), TypeError,
     "quelm.{f}() got an unexpected keyword argument '\udc80x'"),
    (lambda f: f(1, **{ShownAs("bogus"): 1}), TypeError,
     "quelm.{f}() got an unexpected keyword argument 'shown'"),
    (lambda f: f(1, passthrough=True), TypeError,
     "quelm.{f}() passthrough must be an int of quelm.PASSTHROUGH_* flags, not bool"),
    (lambda f: f(1, passthrough=1.0), TypeError,
     "quelm.{f}() passthrough must be an int of quelm.PASSTHROUGH_* flags, not float"),
    (lambda f: f(1, passthrough=Opaque()), TypeError,
     "quelm.{f}() passthrough must be an int of quelm.PASSTHROUGH_* flags, not "),
    (lambda f: f(1, passthrough=Odd()), TypeError,
     "quelm.{f}() passthrough must be an int of quelm.PASSTHROUGH_* flags, not "),
    *[(lambda f, v=v: f(1, passthrough=v), ValueError,
       "quelm.{f}() passthrough has unknown flags (valid: 0..15, a combination of "
       "quelm.PASSTHROUGH_*)") for v in (16, -1, -2, 2**63, 2**70)],
    (lambda f: f(1, indent=2.0), TypeError, "quelm.{f}() indent must be None or an int, not float"),
    (lambda f: f(1, indent=False), TypeError, "quelm.{f}() indent must be None or an int, not bool"),
    *[(lambda f, v=v: f(1, indent=v), ValueError, "quelm.{f}() indent must be between 0 and 1024")
      for v in (1025, -1, -5, 2**64)],
    (lambda f: f(1, indent=-5, default=1), ValueError,
     "quelm.{f}() indent must be between 0 and 1024"),
    (lambda f: f(1, default=1, indent=-5), ValueError,
     "quelm.{f}() indent must be between 0 and 1024"),
    (lambda f: f(1, default=1), TypeError, "quelm.{f}() default must be callable, not int"),
    (lambda f: f(1, default=Opaque()), TypeError, "quelm.{f}() default must be callable, not "),
    # Next to the entry's shortcuts for dumps(obj, indent=n) and dumps(obj, sort_keys=True).
    *[(call, TypeError, "quelm.{f}() takes exactly one positional argument (%s given)" % given)
      for option in ({"indent": 2}, {"sort_keys": True})
      for call, given in ((lambda f, o=option: f({}, {}, **o), 2),
                          (lambda f, o=option: f(**o), 0))],
    *[(call, TypeError, message)
      for option in ({"indent": 2}, {"sort_keys": True})
      for call, message in (
          (lambda f, o=option: f({}, bogus=1, **o),
           "quelm.{f}() got an unexpected keyword argument 'bogus'"),
          (lambda f, o=option: f({}, default=1, **o),
           "quelm.{f}() default must be callable, not int"))],
]


@pytest.mark.parametrize("fn, shown", [
    (quelm.dumps, "dumps"), (quelm.dumps_bytes, "dumps"), (quelm.dumps_str, "dumps_str")])
@pytest.mark.parametrize("call, exc, message", DUMPS_ERRORS)
def test_dumps_family_argument_errors(fn, shown, call, exc, message):
    quelm.dumps(1, indent=None, sort_keys=False)  # the keyword names are known from here on
    with pytest.raises(exc) as info:
        call(fn)
    assert type(info.value) is exc
    assert str(info.value) == message.format(f=shown)


@pytest.mark.parametrize("fn", [quelm.dumps, quelm.dumps_bytes, quelm.dumps_str])
def test_truth_test_errors_propagate(fn):
    for kw in ("non_str_keys", "sort_keys"):
        with pytest.raises(ZeroDivisionError, match="truth"):
            fn(1, **{kw: BadTruth()})


LOADS_ERRORS = [
    (lambda: quelm.loads(), TypeError, "quelm.loads() takes exactly one positional argument (0 given)"),
    (lambda: quelm.loads("1", "2"), TypeError,
     "quelm.loads() takes exactly one positional argument (2 given)"),
    (lambda: quelm.loads(data="1"), TypeError,
     "quelm.loads() takes exactly one positional argument (0 given)"),
    (lambda: quelm.loads("1", strict=True), TypeError,
     "quelm.loads() got an unexpected keyword argument 'strict'"),
    (lambda: quelm.loads("1", lenient=True, strict=True), TypeError,
     "quelm.loads() got an unexpected keyword argument 'strict'"),
    (lambda: quelm.loads("1", **{ShownAs("strict"): 1}), TypeError,
     "quelm.loads() got an unexpected keyword argument 'shown'"),
]


@pytest.mark.parametrize("call, exc, message", LOADS_ERRORS)
def test_loads_argument_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and str(info.value) == message


def test_loads_lenient_truth_error_propagates():
    with pytest.raises(ZeroDivisionError, match="truth"):
        quelm.loads("1", lenient=BadTruth())


@pytest.mark.parametrize("kwargs", [
    {"passthrough": 0}, {"passthrough": 15}, {"passthrough": None},
    {"passthrough": Flags.A | Flags.B}, {"indent": 0}, {"indent": 1024}, {"indent": None},
    {"default": None}, {"default": str}, {"non_str_keys": 1}, {"sort_keys": []},
    {"default": str, "passthrough": 15, "non_str_keys": True, "indent": 2, "sort_keys": True},
])
def test_valid_dumps_arguments_are_accepted(kwargs):
    doc = {"b": [1], "a": None}
    expected = layout_reference(doc, sort_keys=bool(kwargs.get("sort_keys")),
                                indent=kwargs.get("indent"))
    for fn in (quelm.dumps, quelm.dumps_bytes):
        assert fn(doc, **kwargs) == expected
    assert quelm.dumps_str(doc, **kwargs) == expected.decode()


class IndentInt(int):
    pass


# Spellings of the calls next to dumps(obj, indent=n) and dumps(obj, sort_keys=True), which
# have shortcuts of their own: each gives what the options it names ask for.
SPELLED = {"b": [1, {"d": None, "c": 0}], "a": {}}


@pytest.mark.parametrize("kwargs,indent,sort_keys", [
    ({"indent": 0}, 0, False),
    ({"indent": 1}, 1, False),
    ({"indent": 2}, 2, False),
    ({"indent": 1023}, 1023, False),
    ({"indent": 1024}, 1024, False),
    ({"indent": None}, None, False),
    ({"indent": IndentInt(3)}, 3, False),
    ({"indent": IndentInt(0)}, 0, False),
    ({"".join(["ind", "ent"]): 2}, 2, False),  # a name that is not the interned one
    ({"indent": 2, "sort_keys": True}, 2, True),
    ({"sort_keys": True, "indent": 2}, 2, True),
    ({"indent": 2, "sort_keys": False}, 2, False),
    ({"indent": 2, "default": None}, 2, False),
    ({"indent": 2, "non_str_keys": True}, 2, False),
    ({"indent": None, "sort_keys": True}, None, True),
    ({"sort_keys": True}, None, True),
    ({"sort_keys": 1}, None, True),
    ({"".join(["sort_", "keys"]): True}, None, True),  # a name that is not the interned one
    ({"sort_keys": False}, None, False),
    ({"sort_keys": True, "default": None}, None, True),
    ({"non_str_keys": True}, None, False),
])
def test_shortcut_spellings(kwargs, indent, sort_keys):
    want = layout_reference(SPELLED, indent=indent, sort_keys=sort_keys)
    quelm.dumps(SPELLED, indent=None)  # the keyword names are known from here on
    for function in (quelm.dumps, quelm.dumps_bytes):
        assert function(SPELLED, **kwargs) == want
    assert quelm.dumps_str(SPELLED, **kwargs) == want.decode()


class KeywordStr(str):
    pass


# Each keyword with a call whose result shows that it was taken.
KEYWORD_EFFECTS = [
    ("sort_keys", True, lambda **kw: quelm.dumps({"b": 1, "a": 2}, **kw), b'{"a":2,"b":1}'),
    ("indent", 1, lambda **kw: quelm.dumps([1], **kw), b"[\n 1\n]"),
    ("non_str_keys", True, lambda **kw: quelm.dumps({1: 2}, **kw), b'{"1":2}'),
    ("default", repr, lambda **kw: quelm.dumps_str({1j}, **kw), '"{1j}"'),
    ("passthrough", quelm.PASSTHROUGH_UUID,
     lambda **kw: quelm.dumps(uuid.UUID(int=1), default=lambda o: "D", **kw), b'"D"'),
    ("lenient", True, lambda **kw: str(quelm.loads("[NaN]", **kw)), "[nan]"),
]


@pytest.mark.parametrize("name,value,call,want", KEYWORD_EFFECTS)
@pytest.mark.parametrize("make", [lambda s: "".join(s), lambda s: KeywordStr("".join(s))],
                         ids=["built", "str_subclass"])
def test_keyword_names_that_are_not_interned(name, value, call, want, make):
    keyword = make(list(name))  # equal text, another object: found by its text
    assert keyword == name and keyword is not name
    assert call(**{keyword: value}) == want
