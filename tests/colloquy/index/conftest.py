import copy
import json
import os

import pytest

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "colloquy", "index_map.json")

with open(FIXTURE, encoding="utf-8") as f:
    _MAP = json.load(f)


@pytest.fixture
def shop_map():
    """A fresh copy of the hand-built schema-3 map of the index tests."""
    return copy.deepcopy(_MAP)

