"""Which folder holds the built modules: ORVANE_PYTHON_DIR, else this checkout's build/python."""
import os
import sys

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def python_dir():
    return os.environ.get("ORVANE_PYTHON_DIR") or os.path.join(CHECKOUT, "build", "python")


def put_on_path(first=False):
    """Adds the folder to sys.path (first, or after what PYTHONPATH names) when it exists."""
    folder = python_dir()
    if os.path.isdir(folder) and folder not in sys.path:
        if first:
            sys.path.insert(0, folder)
        else:
            sys.path.append(folder)
