import json
import os

import pytest

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "refiner")


@pytest.fixture
def map_doc():
    """A fresh copy of the small hand-written map document (schema 3)."""
    with open(os.path.join(FIXTURES, "map.json"), encoding="utf-8") as f:
        return json.load(f)
