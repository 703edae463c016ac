"""Fuzz of Python code run while writing: default, utcoffset and __dict__ reads that clear,
grow and rebind the lists, dicts and dataclasses being written. Only a crash or a sanitizer
report is a fault. Usage: PYTHONPATH=build python tools/fuzz_mutation.py SEED SECONDS"""
import datetime as dt, enum, gc, json, random, sys, dataclasses
import quelm
seed = int(sys.argv[1]); rng = random.Random(seed)
pool = []
class Tz(dt.tzinfo):
    def utcoffset(self, _):
        chaos(); return dt.timedelta(minutes=rng.randrange(-1439, 1440))
class T:
    pass
class Prop:
    @property
    def __dict__(self):
        chaos(); return {"p": pool[0] if pool else 1}
@dataclasses.dataclass
class DC:
    a: object
    b: object = 0
class Meta(enum.EnumMeta):
    pass
class E(enum.Enum):
    X = [1, 2]
def chaos():
    if not pool: return
    c = rng.choice(pool)
    op = rng.randrange(7)
    try:
        if isinstance(c, list):
            if op == 0: c.clear()
            elif op == 1: c.extend([T(), "x" * 50, {"k": 1}] * rng.randrange(5))
            elif op == 2 and c: c.pop(rng.randrange(len(c)))
            elif op == 3: c[:] = [dt.datetime(2020, 1, 1, tzinfo=Tz())] * 3
            elif op == 4 and c: c[rng.randrange(len(c))] = rng.choice(pool)
            elif op == 5: c.insert(0, {rng.randrange(9): T()})
            else: del pool[rng.randrange(len(pool))]
        elif isinstance(c, dict):
            if op == 0: c.clear()
            elif op == 1: c.update({("k%d" % i): T() for i in range(rng.randrange(20))})
            elif op == 2 and c: c.pop(next(iter(c)))
            elif op == 3: c[rng.randrange(5)] = rng.choice(pool)
            elif op == 4:
                for k in list(c)[:3]: c[k] = dt.datetime(2021, 2, 3, tzinfo=Tz())
            elif op == 5: c[T()] = 1
            else: gc.collect()
        elif isinstance(c, DC):
            c.a = rng.choice(pool); c.__dict__.pop("b", None)
    except Exception:
        pass
def default(o):
    chaos()
    k = rng.randrange(6)
    if k == 0: raise TypeError("no")
    if k == 1: return rng.choice(pool) if pool else None
    if k == 2: return [T()] if rng.random() < 0.3 else "s\u00e9"
    if k == 3: return {1: T(), "a": dt.datetime(2020, 5, 5, tzinfo=Tz())}
    if k == 4: return DC(T(), Prop())
    return Prop()
def rv(d):
    k = rng.randrange(10)
    if d <= 0 or k < 3:
        return rng.choice([T(), Prop(), dt.datetime(2020, 1, 1, tzinfo=Tz()), "x\u20ac", 1, 2.5, None, E.X, DC(T())])
    if k < 6:
        l = [rv(d - 1) for _ in range(rng.randrange(6))]; pool.append(l); return l
    if k < 8:
        dd = {rng.choice(["a", "b", 1, 2.0, None, "\u00e9" * 3, True]): rv(d - 1) for _ in range(rng.randrange(6))}
        pool.append(dd); return dd
    x = DC(rv(d - 1), rv(d - 1)); pool.append(x); return x
import time
end = time.monotonic() + float(sys.argv[2]); n = 0
while time.monotonic() < end:
    pool.clear()
    doc = rv(4)
    kw = {"default": default}
    if rng.random() < 0.5: kw["non_str_keys"] = True
    if rng.random() < 0.3: kw["sort_keys"] = True
    if rng.random() < 0.3: kw["indent"] = rng.randrange(4)
    if rng.random() < 0.2: kw["passthrough"] = rng.randrange(16)
    f = rng.choice([quelm.dumps, quelm.dumps_str, quelm.dumps_bytes])
    try:
        out = f(doc, **kw)
        json.loads(out)
    except (TypeError, ValueError, RecursionError, RuntimeError):
        pass
    n += 1
print("ok", n)
