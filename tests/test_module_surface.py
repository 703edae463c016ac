import importlib.metadata
import inspect
import json
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import quelm

PUBLIC = [
    "JSONDecodeError", "JSONEncodeError", "PASSTHROUGH_DATACLASS", "PASSTHROUGH_DATETIME",
    "PASSTHROUGH_ENUM", "PASSTHROUGH_UUID", "__version__", "dumps", "dumps_bytes",
    "dumps_str", "loads",
]


def test_all_lists_exactly_the_public_names_in_order():
    assert quelm.__all__ == PUBLIC
    assert sorted(quelm.__all__) == quelm.__all__
    for name in PUBLIC:
        assert hasattr(quelm, name)


@pytest.mark.parametrize("name, value", [
    ("PASSTHROUGH_DATETIME", 1),
    ("PASSTHROUGH_UUID", 2),
    ("PASSTHROUGH_DATACLASS", 4),
    ("PASSTHROUGH_ENUM", 8),
    ("__version__", "0.2.0"),
])
def test_constants(name, value):
    got = getattr(quelm, name)
    assert type(got) is type(value) and got == value


def test_version_is_the_projects():
    assert quelm.__version__ == importlib.metadata.version("quelm")


def test_module_doc():
    assert quelm.__doc__ == "Python module definition for quelm."


def test_encode_error_type():
    t = quelm.JSONEncodeError
    assert t.__name__ == "JSONEncodeError"
    assert t.__module__ == "quelm"
    assert t.__bases__ == (TypeError, ValueError)
    assert t.__doc__ == (
        "Raised by dumps/dumps_str/dumps_bytes when an object cannot be serialized: "
        "unsupported type, non-str dict key, NaN/Infinity, or nesting too deep (circular "
        "reference). Subclasses both TypeError and ValueError.")


def test_decode_error_is_the_json_modules():
    assert quelm.JSONDecodeError is json.JSONDecodeError


@pytest.mark.parametrize("fn, signature", [
    ("loads", "(data, /, *, lenient=False)"),
    ("dumps", "(obj, /, *, default=None, passthrough=0, non_str_keys=False)"),
    ("dumps_str", "(obj, /, *, default=None, passthrough=0, non_str_keys=False)"),
    ("dumps_bytes", "(obj, /, *, default=None, passthrough=0, non_str_keys=False)"),
])
def test_signatures_and_function_attributes(fn, signature):
    f = getattr(quelm, fn)
    assert str(inspect.signature(f)) == signature
    assert f.__name__ == fn
    assert f.__module__ == "quelm"
    assert f.__self__ is quelm


@pytest.mark.parametrize("fn, first_line", [
    ("dumps", "Serialize a Python object to compact UTF-8 JSON bytes. Also serializes "
              "datetime/date/time, uuid.UUID, dataclasses and Enum members."),
    ("dumps_str", "Serialize a Python object to a compact JSON str (non-ASCII kept as-is)."),
    ("dumps_bytes", "Alias of dumps (returns bytes); kept for compatibility."),
    ("loads", "Deserialize JSON (str, bytes, bytearray or memoryview) to Python objects."),
])
def test_docstrings(fn, first_line):
    assert getattr(quelm, fn).__doc__.splitlines()[0] == first_line


def run_python(code, cwd):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd,
                          capture_output=True, text=True, timeout=60)


