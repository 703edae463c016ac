"""The exceptions of failed writes: types, messages and the type names they carry."""
import math

import pytest

import quelm


class Outer:
    class Inner:
        pass


class InPackage:
    class Inner:
        pass


InPackage.__module__ = "pkg.mod"
InPackage.__qualname__ = "Outer"
InPackage.Inner.__module__ = "pkg.mod"
InPackage.Inner.__qualname__ = "Outer.Inner"

MainOuter = type("Outer", (), {"__module__": "__main__"})
MainInner = type("Inner", (), {"__module__": "__main__", "__qualname__": "Outer.Inner"})


class IntModuleMeta(type):
    @property
    def __module__(cls):
        return 5


class IntModule(metaclass=IntModuleMeta):
    pass


class NothingReadableMeta(type):
    @property
    def __module__(cls):
        raise KeyError("module")

    @property
    def __name__(cls):
        raise KeyError("name")


class NothingReadable(metaclass=NothingReadableMeta):
    pass


@pytest.mark.parametrize("value, name", [
    ({1}, "set"),
    (frozenset(), "frozenset"),
    (Outer.Inner(), "test_dumps_errors.Outer.Inner"),
    (InPackage.Inner(), "pkg.mod.Outer.Inner"),
    (MainInner(), "Outer.Inner"),
    (MainOuter(), "Outer"),
    (IntModule(), "IntModule"),
    (NothingReadable(), "unknown"),
])
def test_unsupported_type_names(value, name):
    with pytest.raises(quelm.JSONEncodeError) as info:
        quelm.dumps({"a": [value]})
    assert str(info.value) == f"Type is not JSON serializable: {name}"
    assert info.value.args == (f"Type is not JSON serializable: {name}",)


def test_key_type_names_use_the_same_rule():
    with pytest.raises(quelm.JSONEncodeError) as info:
        quelm.dumps({InPackage.Inner(): 1})
    assert "not pkg.mod.Outer.Inner (" in str(info.value)


@pytest.mark.parametrize("value, text", [
    (float("nan"), "nan"), (-float("nan"), "nan"), (math.copysign(float("nan"), -1), "nan"),
    (float("inf"), "inf"), (float("-inf"), "-inf"),
])
def test_non_finite_float_messages(value, text):
    with pytest.raises(quelm.JSONEncodeError) as info:
        quelm.dumps(value)
    assert str(info.value) == (f"Cannot serialize non-finite float: {text} "
                               "(JSON has no NaN or Infinity)")


@pytest.mark.parametrize("exc_type", [TypeError, ValueError, quelm.JSONEncodeError])
def test_encode_error_is_caught_as_type_and_value_error(exc_type):
    with pytest.raises(exc_type):
        quelm.dumps(object())
    with pytest.raises(exc_type):
        quelm.dumps(float("nan"))


def test_unicode_encode_error_passes_through():
    with pytest.raises(UnicodeEncodeError):
        quelm.dumps(["\udc80"])


def test_exceptions_of_python_code_keep_their_traceback():
    def default(o):
        raise LookupError("mine")

    with pytest.raises(LookupError) as info:
        quelm.dumps([object()], default=default)
    assert info.value.args == ("mine",)
    # The traceback runs on into the frame of `default` that raised it.
    tb = info.value.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    assert tb.tb_frame.f_code is default.__code__
