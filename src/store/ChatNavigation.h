#pragma once

#include <functional>

// Moving to the next or previous chat of the list from the keyboard: rows hidden by a search
// are passed over, and the ends wrap around.
namespace ChatNavigation {

// The row step rows away (+1 or -1) from current among rows 0..count-1 not hidden; current
// when no other row is shown, -1 when none is.
int neighbour(int current, int count, int step, const std::function<bool(int row)>& hidden);

} // namespace ChatNavigation
