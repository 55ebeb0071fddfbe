// ReadBitmap and its twin: the progress relay goes in, a file the host left open is closed
// for the read and reopened after it, and the read works on a copy of the descriptor that is
// handed back whatever the result.
#include "hostio/file_blocks.h"
#include "interface/exports.h"
#include "reader/read_driver.h"

namespace {

int16_t ReadWithRelay(HostFileBlock block, ImageDescriptor* descriptor, ProgressRecord* progress) {
    tb::InstallProgressRelay(progress);
    const bool leftOpen = tb::FileBlockHandle(block) != -1;
    // The driver opens the file itself and reports a failure to do so.
    if (leftOpen) tb::FileBlockClose(block);
    int16_t result = ERR_BAD_DESCRIPTOR;
    if (descriptor != nullptr) {
        ImageDescriptor work = *descriptor;
        result = tb::ReadTiffFile(block, work);
        *descriptor = work;
    }
    if (leftOpen) {
        const int16_t reopened = tb::FileBlockOpen(block, tb::OPEN_READ);
        if (result == 0 && reopened < 0) result = reopened;
    }
    return result;
}

} // namespace

extern "C" TB_EXPORT int32_t TB_CALL ReadBitmap(HostFileBlock block, ImageDescriptor* descriptor,
                                                ProgressRecord* progress) {
    return tb::GuardExport([&] { return ReadWithRelay(block, descriptor, progress); });
}

TB_DEFINE_TWIN(int32_t, READBITMAP, ReadBitmap, (HostFileBlock, ImageDescriptor*, ProgressRecord*))
