"""Values beyond the JSON types: datetime, date and time, uuid.UUID, Enum members and
dataclass instances, the passthrough flags that send them to `default`, and the restart in
guarded mode when their writing needs Python code."""
import dataclasses
import datetime as dt
import enum
import gc
import json
import random
import subprocess
import sys
import typing
import uuid

import pytest

import quelm
from enum_classes import Color, Described, Hooked, Level, NaNEnum, Outer, Shade, Word

UTC = dt.timezone.utc


def tz(**kw):
    return dt.timezone(dt.timedelta(**kw))


def quoted(text):
    return b'"' + text.encode() + b'"'


def encode_error(match):
    return pytest.raises(quelm.JSONEncodeError, match=match)


# ---------------------------------------------------------------------------------------
# date, time, datetime

ISO_VALUES = [
    dt.date(1, 1, 1),
    dt.date(9999, 12, 31),
    dt.date(2024, 2, 29),
    dt.time(0, 0),
    dt.time(1, 2, 3, 1),
    dt.time(12, 30, 5, 500000),
    dt.time(23, 59, 59, 999999),
    dt.datetime(2024, 1, 2, 3, 4, 5),
    dt.datetime(1, 1, 1),
    dt.datetime(9999, 12, 31, 23, 59, 59, 999999),
    dt.datetime(2024, 1, 2, 3, 4, 5, 60, tzinfo=UTC),
    dt.datetime(2024, 1, 2, tzinfo=tz(hours=5, minutes=30)),
    dt.datetime(2024, 1, 2, tzinfo=tz(hours=-5)),
    dt.datetime(2024, 1, 2, tzinfo=tz(hours=23, minutes=59)),
    dt.datetime(2024, 1, 2, fold=1),
]


@pytest.mark.parametrize("value", ISO_VALUES, ids=repr)
def test_iso_forms_agree_with_isoformat(value):
    assert quelm.dumps(value) == quoted(value.isoformat())
    assert quelm.dumps_str([value]) == "[" + quoted(value.isoformat()).decode() + "]"


@pytest.mark.parametrize(
    "offset, text",
    [
        (dict(hours=5, minutes=30, seconds=45), "+05:31"),
        (dict(hours=5, minutes=30, seconds=29), "+05:30"),
        (dict(hours=5, minutes=30, seconds=30), "+05:31"),
        (dict(hours=1, minutes=59, seconds=30), "+02:00"),
        (dict(hours=23, minutes=59, seconds=40), "+23:59"),
        (dict(hours=23, minutes=59, seconds=29), "+23:59"),
        (dict(seconds=-10), "-00:00"),
        (dict(seconds=-30), "-00:01"),
        (dict(hours=-23, minutes=-59, seconds=-59), "-23:59"),
        (dict(seconds=0), "+00:00"),
        # Offsets with microseconds: in range as a whole, written from their whole seconds.
        (dict(days=-1, microseconds=1), "-23:59"),
        (dict(days=-1, seconds=1, microseconds=1), "-23:59"),
        (dict(hours=23, minutes=59, seconds=59, microseconds=999999), "+23:59"),
        (dict(microseconds=-1), "-00:00"),
        (dict(seconds=29, microseconds=999999), "+00:00"),
    ],
)
def test_offsets_round_to_the_minute(offset, text):
    value = dt.datetime(2020, 5, 6, 7, 8, 9, tzinfo=tz(**offset))
    assert quelm.dumps(value) == quoted("2020-05-06T07:08:09" + text)


@pytest.mark.parametrize("sign", [1, -1])
@pytest.mark.parametrize("hours", range(24))
def test_half_a_minute_before_the_hour_rounds_to_the_hour(hours, sign):
    # HH:59:30 carries into the hour (23:59:30 stays at the cap 23:59); HH:59:29 does not.
    up = "%s%02d:%02d" % ("+" if sign > 0 else "-", min(hours + 1, 23), 59 if hours == 23 else 0)
    down = "%s%02d:59" % ("+" if sign > 0 else "-", hours)
    for seconds, text in ((30, up), (29, down)):
        offset = dt.timedelta(hours=hours, minutes=59, seconds=seconds) * sign
        when = quoted("2020-05-06T07:08:09" + text)
        value = dt.datetime(2020, 5, 6, 7, 8, 9, tzinfo=dt.timezone(offset))
        assert quelm.dumps([value]) == b"[" + when + b"]"
        assert quelm.dumps({value: 0}, non_str_keys=True) == b"{" + when + b":0}"
        # The offset of a tzinfo written in Python takes the same rounding.
        assert quelm.dumps(value.replace(tzinfo=FixedTz(offset))) == when


class FixedTz(dt.tzinfo):
    """A tzinfo written in Python: its utcoffset may run anything."""

    def __init__(self, offset, on_call=None):
        self.offset = offset
        self.on_call = on_call
        self.calls = 0

    def utcoffset(self, d):
        self.calls += 1
        if self.on_call is not None:
            self.on_call()
        return self.offset


class TimedeltaSub(dt.timedelta):
    pass


