/*
 * Walks the rows as a ring, asking the caller's predicate about each, until one is not hidden.
 */
#include "store/ChatNavigation.h"

int ChatNavigation::neighbour(int current, int count, int step, const std::function<bool(int row)>& hidden) {
    if (count <= 0)
        return -1;
    // Without a valid current row, start one step outside: +1 then tries row 0 first, -1 the last.
    int row = current < 0 || current >= count ? (step > 0 ? count - 1 : 0) : current;
    for (int i = 0; i < count; ++i) {
        row = ((row + step) % count + count) % count;
        if (!hidden(row))
            return row;
    }
    return -1;
}
