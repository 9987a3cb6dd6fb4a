"""A value's shape in order: each value's type and each dict key, depth first,
so two values compare equal only with the same types, keys and key order."""


def type_walk(v):
    yield type(v)
    if isinstance(v, dict):
        for k, x in v.items():
            yield k
            yield from type_walk(x)
    elif isinstance(v, list):
        for x in v:
            yield from type_walk(x)
