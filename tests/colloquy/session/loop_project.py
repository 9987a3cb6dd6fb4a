"""A tiny analyzed project and sessions over it, for the tool-loop tests."""
import colloquy
import terrain2

APP = (
    "class Cart:\n"
    "    def total(self):\n"
    "        return price_of(self)\n"
    "\n"
    "\n"
    "def price_of(cart):\n"
    "    return 1\n"
)


def write_project(root):
    (root / "app.py").write_text(APP)
    return root


def new_session(root, **kw):
    """An Anthropic session over the project at root (the key comes from the environment)."""
    kw.setdefault("memory_enabled", False)
    return colloquy.ChatSession(terrain2.analyze_directory(str(root)), kw.pop("model", "sonnet"), **kw)
