"""Pieces the traced-run tests share: a small class hierarchy to run, and a process check."""

SHAPES = """
class Shape:
    def area(self, k):
        return 0

    def describe(self, k):
        return self.area(k)


class Square(Shape):
    def __init__(self, s):
        self.s = s

    def area(self, k):
        return self.s * self.s * k


class Circle(Shape):
    def __init__(self, r):
        self.r = r

    def area(self, k):
        return 3 * self.r * self.r * k


def helper(x):
    return x + 1
"""


# Is the process alive (a zombie counts as gone)?
def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False
