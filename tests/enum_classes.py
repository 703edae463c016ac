"""Enum classes shared by the writer's tests of Enum values (test_dumps_native.py) and Enum
dict keys (test_dumps_non_str_keys.py): plain classes, mixins that are written by their base
type, and classes whose "_value_" read may run Python code, which only the guarded pass
may do."""
import datetime as dt
import enum
import math


class Color(enum.Enum):
    RED = 1
    NONE = None
    PAIR = (1, 2)
    MAP = {"k": 1}
    TEXT = "red"
    HALF = 0.5
    WHEN = dt.date(2020, 1, 2)


class Outer(enum.Enum):
    """A member whose value is another class's member."""

    INNER = Color.PAIR


class Level(enum.IntEnum):
    HIGH = 3


class Word(str, enum.Enum):
    HELLO = "hello"


class NaNEnum(enum.Enum):
    BAD = math.nan


class ValueProperty:
    @property
    def _value_(self):
        try:
            return self.__dict__["_stored"]
        except KeyError:
            raise AttributeError("_value_") from None

    @_value_.setter
    def _value_(self, v):
        self.__dict__["_stored"] = v


class Described(ValueProperty, enum.Enum):
    """Its "_value_" is a property on a class of the order: not plain."""

    A = 1
    TEXT = "described"


class Hooked(enum.Enum):
    """Its own attribute hook: not plain."""

    A = (3,)

    def __getattribute__(self, name):
        return object.__getattribute__(self, name)


class SubMeta(type(enum.Enum)):
    """A metaclass derived from EnumMeta: its classes are Enum classes all the same."""


class Shade(enum.Enum, metaclass=SubMeta):
    DARK = 1
    LIGHT = "light"
    PAIR = (1, 2)
