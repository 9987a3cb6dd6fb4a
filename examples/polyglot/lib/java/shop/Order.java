package shop;

import java.util.ArrayList;
import java.util.List;

public class Order {
    private final List<String> lines = new ArrayList<>();

    public Order(String first) {
        lines.add(first);
    }

    public int size() {
        return lines.size();
    }
}
