"""lenient=True: the native lenient literals and byte-order-mark skip, and the fallback to
json.loads with its rules for which error is raised."""
import json
import math
import sys
import types

import pytest

import quelm
from thread_stack import run_with_stack_size


@pytest.fixture
def json_calls(monkeypatch):
    """Records the arguments json.loads is called with (the real one still runs)."""
    calls = []
    real = json.loads

    def spy(*args, **kwargs):
        calls.append(args)
        return real(*args, **kwargs)

    monkeypatch.setattr(json, "loads", spy)
    return calls


def test_native_literals(json_calls):
    assert math.isnan(quelm.loads("NaN", lenient=True))
    assert quelm.loads("Infinity", lenient=True) == math.inf
    assert quelm.loads("-Infinity", lenient=True) == -math.inf
    r = quelm.loads("[NaN,-Infinity, Infinity]", lenient=True)
    assert math.isnan(r[0]) and r[1:] == [-math.inf, math.inf]
    assert quelm.loads('{"a": NaN}', lenient=True)["a"] != 0
    assert quelm.loads("1e400", lenient=True) == math.inf
    assert quelm.loads("-1e400", lenient=True) == -math.inf
    assert quelm.loads(b"\xef\xbb\xbf[1]", lenient=True) == [1]
    assert json_calls == []  # all of these are native


@pytest.mark.parametrize(
    "text,message,pos",
    [
        ("nan", "invalid literal", 1),
        ("-NaN", "no digit after sign", 1),
        ("Inf", "unexpected character, expected a JSON value", 0),
        ("NaNx", "unexpected content after document", 3),
        ("", "input data is empty", 0),
        (b"", "input data is empty", 0),
        (b"\xef\xbb\xbf", "input data is empty", 0),
        (b"\xef\xbb\xbf   ", "input data is empty", 3),
        ("\ufeff[1]", "UTF-8 byte order mark (BOM) is not supported", 0),  # str: never stripped
    ],
)
def test_native_error_wins_when_json_is_not_further(text, message, pos, json_calls):
    with pytest.raises(json.JSONDecodeError) as info:
        quelm.loads(text, lenient=True)
    assert (info.value.msg, info.value.pos) == (message, pos)
    assert len(json_calls) == 1  # json.loads was tried and lost


def test_strict_mode_rejects_lenient_forms():
    for text, message, pos in [
        ("NaN", "unexpected character, expected a JSON value", 0),
        ("-Infinity", "no digit after sign", 1),
        ("1e400", "number is infinity when parsed as double", 0),
        (b"\xef\xbb\xbf[1]", "UTF-8 byte order mark (BOM) is not supported", 0),
    ]:
        with pytest.raises(json.JSONDecodeError) as info:
            quelm.loads(text)
        assert (info.value.msg, info.value.pos) == (message, pos)


def test_fallback_results(json_calls):
    lone = '["\\ud800", 1]'
    assert quelm.loads(lone, lenient=True) == json.loads(lone)
    s = "[\ud800]"[1]  # a str holding a lone surrogate
    text = json.dumps([s], ensure_ascii=False)
    assert quelm.loads(text, lenient=True) == [s]
    utf16 = '{"a": [1, "é"]}'.encode("utf-16")
    assert utf16[:2] == b"\xff\xfe"
    assert quelm.loads(utf16, lenient=True) == {"a": [1, "é"]}
    assert quelm.loads(memoryview(utf16), lenient=True) == {"a": [1, "é"]}
    # the memoryview reaches json.loads as bytes; other inputs exactly as passed
    assert type(json_calls[-1][0]) is bytes
    assert json_calls[0][0] is lone


def test_json_error_wins_when_further():
    text = '["\\ud800", x]'
    with pytest.raises(json.JSONDecodeError) as info:
        quelm.loads(text, lenient=True)
    assert info.value.pos == 11  # json.loads's error, past the native one at 2
    assert info.value.msg == "Expecting value"


@pytest.mark.parametrize("exc", [KeyboardInterrupt, TypeError, LookupError])
def test_unrelated_exception_from_json_propagates(monkeypatch, exc):
    def boom(*args):
        raise exc("from json")

    monkeypatch.setattr(json, "loads", boom)
    with pytest.raises(exc):
        quelm.loads("[1,]", lenient=True)


@pytest.mark.parametrize("exc", [ValueError, RecursionError])
def test_related_exception_from_json_loses(monkeypatch, exc):
    def fail(*args):
        raise exc("from json")

    monkeypatch.setattr(json, "loads", fail)
    with pytest.raises(json.JSONDecodeError) as info:
        quelm.loads("[1,]", lenient=True)
    assert info.value.msg == "trailing comma is not allowed"


def json_whose_loads_raises(exc):
    class JsonStandIn(types.ModuleType):
        def __getattr__(self, name):
            raise exc(name)
    return JsonStandIn("json")


# Out of memory while json.loads is made ready propagates (it says nothing about the input);
# any other failure there leaves the native error standing. Both stages of native failure:
# while parsing, and the lone surrogate before it.
@pytest.mark.parametrize("text, message", [
    ("[1,]", "trailing comma is not allowed"),
    ('"\ud800"', "str is not valid UTF-8: surrogates not allowed"),
])
@pytest.mark.parametrize("stand_in, raised", [
    (json_whose_loads_raises(MemoryError), MemoryError),
    (json_whose_loads_raises(AttributeError), json.JSONDecodeError),
    (json_whose_loads_raises(KeyboardInterrupt), json.JSONDecodeError),
    (None, json.JSONDecodeError),  # the import itself fails
], ids=["MemoryError", "AttributeError", "KeyboardInterrupt", "no json"])
def test_failure_while_the_fallback_is_prepared(monkeypatch, text, message, stand_in, raised):
    monkeypatch.setitem(sys.modules, "json", stand_in)
    with pytest.raises(raised) as info:
        quelm.loads(text, lenient=True)
    if raised is json.JSONDecodeError:
        assert info.value.msg == message


def test_errors_before_parsing(json_calls):
    with pytest.raises(TypeError):
        quelm.loads(1, lenient=True)
    assert json_calls == []
    # a lone surrogate str is the one such error that goes to json.loads
    assert quelm.loads('"\ud800"', lenient=True) == "\ud800"
    assert len(json_calls) == 1


def test_deep_nesting_follows_the_rules(json_calls):
    # json.loads itself differs by version (RecursionError on some, success on others).
    text = "[" * 1025 + "]" * 1025
    try:
        expected = json.loads(text)
    except RecursionError:
        expected = None
    json_calls.clear()
    if expected is None:
        with pytest.raises(json.JSONDecodeError) as info:
            quelm.loads(text, lenient=True)
        assert (info.value.msg, info.value.pos) == ("depth limit exceeded", 1024)
    else:
        assert quelm.loads(text, lenient=True) == expected
    assert len(json_calls) == 1  # the main thread has ample stack: json.loads was tried


def test_deep_nesting_on_small_stack_is_not_retried(json_calls):
    # 1 MiB: below the 4 MiB needed to retry
    out = run_with_stack_size(lambda: quelm.loads("[" * 1025 + "]" * 1025, lenient=True), 1 << 20)
    assert isinstance(out["error"], json.JSONDecodeError)
    assert out["error"].msg == "depth limit exceeded"
    assert json_calls == []


def test_stack_exhaustion_never_retried(json_calls):
    out = run_with_stack_size(lambda: quelm.loads("[" * 100000, lenient=True), 65536)
    assert type(out["error"]) is RecursionError
    assert json_calls == []
