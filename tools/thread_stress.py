"""Thread stress for quelm: 8 threads share documents whose default and utcoffset yield the
GIL mid-write, and parse the corpus concurrently; every result must equal the single-thread one.
Usage: PYTHONPATH=build python tools/thread_stress.py SECONDS"""
import datetime as dt, json, sys, threading, time, uuid, dataclasses, enum
from pathlib import Path
import quelm
sys.setswitchinterval(1e-6)
class Tz(dt.tzinfo):
    def utcoffset(self, _):
        time.sleep(0); return dt.timedelta(minutes=90)
class Thing:
    def __init__(self, i): self.i = i
def default(o):
    time.sleep(0)
    if isinstance(o, Thing): return {"thing\u00e9" * (o.i % 3 + 1): [o.i] * 5, "s\U0001f600": "x" * 40}
    raise TypeError
@dataclasses.dataclass
class P:
    a: object
    b: object
class E(enum.Enum):
    A = {"k": [1, 2]}
corpus = [p.read_bytes() for p in sorted((Path(__file__).resolve().parents[1] / "data").glob("*.json"))]
docs = [json.loads(b) for b in corpus]
def make(i):
    return {"k%d" % j: [Thing(i + j), dt.datetime(2020, 1, 1, 1, 2, 3, j, tzinfo=Tz()), "\u20ac" * j,
                        {"nested%d" % (j % 7): P(Thing(j), E.A), 1.5: uuid.UUID(int=j)}] for j in range(30)}
shared = [make(i) for i in range(4)]
expected = {}
for i, v in enumerate(shared):
    for kw in ({}, {"sort_keys": True}, {"indent": 2}, {"sort_keys": True, "indent": 1}):
        kw = dict(kw, default=default, non_str_keys=True)
        expected[(i, str(kw))] = (quelm.dumps(v, **kw), quelm.dumps_str(v, **kw))
exp_loads = [quelm.loads(b) for b in corpus]
assert exp_loads == docs
errors = []
def worker(t):
    try:
        end = time.monotonic() + float(sys.argv[1])
        n = 0
        while time.monotonic() < end:
            i = (t + n) % 4
            kw = [{}, {"sort_keys": True}, {"indent": 2}, {"sort_keys": True, "indent": 1}][n % 4]
            kw = dict(kw, default=default, non_str_keys=True)
            b, s = expected[(i, str(kw))]
            assert quelm.dumps(shared[i], **kw) == b, ("dumps", t, i, kw)
            assert quelm.dumps_str(shared[i], **kw) == s, ("dumps_str", t, i, kw)
            j = n % len(corpus)
            got = quelm.loads(corpus[j] if n % 2 else corpus[j].decode())
            assert got == exp_loads[j], ("loads", j)
            assert quelm.dumps(docs[j]) == quelm.dumps(exp_loads[j])
            try:
                quelm.loads(corpus[j][: len(corpus[j]) // 2])
            except json.JSONDecodeError:
                pass
            n += 1
    except BaseException as e:
        errors.append(repr(e))
ts = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
for t in ts: t.start()
for t in ts: t.join()
print("errors:", errors[:5], len(errors))