def test_import_under_a_dotted_name(tmp_path):
    pkg = tmp_path / "outer" / "inner"
    pkg.mkdir(parents=True)
    (tmp_path / "outer" / "__init__.py").write_text("")
    (pkg / "__init__.py").write_text("")
    shutil.copy(quelm.__file__, pkg / pathlib.Path(quelm.__file__).name)
    r = run_python("""
        import outer.inner.quelm as q
        print(q.loads.__module__, q.dumps.__module__, q.__name__)
    """, tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["outer.inner", "outer.inner", "outer.inner.quelm"]


def test_import_fails_when_json_decode_error_is_not_a_type(tmp_path):
    r = run_python(f"""
        import sys, json
        sys.path.insert(0, {str(pathlib.Path(quelm.__file__).parent)!r})
        json.JSONDecodeError = 5
        try:
            import quelm
        except TypeError:
            print("TypeError")
    """, tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "TypeError"


def test_reimport_after_removal_reuses_the_exception_types(tmp_path):
    r = run_python(f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(quelm.__file__).parent)!r})
        import quelm
        first = quelm.JSONEncodeError
        del sys.modules["quelm"]
        import quelm as again
        assert again.JSONEncodeError is first
        try:
            again.dumps()
        except TypeError as e:
            print(e)
    """, tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "quelm.dumps() takes exactly one positional argument (0 given)"


# Running code in a subinterpreter, by kind: "legacy" shares the main interpreter's GIL and
# lets single-phase-style imports through; "isolated" has its own GIL (3.12+).
SUBINTERPRETER_RUNNERS = {
    "legacy": """
        import _testcapi
        def run_in_subinterpreter(code):
            _testcapi.run_in_subinterp(code)
    """,
    "isolated": """
        try:
            import _interpreters as interpreters
            run = interpreters.exec
        except ImportError:
            import _xxsubinterpreters as interpreters
            run = interpreters.run_string
        def run_in_subinterpreter(code):
            interp = interpreters.create()
            try:
                run(interp, code)
            finally:
                interpreters.destroy(interp)
    """,
}


def subinterpreter_kind_available(kind):
    if kind == "legacy":
        try:
            import _testcapi
        except ImportError:
            return False
        return hasattr(_testcapi, "run_in_subinterp")
    if sys.version_info < (3, 12):
        return False  # no per-interpreter GIL before 3.12
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            __import__(name)
            return True
        except ImportError:
            pass
    return False


# What the subinterpreter does: import the module and, if that worked, fill every cache the
# writer and the reader keep (UUID, Enum, dataclass, datetime types; the decode error type).
SUBINTERPRETER_CODE = '''
try:
    import quelm
except ImportError as e:
    outcome = "ImportError: " + str(e)
else:
    # Only here: 3.12's datetime, imported by an isolated subinterpreter, crashes the process.
    import dataclasses, datetime, enum, uuid
    class Colour(enum.Enum):
        RED = 1
    @dataclasses.dataclass(slots=True)
    class Point:
        x: int
    quelm.dumps([uuid.UUID(int=1), Colour.RED, Point(1), datetime.date(2020, 1, 1)])
    try:
        quelm.loads("[")
    except Exception:
        pass
    outcome = "imported"
with open(OUTCOME_PATH, "w") as f:
    f.write(outcome)
'''


@pytest.mark.parametrize("main_imports_first", [True, False])
@pytest.mark.parametrize("kind", ["legacy", "isolated"])
def test_subinterpreters_refuse_the_import_and_leave_the_main_interpreter_intact(
        tmp_path, kind, main_imports_first):
    if not subinterpreter_kind_available(kind):
        pytest.skip(f"this interpreter cannot create a subinterpreter of the {kind} kind")
    outcome_path = tmp_path / "outcome.txt"
    sub_code = f"OUTCOME_PATH = {str(outcome_path)!r}\n" + SUBINTERPRETER_CODE
    r = run_python(SUBINTERPRETER_RUNNERS[kind] + f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(quelm.__file__).parent)!r})
        if {main_imports_first!r}:
            import quelm
        run_in_subinterpreter({sub_code!r})
        import dataclasses, datetime, enum, json, uuid
        import quelm

        class Colour(enum.Enum):
            RED = 1

        @dataclasses.dataclass(slots=True)
        class Point:
            x: int

        print(quelm.dumps([uuid.UUID(int=1), Colour.RED, Point(1), datetime.date(2020, 1, 1)]))
        try:
            quelm.loads("[")
        except json.JSONDecodeError as e:
            print(type(e) is json.JSONDecodeError, quelm.JSONDecodeError is json.JSONDecodeError)
    """, tmp_path)
    assert r.returncode == 0, r.stderr
    outcome = outcome_path.read_text()
    if kind == "legacy":
        assert outcome == (
            "ImportError: quelm can be imported only in the main interpreter (subinterpreters "
            "are not supported)")
    else:  # refused by the interpreter's own check of the module's declaration
        assert outcome.startswith("ImportError: ")
    assert r.stdout.splitlines() == [
        "b'[\"00000000-0000-0000-0000-000000000001\",1,{\"x\":1},\"2020-01-01\"]'",
        "True True",
    ]
