/*
 * Adds a point's two coordinates and prints the sum, 3.
 */
#include <stdio.h>

typedef struct { int x; int y; } Point;

static int add(int a, int b) { return a + b; }

int main(void) {
    Point p = {1, 2};
    printf("%d\n", add(p.x, p.y));
    return 0;
}
