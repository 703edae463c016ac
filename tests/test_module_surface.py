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