def test_python_tzinfo_offsets():
    base = dt.datetime(2021, 3, 4, 5, 6, 7)
    assert quelm.dumps(base.replace(tzinfo=FixedTz(None))) == b'"2021-03-04T05:06:07"'
    # The microseconds of the offset are not read: -0.5 s is -1 s and 0 s.
    half = FixedTz(dt.timedelta(microseconds=-500000))
    assert quelm.dumps(base.replace(tzinfo=half)) == b'"2021-03-04T05:06:07-00:00"'
    almost_a_day = FixedTz(dt.timedelta(days=-1, microseconds=1))
    assert quelm.dumps(base.replace(tzinfo=almost_a_day)) == b'"2021-03-04T05:06:07-23:59"'
    with pytest.raises(TypeError, match=r"^utcoffset\(\) must return a timedelta$"):
        quelm.dumps(base.replace(tzinfo=FixedTz(TimedeltaSub(hours=1))))


def test_python_tzinfo_is_called_once_in_the_guarded_pass():
    zone = FixedTz(dt.timedelta(hours=2))
    value = dt.datetime(2021, 1, 1, tzinfo=zone)
    assert quelm.dumps([1, "a", {"k": value}]) == b'[1,"a",{"k":"2021-01-01T00:00:00+02:00"}]'
    assert zone.calls == 1
    # A default that is never called: the first pass is already guarded.
    assert quelm.dumps([value], default=repr) == b'["2021-01-01T00:00:00+02:00"]'
    assert zone.calls == 2


def test_utcoffset_changing_the_containers_being_written():
    doc = [None, 1]
    zone = FixedTz(dt.timedelta(hours=1), on_call=lambda: doc.append(2))
    doc[0] = dt.datetime(2021, 1, 1, tzinfo=zone)
    assert quelm.dumps(doc) == b'["2021-01-01T00:00:00+01:00",1,2]'
    assert zone.calls == 1

    holder = {"a": None, "b": 1}
    zone = FixedTz(dt.timedelta(hours=1), on_call=lambda: holder.pop("b"))
    holder["a"] = dt.datetime(2021, 1, 1, tzinfo=zone)
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        quelm.dumps(holder)

    # The datetime loses its last other reference while its offset is computed.
    box = [None]
    zone = FixedTz(dt.timedelta(hours=3), on_call=lambda: box.__setitem__(0, None))
    box[0] = dt.datetime(2021, 1, 1, tzinfo=zone)
    del zone
    assert quelm.dumps(box) == b'["2021-01-01T00:00:00+03:00"]'


def test_utcoffset_exception_propagates_unchanged():
    class Boom(Exception):
        pass

    def fail():
        raise Boom("no offset")

    value = dt.datetime(2021, 1, 1, tzinfo=FixedTz(None, on_call=fail))
    with pytest.raises(Boom, match="no offset"):
        quelm.dumps({"when": value})


def test_zoneinfo_offsets():
    zoneinfo = pytest.importorskip("zoneinfo")
    try:
        paris = zoneinfo.ZoneInfo("Europe/Paris")
    except zoneinfo.ZoneInfoNotFoundError:
        pytest.skip("no time zone data")
    for value in (dt.datetime(2024, 1, 15, 12, tzinfo=paris), dt.datetime(2024, 7, 1, tzinfo=paris)):
        assert quelm.dumps(value) == quoted(value.isoformat())


def test_zoneinfo_offsets_through_the_trusted_method():
    # In a fresh interpreter that imports zoneinfo before the first dumps, so that the type
    # cache knows ZoneInfo and its utcoffset method and the fast walk calls it directly.
    code = """if True:
        import datetime as dt, sys, zoneinfo
        import quelm
        try:
            paris = zoneinfo.ZoneInfo("Europe/Paris")
        except zoneinfo.ZoneInfoNotFoundError:
            print("no time zone data")
            sys.exit()
        values = [dt.datetime(2024, 1, 15, 12, tzinfo=paris),
                  dt.datetime(2024, 7, 1, 23, 59, 59, 999999, tzinfo=paris),
                  dt.datetime(2024, 10, 27, 2, 30, tzinfo=paris),
                  dt.datetime(2024, 10, 27, 2, 30, fold=1, tzinfo=paris),
                  dt.datetime(1850, 1, 1, tzinfo=paris)]
        def iso(v):
            text = v.isoformat()
            return text[:-3] if text.count(":") == 4 else text  # minutes only
        for v in values:
            assert quelm.dumps({"at": [v, 1]}) == ('{"at":["%s",1]}' % iso(v)).encode(), v
            assert quelm.dumps_str([v], indent=1) == '[\\n "%s"\\n]' % iso(v), v
            assert quelm.dumps({v: 1}, non_str_keys=True) == ('{"%s":1}' % iso(v)).encode(), v
        print("ok")
    """
    out = run_fresh(code)
    if out == "no time zone data":
        pytest.skip(out)
    assert out == "ok"


def test_alternating_timezone_objects():
    a, b = tz(hours=1), tz(hours=-2)
    values = [dt.datetime(2020, 1, 1, tzinfo=z) for z in (a, a, b, a, b, b)]
    assert quelm.dumps(values) == ("[" + ",".join(quoted(v.isoformat()).decode() for v in values) + "]").encode()


@pytest.mark.parametrize("first, later", [
    ((7, 15), [(0, m) for m in range(1, 9)]),  # replaced by many
    ((3, 7), [(-3, -7)]),  # replaced by one: only that one stays referenced
])
def test_remembered_timezone_is_released_when_replaced(first, later):
    zone = tz(hours=first[0], minutes=first[1])
    others = [tz(hours=h, minutes=m) for h, m in later]
    base = sys.getrefcount(zone)
    value = dt.datetime(2020, 1, 1, tzinfo=zone)
    assert quelm.dumps(value) == quoted(value.isoformat())
    values = [dt.datetime(2020, 1, 1, tzinfo=z) for z in others]
    assert quelm.dumps(values) == b"[" + b",".join(quoted(v.isoformat()) for v in values) + b"]"
    del value
    assert sys.getrefcount(zone) == base


