"""The expected text of a document of JSON types with sort_keys and indent: the standard
library's pure-Python encoder (ensure_ascii=False, separators "," and ": " when indented)
with floats laid out as quelm writes them."""
import json.encoder

from dumps_reference import float_text


def _fail(obj):
    raise TypeError(f"not a JSON type: {type(obj).__name__}")


def layout_reference(obj, *, sort_keys=False, indent=None):
    spaces = None if indent is None else " " * indent
    key_sep = ":" if indent is None else ": "
    iterencode = json.encoder._make_iterencode(
        None, _fail, json.encoder.py_encode_basestring, spaces, float_text, key_sep, ",",
        sort_keys, False, True)
    return "".join(iterencode(obj, 0)).encode()
