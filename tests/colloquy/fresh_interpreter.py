"""Load-time switches are read once, at import: these tests ask a fresh interpreter."""
import json
import os
import subprocess
import sys


def fresh_colloquy(env, code):
    """The JSON that code prints after a fresh interpreter imports colloquy (as `colloquy` and `c`)
    with the variables of env set; a value of None unsets its variable."""
    full = {k: v for k, v in os.environ.items() if k not in env}
    full.update({k: v for k, v in env.items() if v is not None})
    out = subprocess.run([sys.executable, "-c", "import json, colloquy, colloquy as c\n" + code],
                         capture_output=True, text=True, env=full, check=True)
    return json.loads(out.stdout)
