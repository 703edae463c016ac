"""The expected compact text of a document of JSON types: the standard library's own
pure-Python encoder (json.dumps with separators (",", ":") and ensure_ascii=False), with
floats laid out as quelm writes them: repr's digits, E = -5 positional, exponents unpadded."""
import json.encoder


def float_text(value):
    text = repr(value)
    if "e" not in text:
        return text
    mantissa, exponent = text.split("e")
    e = int(exponent)
    sign = ""
    if mantissa.startswith("-"):
        sign, mantissa = "-", mantissa[1:]
    if e == -5:
        return sign + "0.0000" + mantissa.replace(".", "")
    return sign + mantissa + "e" + ("+" if e > 0 else "-") + str(abs(e))


def _fail(obj):
    raise TypeError(f"not a JSON type: {type(obj).__name__}")


def reference_dumps(obj):
    iterencode = json.encoder._make_iterencode(
        None, _fail, json.encoder.py_encode_basestring, None, float_text, ":", ",",
        False, False, True)
    return "".join(iterencode(obj, 0)).encode()
