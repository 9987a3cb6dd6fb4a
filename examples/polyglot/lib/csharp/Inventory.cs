using System.Collections.Generic;

namespace Shop
{
    public class Inventory
    {
        private readonly Dictionary<string, int> counts = new Dictionary<string, int>();

        public void Add(string item, int n = 1)
        {
            counts[item] = counts.TryGetValue(item, out var c) ? c + n : n;
        }
    }
}
