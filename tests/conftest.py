import os
import sys

# The built modules live in one folder; scripts/test puts it on PYTHONPATH,
# this keeps a bare `pytest` from the checkout working too.
_BUILD = os.environ.get("ORVANE_PYTHON_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "python")
if os.path.isdir(_BUILD) and _BUILD not in sys.path:
    sys.path.insert(0, _BUILD)
