// How the decoders, the row step and the write pipeline report progress: through the progress
// function of the carried state, which the entry points fill at the start of every read and
// write.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "tiff/carried_state.h"

namespace tb {

// Reports percent through the progress function; true when it answered the cancel value.
inline bool ProgressCancelled(ProgressState& state, int32_t percent) {
    return state.progressFunction != nullptr &&
           state.progressFunction(0, static_cast<int16_t>(percent)) == ERR_CANCELLED;
}

} // namespace tb
