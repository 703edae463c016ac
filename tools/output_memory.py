"""Memory taken by dumps and dumps(indent=2): minor page faults per repeated call
(getrusage ru_minflt over many calls), and the peak of the first call in a fresh process
(tracemalloc peak and resident-set growth, each in its own process), on the corpus in data/,
a catalogue-shaped document of about 3 MB and a 120 KB list of long strs.

Usage: PYTHONPATH=build python tools/output_memory.py [faults|peak] [--lib quelm,orjson]
Another module built from other sources is measured with --path DIR (put first on sys.path).
"""
import argparse
import gc
import json
import os
import pathlib
import resource
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]


def documents():
    sys.path.insert(0, str(ROOT / "tests"))
    from catalogue_document import catalogue

    # Builders, so that a child process makes only its own document (reading the others
    # would leave the allocator in another state).
    docs = {p.name: lambda p=p: json.loads(p.read_bytes())
            for p in sorted((ROOT / "data").glob("*.json"))}
    docs["catalogue (3 MB)"] = catalogue
    docs["long strs (120 KB)"] = lambda: ["é" * 3000 + str(i) for i in range(20)]
    return docs


def calls(lib):
    if lib == "orjson":
        import orjson

        return {"dumps": orjson.dumps,
                "indent=2": lambda v: orjson.dumps(v, option=orjson.OPT_INDENT_2)}
    import quelm

    return {"dumps": quelm.dumps, "indent=2": lambda v: quelm.dumps(v, indent=2)}


def faults_per_call(fn, value, calls=200):
    for _ in range(5):
        fn(value)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    for _ in range(calls):
        fn(value)
    return (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / calls


def _status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise OSError(field)


def peak_here(lib, name, op, figure):
    value = documents()[name]()
    fn = calls(lib)[op]
    gc.collect()
    if figure == "rss":
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # VmHWM back to the current RSS
        before = _status_kib("VmRSS")
        out = fn(value)
        return (_status_kib("VmHWM") - before) * 1024
    import tracemalloc

    tracemalloc.start()
    out = fn(value)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    del out
    return peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["faults", "peak", "_faults", "_peak"])
    ap.add_argument("--lib", default="quelm")
    ap.add_argument("--path", default=None)
    ap.add_argument("--doc", default=None)
    ap.add_argument("--op", default=None)
    ap.add_argument("--figure", default=None)
    args = ap.parse_args()
    if args.path:
        sys.path.insert(0, args.path)
    libs = args.lib.split(",")
    if args.what == "_peak":
        print(peak_here(args.lib, args.doc, args.op, args.figure))
        return
    if args.what == "_faults":
        value = documents()[args.doc]()
        print(" ".join(str(faults_per_call(fn, value)) for fn in calls(args.lib).values()))
        return
    docs = documents()
    env = dict(os.environ)
    if args.path:
        env["PYTHONPATH"] = args.path + os.pathsep + env.get("PYTHONPATH", "")

    def child(*extra):
        return subprocess.run([sys.executable, __file__, *extra], env=env, capture_output=True,
                              text=True, check=True).stdout

    if args.what == "faults":
        print(f"{'document':22} {'library':8} {'dumps':>8} {'indent=2':>9}"
              "   (minor faults per call, each document in a fresh process)")
        for name in docs:
            for lib in libs:
                row = [float(x) for x in child("_faults", "--lib", lib, "--doc", name).split()]
                print(f"{name:22} {lib:8} {row[0]:8.1f} {row[1]:9.1f}")
        return
    print(f"{'document':22} {'library':8} {'op':9} {'traced MiB':>10} {'RSS MiB':>8}"
          "   (first call in a fresh process)")
    for name in docs:
        for op in ("dumps", "indent=2"):
            for lib in libs:
                figures = []
                for figure in ("traced", "rss"):
                    out = child("_peak", "--lib", lib, "--doc", name, "--op", op,
                                "--figure", figure)
                    figures.append(int(out) / 2**20)
                print(f"{name:22} {lib:8} {op:9} {figures[0]:10.2f} {figures[1]:8.2f}")


if __name__ == "__main__":
    main()
