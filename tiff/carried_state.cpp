// The one per-thread instance of the carried state.
#include "tiff/carried_state.h"

namespace tb {

CarriedState& Carried() {
    thread_local CarriedState state;
    return state;
}

void ResetDirectory() {
    DirectoryState& d = Directory();
    const int16_t stripCount = d.StripCount;
    d = DirectoryState{};
    d.StripCount = stripCount;
}

} // namespace tb
