"""Tests of the bench's call shapes: a timed callable passes the document and the keywords as
the library's own call would, without a keyword dict per call."""
import pytest

from bench.libraries import _bound


def _record(value, **kwargs):
    return value, kwargs


@pytest.mark.parametrize("kwargs", [{}, {"sort_keys": True}, {"indent": 2, "ensure_ascii": False},
                                    {"option": 0}])
def test_bound_calls_pass_value_and_keywords(kwargs):
    value = object()
    call = _bound(_record, value, kwargs)
    got_value, got_kwargs = call()
    assert got_value is value and got_kwargs == kwargs
    assert call() == (value, kwargs)  # the same objects every call


def test_bound_refuses_names_that_are_not_keywords():
    with pytest.raises(ValueError):
        _bound(_record, 1, {"a b": 1})
