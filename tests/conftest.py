import gc

import pytest


@pytest.fixture
def own_heap():
    """Moves every object made before the test out of the collector's reach, so that a test
    that collects on every step pays for its own objects only, not for the whole session's."""
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()
