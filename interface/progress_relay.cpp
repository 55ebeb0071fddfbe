// The progress relay between the codecs and the host's progress function.
#include "tiff/progress.h"
#include "interface/exports.h"

namespace tb {

int16_t TB_CALL ProgressRelay(int32_t, int32_t value) {
    ProgressCallback host = Progress().savedHostCallback;
    if (host == nullptr) return 0;
    return static_cast<int16_t>(host(0, static_cast<int16_t>(value)));
}

void InstallProgressRelay(ProgressRecord* record) {
    ProgressState& state = Progress();
    if (record == nullptr) {
        state.savedHostCallback = nullptr;
        state.progressFunction = &ProgressRelay;
        return;
    }
    // A record that already holds the relay was handed back unchanged from an earlier call:
    // saving the relay as the host's function would make it call itself without end.
    if (record->Callback != &ProgressRelay) state.savedHostCallback = record->Callback;
    record->Callback = &ProgressRelay;
    state.progressFunction = record->Callback;
}

} // namespace tb
