"""Editor speed: each operation against its floor.

    PYTHONPATH=build/python /usr/bin/python3 bench/editor_speed.py
"""
import sys


def main():
    # [apply_block sections]
    # [session_diff and static_diff sections]
    return 0


if __name__ == "__main__":
    sys.exit(main())
