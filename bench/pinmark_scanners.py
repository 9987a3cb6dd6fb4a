"""Web anchor index scanners on large inputs: for each input shape, the time
at 1, 2 and 4 times a base size and the growth per doubling (about 2 when
linear, about 4 when quadratic)."""
import sys
import time

import pinmark

MB = 1_000_000


def repeat(unit, size):
    return unit * max(1, size // len(unit))


CASES = [
    ("_css_shaped, base64, no brace", pinmark._css_shaped, lambda n: (repeat("QUJD", n),)),
    ("_css_shaped, a brace every 2 chars", pinmark._css_shaped, lambda n: (repeat("a{", n),)),
    ("_classify_region, base64 + late rule", pinmark._classify_region,
     lambda n: (repeat("QUJD", n) + ".x{a:b;}",)),
    ("_classify_region, one long tag name", pinmark._classify_region, lambda n: ("<" + "a" * n,)),
    ("parse_selector, '(' never closed", pinmark.parse_selector, lambda n: (repeat(":a(", n),)),
    ("parse_selector, many handles", pinmark.parse_selector, lambda n: (repeat("ul > li.a:hover, #m a[href] ", n),)),
    ("_embedded_regions, one big literal", pinmark._embedded_regions,
     lambda n: ('FONT = "' + repeat("QUJD", n) + '"\n',)),
    ("_embedded_regions, many literals", pinmark._embedded_regions,
     lambda n: (repeat("R = \"<li class='item'>an item of the list</li>\"\n", n),)),
    ("scan_css, many rules", pinmark.scan_css, lambda n: (repeat(".r > a:hover { color: red; margin: 0 }\n", n), 0)),
    ("scan_css, no closing brace", pinmark.scan_css, lambda n: (".big { " + repeat("color: red; ", n), 0)),
    ("scan_html, flat elements", pinmark.scan_html,
     lambda n: (repeat('<li id="i" class="a b" style="color: red">t</li>\n', n), 0, [0])),
    ("scan_html, unclosed attribute quote", pinmark.scan_html,
     lambda n: ('<div class="' + repeat("x", n), 0, [0])),
    ("scan_js, many lookups", pinmark.scan_js, lambda n: (repeat("el.querySelector('#a .b');\n", n), 0)),
    ("scan_js, unclosed quote", pinmark.scan_js,
     lambda n: ("document.getElementById('app" + repeat("x = 1;\n", n), 0)),
]


def timed(fn, args):
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        fn(*args)
        best = min(best, time.perf_counter() - start)
    return best


def main(argv):
    base = int(float(argv[1]) * MB) if len(argv) > 1 else MB // 2
    sizes = [base, 2 * base, 4 * base]
    print(f"{'input':40} " + " ".join(f"{s / MB:>8.2f}MB" for s in sizes) + "   growth   MB/s")
    for name, fn, make in CASES:
        times = [timed(fn, make(s)) for s in sizes]
        growth = (times[2] / times[0]) ** 0.5 if times[0] > 0 else float("nan")
        rate = sizes[2] / MB / times[2] if times[2] > 0 else float("inf")
        print(f"{name:40} " + " ".join(f"{t * 1000:>8.1f}ms" for t in times) + f"   {growth:5.2f}  {rate:6.1f}")


if __name__ == "__main__":
    main(sys.argv)
