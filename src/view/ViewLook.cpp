/*
 * Stores a kind in an element's look as an integer.
 */
#include "view/ViewLook.h"

namespace ViewLook {

void wear(Element& e, Kind kind) {
    e.look = int(kind);
}

} // namespace ViewLook