@pytest.mark.parametrize("default", [None, str])
def test_time_with_tzinfo_fails(default):
    with encode_error("^datetime.time must not have tzinfo set$"):
        quelm.dumps([dt.time(1, 2, tzinfo=UTC)], default=default)


# ---------------------------------------------------------------------------------------
# UUID


@pytest.mark.parametrize(
    "value",
    [
        uuid.UUID(int=0),
        uuid.UUID(int=2**128 - 1),
        uuid.UUID(int=2**64),
        uuid.UUID(int=2**120 + 2**60 + 1),
        uuid.UUID("12345678-ABCD-EF12-3456-7890ABCDEF12"),
        uuid.UUID(bytes=bytes(range(16))),
        uuid.UUID("4a8ac429-f48e-4bcc-a680-146f75b307d2"),  # a version-4 one
    ],
    ids=str,
)
def test_uuid_form(value):
    assert quelm.dumps(value) == quoted(str(value))
    assert quelm.dumps({"id": [value]}) == b'{"id":[' + quoted(str(value)) + b"]}"


def test_uuid_form_sweep():
    # Every byte position with every nibble value, and random values.
    values = [uuid.UUID(int=(n << (4 * i))) for i in range(32) for n in range(16)]
    rng = random.Random(99)
    values += [uuid.UUID(int=rng.getrandbits(128)) for _ in range(2000)]
    expected = "[" + ",".join('"%s"' % v for v in values) + "]"
    assert quelm.dumps(values) == expected.encode()


def uuid_with_int(value):
    u = uuid.UUID(int=1)
    object.__setattr__(u, "int", value)
    return u


class IntSub(int):
    pass


@pytest.mark.parametrize(
    "stored, text",
    [
        (2**128 + 5, "00000000-0000-0000-0000-000000000005"),
        (-1, "ffffffff-ffff-ffff-ffff-ffffffffffff"),
        (-(2**200) - 2, "ffffffff-ffff-ffff-ffff-fffffffffffe"),
        (IntSub(0xAB), "00000000-0000-0000-0000-0000000000ab"),
        (True, "00000000-0000-0000-0000-000000000001"),
    ],
)
def test_uuid_int_slot_overwritten(stored, text):
    assert quelm.dumps(uuid_with_int(stored)) == quoted(text)


# Methods an int subclass may override; reading a UUID's int must call none of them (in the
# fast walk they would run Python code while borrowed pointers are held).
INT_HOOKS = ["__rshift__", "__and__", "__index__", "__int__", "__rrshift__"]


def hooked_int_class(calls):
    def hook(name):
        def method(self, *args):
            calls.append(name)
            return getattr(int, name)(int(self), *args)

        return method

    return type("HookedInt", (int,), {name: hook(name) for name in INT_HOOKS})


@pytest.mark.parametrize("stored", [2**64 + 5, 2**130 + 2**64 * 3 + 1, -7, 0])
@pytest.mark.parametrize("non_str_keys", [False, True], ids=["value", "key"])
def test_uuid_int_subclass_runs_no_python_code(stored, non_str_keys):
    calls = []
    u = uuid_with_int(hooked_int_class(calls)(stored))
    text = quoted(str(uuid.UUID(int=stored % 2**128)))
    if non_str_keys:
        doc, expected = {u: 1, "x": [1]}, b"{" + text + b':1,"x":[1]}'
    else:
        doc, expected = {"u": u, "x": [1]}, b'{"u":' + text + b',"x":[1]}'
    assert quelm.dumps(doc, non_str_keys=non_str_keys) == expected
    assert calls == []


def test_uuid_int_subclass_clearing_the_dict_being_written():
    # An overriding __rshift__ that frees the dict being walked crashed the interpreter.
    code = (
        "import quelm, uuid\n"
        "keep = []\n"
        "class Evil(int):\n"
        "    def __rshift__(self, other):\n"
        "        victim.clear(); keep.extend(b'A' * n for n in range(40, 1200, 8))\n"
        "        return int(self) >> other\n"
        "u = uuid.UUID(int=1); object.__setattr__(u, 'int', Evil(2**64 + 5))\n"
        "for as_key in (False, True):\n"
        "    victim = {u: 1} if as_key else {'u': u}\n"
        "    victim.update({f'x{i}': [i] * 4 for i in range(7)})\n"
        "    print(quelm.dumps(victim, non_str_keys=as_key).decode())\n"
    )
    rest = ',"x0":[0,0,0,0]' + "".join(',"x%d":[%s]' % (i, ",".join([str(i)] * 4)) for i in range(1, 7))
    text = '"00000000-0000-0001-0000-000000000005"'
    assert run_fresh(code).splitlines() == ['{"u":' + text + rest + "}", "{" + text + ":1" + rest + "}"]


def test_uuid_int_slot_errors():
    with pytest.raises(TypeError, match="^UUID.int is not an int$"):
        quelm.dumps([uuid_with_int("12")])
    u = uuid.UUID(int=1)
    object.__delattr__(u, "int")
    with pytest.raises(AttributeError):
        quelm.dumps({"u": u})


# ---------------------------------------------------------------------------------------
# Enum members


