"""Raw parse speed: parses every .py under a folder (default: the host's
standard library) and prints files/s and MB/s."""
import os
import sys
import sysconfig
import time

import langpack


def main(argv):
    root = argv[1] if len(argv) > 1 else sysconfig.get_paths()["stdlib"]
    blobs = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(".py"):
                try:
                    with open(os.path.join(dirpath, name), "rb") as f:
                        blobs.append(f.read())
                except OSError:
                    pass
    parser = langpack.get_parser("python")
    start = time.perf_counter()
    for b in blobs:
        parser.parse(b)
    secs = time.perf_counter() - start
    mb = sum(map(len, blobs)) / 1e6
    print(f"{len(blobs)} files, {mb:.1f} MB in {secs:.2f} s: "
          f"{len(blobs) / secs:.0f} files/s, {mb / secs:.2f} MB/s")


if __name__ == "__main__":
    main(sys.argv)
