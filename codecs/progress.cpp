// Per-thread storage of the progress slot.
#include "codecs/progress.h"

namespace tb {

ProgressState& Progress() {
    thread_local ProgressState state;
    return state;
}

} // namespace tb