@pytest.mark.parametrize(
    "member, expected",
    [
        (Color.RED, b"1"),
        (Color.NONE, b"null"),
        (Color.PAIR, b"[1,2]"),
        (Color.MAP, b'{"k":1}'),
        (Color.TEXT, b'"red"'),
        (Color.HALF, b"0.5"),
        (Color.WHEN, b'"2020-01-02"'),
        (Outer.INNER, b"[1,2]"),
        (Level.HIGH, b"3"),
        (Word.HELLO, b'"hello"'),
        (Described.A, b"1"),
        (Hooked.A, b"[3]"),
        (Shade.DARK, b"1"),
        (Shade.LIGHT, b'"light"'),
        (Shade.PAIR, b"[1,2]"),
    ],
)
def test_enum_member_value(member, expected):
    assert quelm.dumps(member) == expected
    assert quelm.dumps([member, {"m": member}]) == b"[" + expected + b',{"m":' + expected + b"}]"
    # The guarded walk (a default that must not be called) writes it the same way.
    assert quelm.dumps([member], default=repr) == b"[" + expected + b"]"


def test_enum_errors():
    with encode_error(r"^Cannot serialize non-finite float: nan \(JSON has no NaN or Infinity\)$"):
        quelm.dumps([NaNEnum.BAD])

    class Gone(enum.Enum):
        A = 1

    del Gone.A.__dict__["_value_"]
    with pytest.raises(AttributeError):
        quelm.dumps(Gone.A)


def test_enum_levels_count_towards_the_depth_limit():
    # 253 open lists: a scalar member still opens the 254th level, a list member the 255th.
    assert quelm.dumps(nest(Color.RED, 253)).count(b"1") == 1
    with encode_error(r"^Maximum nesting depth \(254\)"):
        quelm.dumps(nest(Color.PAIR, 253))
    with encode_error(r"^Maximum nesting depth \(254\)"):
        quelm.dumps(nest(Color.RED, 254))


def nest(value, levels):
    for _ in range(levels):
        value = [value]
    return value


# ---------------------------------------------------------------------------------------
# dataclasses


@dataclasses.dataclass
class Point:
    x: int = 1
    y: list = dataclasses.field(default_factory=lambda: [1, 2])


@dataclasses.dataclass
class WithPrivate:
    a: int = 1
    _b: int = 2

    def __post_init__(self):
        self.later = "set in post-init"
        self._hidden = 0
        setattr(self, "_", 1)


@dataclasses.dataclass(slots=True) if sys.version_info >= (3, 10) else dataclasses.dataclass
class Slotted:
    b: int
    a: dt.date
    c: typing.ClassVar[int] = 5
    _p: int = 0


@dataclasses.dataclass
class ManualSlots:
    __slots__ = ("z", "y", "unset")
    z: int
    y: dataclasses.InitVar[int]
    unset: int


@dataclasses.dataclass
class Natives:
    when: dt.datetime
    ident: uuid.UUID
    color: Color
    inner: Point
    nested: dict


class Undecorated(Point):
    pass


def test_dataclass_instance_dict():
    p = Point()
    assert quelm.dumps(p) == b'{"x":1,"y":[1,2]}'
    p.extra = {"q": None}
    assert quelm.dumps([p]) == b'[{"x":1,"y":[1,2],"extra":{"q":null}}]'
    assert quelm.dumps(WithPrivate()) == b'{"a":1,"later":"set in post-init"}'
    empty = Point()
    empty.__dict__.clear()
    assert quelm.dumps(empty) == b"{}"


def test_dataclass_fields_path():
    assert quelm.dumps(Slotted(3, dt.date(2020, 1, 2))) == b'{"b":3,"a":"2020-01-02"}'
    m = ManualSlots(1, 2, 3)
    assert quelm.dumps(m) == b'{"z":1,"unset":3}'
    del m.unset
    with pytest.raises(AttributeError):
        quelm.dumps(m)


def test_dataclass_with_native_fields():
    value = Natives(
        dt.datetime(2020, 1, 2, 3, 4, 5, tzinfo=UTC),
        uuid.UUID(int=255),
        Color.TEXT,
        Point(2, []),
        {"deep": Point()},
    )
    assert quelm.dumps(value) == (
        b'{"when":"2020-01-02T03:04:05+00:00","ident":"00000000-0000-0000-0000-0000000000ff",'
        b'"color":"red","inner":{"x":2,"y":[]},"nested":{"deep":{"x":1,"y":[1,2]}}}'
    )


def test_dataclass_restart_gives_the_same_text():
    doc = [list(range(10000)), Point()]
    assert quelm.dumps(doc) == quelm.dumps(doc, default=repr)
    assert quelm.dumps(doc).endswith(b'{"x":1,"y":[1,2]}]')


@dataclasses.dataclass(slots=True)
class SlotBase:
    a: int = 1
    _hidden: int = 0


@dataclasses.dataclass
class ChildOfSlots(SlotBase):
    b: int = 2


@dataclasses.dataclass
class GrandChildOfSlots(ChildOfSlots):
    c: list = dataclasses.field(default_factory=lambda: [3])


class PlainSlots:
    __slots__ = ("s",)


@dataclasses.dataclass
class FieldInPlainSlot(PlainSlots):
    s: int
    t: int


@dataclasses.dataclass
class ShadowsTheSlot(SlotBase):
    a: int = 5  # a class attribute before the slot: the instance dict holds it


