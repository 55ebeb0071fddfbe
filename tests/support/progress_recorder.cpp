#include "tests/support/progress_recorder.h"

#include "tiff/progress.h"

namespace tbtest {
namespace {

struct Recorder {
    std::vector<int32_t> seen;
    int32_t cancelAt = 0;
};

Recorder& State() {
    thread_local Recorder recorder;
    return recorder;
}

int16_t TB_CALL Record(int32_t, int32_t percent) {
    Recorder& r = State();
    r.seen.push_back(percent);
    // The list already holds this call, so its size is at least 1 and never matches a cancelAt of
    // 0.
    return int32_t(r.seen.size()) == r.cancelAt ? ERR_CANCELLED : 0;
}

} // namespace

void StartProgressRecorder(int32_t cancelAt) {
    State() = Recorder{{}, cancelAt};
    tb::Progress().progressFunction = &Record;
}

std::vector<int32_t> StopProgressRecorder() {
    tb::Progress().progressFunction = nullptr;
    return State().seen;
}

} // namespace tbtest
