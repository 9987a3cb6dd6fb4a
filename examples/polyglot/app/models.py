"""Domain objects of the example shop."""


class Item:
    """One thing on sale."""

    def __init__(self, name, price):
        self.name = name
        self.price = price

    def label(self):
        return f"{self.name}: {self.price:.2f}"


class Cart:
    def __init__(self):
        self.items = []

    def add(self, item):
        self.items.append(item)
        return self

    def total(self):
        return sum(i.price for i in self.items)