@pytest.mark.parametrize(
    "value, text",
    [
        (ChildOfSlots(), b'{"a":1,"b":2}'),
        (ChildOfSlots(7, 8, 9), b'{"a":7,"b":9}'),
        (GrandChildOfSlots(), b'{"a":1,"b":2,"c":[3]}'),
        (FieldInPlainSlot(1, 2), b'{"s":1,"t":2}'),
        (ShadowsTheSlot(), b'{"a":5}'),
    ],
    ids=lambda v: type(v).__name__ if not isinstance(v, bytes) else "",
)
def test_dataclass_fields_in_slots_of_a_base(value, text):
    # The instance dict holds only the fields that are not slots; every field is written.
    assert quelm.dumps(value) == text
    assert quelm.dumps([value], default=repr) == b"[" + text + b"]"


def test_dataclass_instance_dict_keys():
    p = Point()
    p.__dict__[1] = "one"
    with encode_error(r"^Dictionary keys must be strings for JSON serialization, not int "):
        quelm.dumps(p)
    assert quelm.dumps(p, non_str_keys=True) == b'{"x":1,"y":[1,2],"1":"one"}'


def test_dataclass_dict_changing_size_while_written():
    p = Point()
    marker = object()
    p.y = marker

    def add(o):
        p.added = 1
        return "R"

    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        quelm.dumps(p, default=add)


def test_dataclass_holding_itself_hits_the_depth_limit():
    p = Point()
    p.y = p
    with encode_error(r"^Maximum nesting depth \(254\)"):
        quelm.dumps(p)
    empty = Point()
    empty.__dict__.clear()
    with encode_error(r"^Maximum nesting depth \(254\)"):
        quelm.dumps(nest(empty, 254))
    assert quelm.dumps(nest(empty, 253)).endswith(b"{}" + b"]" * 253)


class PlainClass:
    pass


def make_class_swapping_instance():
    @dataclasses.dataclass
    class Temp:
        a: int = 1

        @property
        def __dict__(self):
            # The class loses its instance and is collected while the object is written.
            self.__class__ = PlainClass
            gc.collect()
            return None

    return Temp()


def test_dataclass_whose_class_is_collected_while_written():
    obj = make_class_swapping_instance()
    assert quelm.dumps(obj) == b'{"a":1}'


def test_dataclass_keeps_field_order_under_sort_keys():
    @dataclasses.dataclass
    class BA:
        b: dict
        a: int

    assert quelm.dumps(BA({"z": 1, "a": 2}, 1), sort_keys=True) == b'{"b":{"a":2,"z":1},"a":1}'


def test_is_private_name_forms():
    class S(str):
        pass

    p = Point()
    p.__dict__.update({S("_x"): 1, "": 2, "é_": 3, "_é": 4, "\U0001f600": 5})
    expected = '{"x":1,"y":[1,2],"":2,"é_":3,"\U0001f600":5}'
    assert quelm.dumps(p) == expected.encode()
    assert quelm.dumps_str(p) == expected


# ---------------------------------------------------------------------------------------
# Routing: exact types only, passthrough flags, default

class MyDatetime(dt.datetime):
    pass


class MyUUID(uuid.UUID):
    pass


PASSTHROUGH_CASES = [
    (quelm.PASSTHROUGH_DATETIME, dt.datetime(2020, 1, 1), "datetime.datetime"),
    (quelm.PASSTHROUGH_DATETIME, dt.date(2020, 1, 1), "datetime.date"),
    (quelm.PASSTHROUGH_DATETIME, dt.time(1, 2), "datetime.time"),
    (quelm.PASSTHROUGH_UUID, uuid.UUID(int=1), "uuid.UUID"),
    (quelm.PASSTHROUGH_ENUM, Color.RED, "Color"),
    (quelm.PASSTHROUGH_DATACLASS, Point(), "Point"),
]


@pytest.mark.parametrize("flag, value, name", PASSTHROUGH_CASES, ids=lambda x: repr(x)[:30])
def test_passthrough_routes_to_default(flag, value, name):
    seen = []

    def default(o):
        seen.append(o)
        return "D"

    assert quelm.dumps([value], passthrough=flag, default=default) == b'["D"]'
    assert seen == [value]
    with encode_error(r"^Type is not JSON serializable: .*" + name + "$"):
        quelm.dumps([value], passthrough=flag)
    # Other flags leave the value to its own writer.
    others = 15 & ~flag
    assert quelm.dumps([value], passthrough=others, default=default) == quelm.dumps([value])
    assert len(seen) == 1


def test_mixin_enums_ignore_passthrough():
    assert quelm.dumps([Level.HIGH, Word.HELLO], passthrough=quelm.PASSTHROUGH_ENUM) == b'[3,"hello"]'


@pytest.mark.parametrize(
    "value, name",
    [
        (MyDatetime(2020, 1, 1), "MyDatetime"),
        (MyUUID(int=1), "MyUUID"),
        (Undecorated(), "Undecorated"),
    ],
)
def test_subclasses_are_not_written_natively(value, name):
    with encode_error(r"^Type is not JSON serializable: (.*\.)?" + name + "$"):
        quelm.dumps(value)
    assert quelm.dumps([value], default=lambda o: type(o).__name__) == b'["' + name.encode() + b'"]'


# ---------------------------------------------------------------------------------------
# The type cache follows the program's imports


