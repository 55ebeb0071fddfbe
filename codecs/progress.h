// The progress slot the decoders, the encoder and the strip writer report through. The entry
// points fill it at the start of every read and write (with the progress relay, which forwards
// to the host's function); it is per thread, so two threads never see each other's host.
#pragma once

#include <cstdint>

#include "interface/host_records.h"

namespace tb {

using ProgressFunction = int16_t(TB_CALL*)(int32_t unused, int32_t percent);

struct ProgressState {
    ProgressCallback savedHostCallback = nullptr; // the host's own function, or null
    ProgressFunction progressFunction = nullptr;  // what the codecs call: the relay
};

ProgressState& Progress();

// Reports percent through the progress function; true when it answered the cancel value.
inline bool ProgressCancelled(ProgressState& state, int32_t percent) {
    return state.progressFunction != nullptr &&
           state.progressFunction(0, static_cast<int16_t>(percent)) == ERR_CANCELLED;
}

} // namespace tb
