"""Reference/memory growth loops for quelm: each representative call (corpus documents, loads
and dumps errors, raising default, guarded restarts, sort_keys with non-str keys, native types)
runs 10000 times; RSS growth over 1 MiB is reported. Usage: PYTHONPATH=build python tools/leak_loops.py"""
import dataclasses, datetime as dt, enum, gc, json, uuid
from pathlib import Path
import quelm

class Color(enum.Enum):
    RED = [1, "x"]
@dataclasses.dataclass
class P:
    x: object
    y: object = None
class Tz(dt.tzinfo):
    def utcoffset(self, _): return dt.timedelta(hours=1)
class BadTz(dt.tzinfo):
    def utcoffset(self, _): raise KeyError("tz")
class Thing: pass
def raising(o): raise ValueError("nope")
def to_list(o):
    if isinstance(o, set): return sorted(o)
    raise TypeError
corpus = {p.name: p.read_bytes() for p in (Path(__file__).resolve().parents[1] / "data").glob("*.json")}
docs = {n: json.loads(b) for n, b in corpus.items()}
cases = []
for n, b in corpus.items():
    cases.append(("loads " + n, lambda b=b: quelm.loads(b)))
    cases.append(("loads str " + n, lambda s=b.decode(): quelm.loads(s)))
    cases.append(("dumps " + n, lambda d=docs[n]: quelm.dumps(d)))
    cases.append(("dumps_str sorted indent " + n, lambda d=docs[n]: quelm.dumps_str(d, sort_keys=True, indent=2)))
bad = [b'{"a":', b'[1,2', b'"\\ud800"', b'{"a" 1}', b'1e999', b'\xff', b'[' * 2000, b'NaN', '{"\u00e9":[1,'.encode()]
for b in bad:
    cases.append(("loads err %r" % b[:10], lambda b=b: quelm.loads(b)))
    cases.append(("loads lenient %r" % b[:10], lambda b=b: quelm.loads(b, lenient=True)))
    cases.append(("loads memoryview %r" % b[:10], lambda b=b: quelm.loads(memoryview(b))))
deep = []; x = deep
for _ in range(3000): x.append([]); x = x[0]
selfref = []; selfref.append(selfref)
dumps_cases = {
    "nonfinite": [1, float("nan")], "unsupported": {"a": [Thing()]}, "default raises": [Thing()],
    "deep": deep, "selfref": selfref, "nonstr key": {1: 2}, "surrogate": ["\ud800"],
    "sort nonstr": {3: "a", "2": 1, 1.5: None, None: [1], True: {"x": 1}},
    "native": [dt.datetime(2020, 1, 2, 3, 4, 5, 6, tzinfo=Tz()), dt.date(2020, 1, 1), dt.time(1, 2),
               uuid.uuid4(), Color.RED, P([1, 2], {"k": dt.datetime.now()}), {1, 2}],
    "badtz": [dt.datetime(2020, 1, 1, tzinfo=BadTz())],
    "bigint": [10**5000],
}
for n, v in dumps_cases.items():
    for kw in ({}, {"default": raising}, {"default": to_list}, {"non_str_keys": True, "sort_keys": True},
               {"indent": 3, "default": to_list, "non_str_keys": True}, {"passthrough": 15, "default": str}):
        for f in (quelm.dumps, quelm.dumps_str):
            cases.append(("%s %s %s" % (f.__name__, n, kw), lambda f=f, v=v, kw=kw: f(v, **kw)))
# guarded restart: fast pass meets a Python tzinfo / default mid-document
restart = [list(range(100)), {"a": "b" * 100}, dt.datetime(2020, 1, 1, tzinfo=Tz()), Thing()]
cases.append(("restart", lambda: quelm.dumps(restart, default=repr)))
cases.append(("restart str", lambda: quelm.dumps_str(restart, default=repr, sort_keys=True)))

def run(fn):
    try: fn()
    except Exception: pass

objs = [raising, to_list, Color.RED, restart, selfref, Thing, Tz, P] + list(dumps_cases.values())

def rss():
    return int(open("/proc/self/statm").read().split()[1]) * 4096
bad_cases = []
for name, fn in cases:
    for _ in range(300): run(fn)
    gc.collect(); r0 = rss()
    reps = 3000 if "loads " in name and "err" not in name and "lenient" not in name else 10000
    for _ in range(reps): run(fn)
    gc.collect(); r1 = rss()
    if r1 - r0 > 1 << 20:
        bad_cases.append(name); print("RSS", name, r1 - r0, flush=True)
print("done", len(cases), "cases;", len(bad_cases), "with growth")