def run_fresh(code):
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def test_modules_imported_later_are_found():
    code = (
        "import sys, datetime, quelm\n"
        "assert 'uuid' not in sys.modules and 'zoneinfo' not in sys.modules\n"
        "print(quelm.dumps(datetime.date(2020, 1, 2)).decode())\n"
        "import uuid\n"
        "print(quelm.dumps(uuid.UUID(int=7)).decode())\n"
        "import enum\n"
        "class E(enum.Enum):\n"
        "    A = 2\n"
        "print(quelm.dumps(E.A).decode())\n"
        "del sys.modules['uuid'], sys.modules['datetime']\n"
        "print(quelm.dumps([uuid.UUID(int=8), datetime.date(2021, 1, 1)]).decode())\n"
    )
    assert run_fresh(code).split() == [
        '"2020-01-02"',
        '"00000000-0000-0000-0000-000000000007"',
        "2",
        '["00000000-0000-0000-0000-000000000008","2021-01-01"]',
    ]


def test_module_replaced_without_changing_the_module_count():
    # The count of sys.modules stays the same: only the forced refresh finds UUID.
    code = (
        "import sys, types, uuid, quelm\n"
        "real = sys.modules['uuid']\n"
        "sys.modules['uuid'] = types.ModuleType('uuid')\n"
        "try:\n"
        "    quelm.dumps(1j)\n"
        "except quelm.JSONEncodeError as e:\n"
        "    print(e)\n"
        "sys.modules['uuid'] = real\n"
        "print(quelm.dumps(uuid.UUID(int=9)).decode())\n"
    )
    assert run_fresh(code).splitlines() == [
        "Type is not JSON serializable: complex",
        '"00000000-0000-0000-0000-000000000009"',
    ]


# A module executed afresh holds a new class under the name; the cache, which took the old
# one, takes the new one when a value of it is not recognised (as a value and as a key).
FRESH_MODULE = (
    "import importlib, sys, datetime, enum, uuid, quelm\n"
    "{complete}"
    "class Old(enum.Enum):\n"
    "    A = 1\n"
    "print(quelm.dumps([uuid.UUID(int=1), Old.A, datetime.date(2020, 1, 1)]).decode())\n"
    "{replace}\n"
    "class New(enum.Enum):\n"
    "    B = 2\n"
    "value = {value}\n"
    "print(quelm.dumps([value]).decode())\n"
    "print(quelm.dumps({{value: 0}}, non_str_keys=True).decode())\n"
)
FIRST_LINE = '["00000000-0000-0000-0000-000000000001",1,"2020-01-01"]'


@pytest.mark.parametrize("complete", ["", "import zoneinfo, dataclasses\n"],
                         ids=["cache incomplete", "cache complete"])
@pytest.mark.parametrize("replace, value, text", [
    ("importlib.reload(uuid)", "uuid.UUID(int=2)", '"00000000-0000-0000-0000-000000000002"'),
    ("del sys.modules['uuid']; uuid = importlib.import_module('uuid')", "uuid.UUID(int=3)",
     '"00000000-0000-0000-0000-000000000003"'),
    ("importlib.reload(enum)", "New.B", "2"),
], ids=["reload uuid", "import uuid again", "reload enum"])
def test_module_executed_afresh(complete, replace, value, text):
    code = FRESH_MODULE.format(complete=complete, replace=replace, value=value)
    key = text if text.startswith('"') else f'"{text}"'
    assert run_fresh(code).splitlines() == [FIRST_LINE, f"[{text}]", f"{{{key}:0}}"]


# Objects at the names the type cache looks for in sys.modules: only real modules are read,
# through their own dicts, so no hook of these objects runs in the middle of a walk.
HOSTILE_MODULE = (
    "import sys, datetime, quelm\n"
    "calls = []\n"
    "class Hostile:\n"
    "    def __getattribute__(self, name):\n"
    "        calls.append(name); victim.clear(); raise AttributeError(name)\n"
    "sys.modules[{name!r}] = Hostile()\n"
    "victim = {{'d': datetime.date(2020, 1, 1), **{{f'x{{i}}': [i] * 4 for i in range(7)}}}}\n"
    "try:\n"
    "    print(quelm.dumps(victim).decode()[:20])\n"
    "except quelm.JSONEncodeError as e:\n"
    "    print(e)\n"
    "print(calls)\n"
)


@pytest.mark.parametrize(
    "name, first_line",
    [
        ("zoneinfo", '{"d":"2020-01-01","x'),
        ("uuid", '{"d":"2020-01-01","x'),
        ("enum", '{"d":"2020-01-01","x'),
        ("dataclasses", '{"d":"2020-01-01","x'),
        # Without a real datetime module its types are never taken.
        ("datetime", "Type is not JSON serializable: datetime.date"),
    ],
)
def test_type_cache_runs_no_code_of_objects_in_sys_modules(name, first_line):
    assert run_fresh(HOSTILE_MODULE.format(name=name)).splitlines() == [first_line, "[]"]


def test_lazily_loaded_module_is_not_loaded_by_dumps():
    code = (
        "import sys, datetime, importlib.util, quelm\n"
        "found = importlib.util.find_spec('zoneinfo')\n"
        "found.loader = importlib.util.LazyLoader(found.loader)\n"
        "module = importlib.util.module_from_spec(found)\n"
        "sys.modules['zoneinfo'] = module\n"
        "found.loader.exec_module(module)\n"
        "print(quelm.dumps([datetime.date(2020, 1, 1), 1j], default=str).decode())\n"
        "print(type(module).__name__)\n"
        "zone = module.ZoneInfo('UTC')\n"
        "print(quelm.dumps(datetime.datetime(2020, 1, 1, tzinfo=zone)).decode())\n"
    )
    assert run_fresh(code).splitlines() == [
        '["2020-01-01","1j"]',
        "_LazyModule",
        '"2020-01-01T00:00:00+00:00"',
    ]


