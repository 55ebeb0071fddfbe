// The one per-thread instance of the carried state.
#include "tiff/carried_state.h"

namespace tb {

CarriedState& Carried() {
    thread_local CarriedState state;
    return state;
}

void ResetDirectory() {
    DirectoryState& d = Directory();
    const uint16_t stripCount = d.StripCount;
    const bool tooLarge = d.StripCountTooLarge;
    d = DirectoryState{};
    d.StripCount = stripCount;
    d.StripCountTooLarge = tooLarge;
}

} // namespace tb
