from app.models import Cart, Item

PAGE_CSS = """
.cart-total { font-weight: bold; color: #333; }
#checkout:hover { background: green; }
"""


def build_cart(names):
    cart = Cart()
    for n in names:
        if n:
            cart.add(Item(n, len(n) * 1.5))
    return cart


def main():
    cart = build_cart(["tea", "cup"])
    print(cart.total())


if __name__ == "__main__":
    main()