def test_module_found_by_the_forced_refresh_alone():
    # dataclasses becomes real without a change in the size of sys.modules, while the
    # datetime, UUID and Enum types are already known: a value or key that no writer takes
    # makes the forced refresh find it, and a slots dataclass then has its fields.
    code = (
        "import sys, types, datetime, uuid, enum, dataclasses, quelm\n"
        "@dataclasses.dataclass(slots=True)\n"
        "class S:\n"
        "    a: int = 1\n"
        "real = sys.modules['dataclasses']\n"
        "sys.modules['dataclasses'] = types.ModuleType('dataclasses')\n"
        "print(quelm.dumps([datetime.date(2020, 1, 1), uuid.UUID(int=1)]).decode()[:13])\n"
        "sys.modules['dataclasses'] = real\n"
        "try:\n"
        "    quelm.dumps({TRIGGER}, non_str_keys=True)\n"
        "except quelm.JSONEncodeError:\n"
        "    pass\n"
        "print(quelm.dumps(S()).decode())\n"
    )
    for trigger in ("1j", "{1j: 1}"):
        assert run_fresh(code.replace("{TRIGGER}", trigger)).splitlines() == [
            '["2020-01-01"', '{"a":1}'
        ]


# A key of a class dict whose __eq__ clears the list being written. The fast walk must not
# compare it (it stops and the guarded walk, which holds what it hands to Python code, does),
# so the text is that of a walk guarded from the start.
ODD_TYPE_DICT_KEY = (
    "import dataclasses, enum, quelm\n"
    "armed = False\n"
    "class KS(str):\n"
    "    __hash__ = str.__hash__\n"
    "    def __eq__(self, other):\n"
    "        if armed:\n"
    "            victim.clear()\n"
    "        return str.__eq__(self, other)\n"
    "class Unequal(KS):\n"
    "    __hash__ = str.__hash__\n"
    "    def __eq__(self, other):\n"
    "        KS.__eq__(self, other)\n"
    "        return False\n"
    "@dataclasses.dataclass\n"
    "class D:\n"
    "    a: int = 1\n"
    "def make(case):\n"
    "    # Fresh classes each time, so no cache of the interpreter or the writer knows them.\n"
    "    if case == 'fields':\n"
    "        return type('C', (), {{KS('__dataclass_fields__'): 1}})()\n"
    "    if case == 'unsupported':\n"
    "        return type('U', (), {{Unequal('__dataclass_fields__'): 1}})()\n"
    "    if case == 'slots':\n"
    "        return type('D2', (D,), {{'__dataclass_fields__': D.__dataclass_fields__,\n"
    "                                 KS('__slots__'): ()}})()\n"
    "    class E(type('Mixin', (), {{KS('_value_'): 5}}), enum.Enum):\n"
    "        A = 7\n"
    "    return E.A\n"
    "for default in (None, lambda o: type(o).__name__):\n"
    "    victim = [make({case!r}), 1, 2, [3] * 5]\n"
    "    armed = True\n"
    "    try:\n"
    "        print(quelm.dumps(victim, default=default).decode())\n"
    "    except quelm.JSONEncodeError as e:\n"
    "        print(e)\n"
    "    armed = False\n"
)


# (The mixin's class attribute is the members' value: enum stores none of its own.)
@pytest.mark.parametrize(
    "case, texts",
    [
        ("fields", ["[{}]", "[{}]"]),
        ("slots", ['[{"a":1}]', '[{"a":1}]']),
        ("enum", ["[5]", "[5]"]),
        # Cleared while it is found to be no dataclass: still held for `default`.
        ("unsupported", ["Type is not JSON serializable: U", '["U"]']),
    ],
)
def test_type_dict_keys_compared_only_by_the_guarded_walk(case, texts):
    assert run_fresh(ODD_TYPE_DICT_KEY.format(case=case)).splitlines() == texts


class PlainStrSub(str):
    pass


class EqRecorded(str):
    calls = []
    __hash__ = str.__hash__

    def __eq__(self, other):
        EqRecorded.calls.append(other)
        return str.__eq__(self, other)


@pytest.mark.parametrize(
    "namespace, dataclass",
    [
        ({1: 0, (1,): 0, None: 0, b"x": 0, 1.5: 0, "__dataclass_fields__": {}}, True),
        ({PlainStrSub("__dataclass_fields__"): {}}, True),
        ({EqRecorded("other"): 0, "__dataclass_fields__": {}}, True),
        ({EqRecorded("other"): 0, object(): 0}, False),
    ],
)
@pytest.mark.filterwarnings("ignore:non-string key in the __dict__:RuntimeWarning")
def test_type_dicts_with_other_keys(namespace, dataclass):
    # Keys that cannot run Python code, or whose hash differs from the name's, are looked
    # past without a comparison that could call __eq__.
    EqRecorded.calls.clear()
    obj = type("C", (), namespace)()
    if dataclass:
        assert quelm.dumps([obj]) == b"[{}]"
    else:
        with encode_error("^Type is not JSON serializable: .*C$"):
            quelm.dumps([obj])
    assert EqRecorded.calls == []


def test_sys_modules_with_other_keys():
    code = (
        "import sys, types, uuid, quelm\n"
        "class K(str):\n"
        "    __hash__ = str.__hash__\n"
        "    def __eq__(self, other):\n"
        "        print('compared'); return str.__eq__(self, other)\n"
        "sys.modules[K('not_a_module_name')] = types.ModuleType('x')\n"
        "sys.modules[12345] = types.ModuleType('y')\n"
        "print(quelm.dumps(uuid.UUID(int=3)).decode())\n"
    )
    assert run_fresh(code).splitlines() == ['"00000000-0000-0000-0000-000000000003"']


# ---------------------------------------------------------------------------------------
# References


def test_no_references_left_behind():
    zone = tz(hours=4)
    pyzone = FixedTz(dt.timedelta(hours=1))
    when = dt.datetime(2020, 1, 1, tzinfo=zone)
    pywhen = dt.datetime(2020, 1, 1, tzinfo=pyzone)
    ident = uuid.UUID(int=2**100)
    big = uuid_with_int(2**140 + 3)
    point = Point(5, [Color.MAP])
    slotted = Slotted(1, dt.date(2020, 1, 1))
    objects = [zone, pyzone, when, pywhen, ident, big, point, slotted, Color.MAP, Color.MAP.value,
               point.y, ident.int]
    doc = [when, pywhen, ident, big, point, slotted, {"k": Color.MAP}]
    for _ in range(3):
        quelm.dumps(doc)
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(50):
        quelm.dumps(doc)
        quelm.dumps_str(doc)
        quelm.dumps(doc, default=str)
        with pytest.raises(quelm.JSONEncodeError):
            quelm.dumps(doc + [object()])
        with pytest.raises(TypeError):
            quelm.dumps([point, uuid_with_int("x")])
    assert [sys.getrefcount(o) for o in objects] == before


# ---------------------------------------------------------------------------------------
# Python code run while writing (utcoffset, default) changing what is being written


class RandomMutations:
    """Random documents of native values whose tzinfo and `default` change the lists, dicts
    and instances around them (and collect garbage) while they are written."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.pool = []
        outer = self

        class Tz(dt.tzinfo):
            def utcoffset(self, d):
                outer.act()
                return dt.timedelta(minutes=outer.rng.randint(-1500, 1500))

        self.tz = Tz

    def act(self):
        rng = self.rng
        if self.pool and rng.random() < 0.5:
            c = rng.choice(self.pool)
            if isinstance(c, list):
                r = rng.random()
                if r < 0.3:
                    c.clear()
                elif r < 0.6:
                    c.append(self.gen(4))
                elif c:
                    c[rng.randrange(len(c))] = self.gen(4)
            elif isinstance(c, dict):
                if c and rng.random() < 0.5:
                    c.pop(next(iter(c)))
                else:
                    c[rng.random()] = 1
            elif isinstance(c, Point):
                c.__dict__[str(rng.random())] = 1
        if rng.random() < 0.1:
            gc.collect()

    def leaf(self):
        rng = self.rng
        return rng.choice([
            1, "s", 1.5, None, dt.date(2020, 1, 2), dt.time(1, 2, 3, 4),
            dt.datetime(2020, 1, 1, tzinfo=self.tz()),
            dt.datetime(2021, 1, 1, tzinfo=tz(hours=rng.randint(-23, 23))),
            uuid.UUID(int=rng.getrandbits(128)), Color.PAIR, Color.TEXT, object(), {1, 2},
        ])

    def gen(self, depth):
        rng = self.rng
        r = rng.random()
        if depth > 4 or r < 0.3:
            return self.leaf()
        if r < 0.5:
            value = [self.gen(depth + 1) for _ in range(rng.randint(0, 4))]
        elif r < 0.7:
            value = {}
            for _ in range(rng.randint(0, 4)):
                key = rng.choice(["k%d" % rng.randint(0, 9), 1, 2.5, None, Color.TEXT,
                                  dt.date(2020, 1, 1), uuid.UUID(int=3)])
                value[key] = self.gen(depth + 1)
        elif r < 0.85:
            value = Point(self.gen(depth + 1), self.gen(depth + 1))
        else:
            return Slotted(self.gen(depth + 1), self.gen(depth + 1))
        self.pool.append(value)
        return value

    def default(self, o):
        self.act()
        return self.rng.choice(["D", [1], {"d": 1}, None])


def expected_failure(e, kw):
    """The failures a random document can meet: its own content, or a change while written."""
    msg = str(e)
    if type(e) is quelm.JSONEncodeError:
        if msg.startswith("Type is not JSON serializable: "):
            return "default" not in kw
        if msg.startswith("Dictionary keys must be strings for JSON serialization, not "):
            return "non_str_keys" not in kw
        return False
    if type(e) is RuntimeError:
        return msg == "dictionary changed size during iteration"
    if type(e) is ValueError:  # the interpreter's own check of the offset Tz returns
        return msg.startswith("offset must be a timedelta strictly between")
    return False


@pytest.mark.parametrize("seed", [1, 2])
def test_random_documents_changed_while_written(seed, own_heap):
    m = RandomMutations(seed)
    for _ in range(1000):
        m.pool.clear()
        doc = m.gen(0)
        for kw in ({}, {"default": m.default}, {"non_str_keys": True, "default": m.default}):
            try:
                out = quelm.dumps(doc, **kw)
            except Exception as e:
                assert expected_failure(e, kw), repr(e)
                continue
            json.loads(out)  # whatever changed, the text is well-formed
