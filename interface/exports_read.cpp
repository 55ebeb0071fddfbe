// ReadBitmap and its twin: the progress relay goes in, a file the host left open is closed
// for the read and reopened after it, and the read works on a copy of the descriptor that is
// handed back whatever the result.
#include "hostio/file_blocks.h"
#include "interface/exports.h"
#include "reader/read_driver.h"

namespace {

int16_t ReadWithRelay(HostFileBlock block, ImageDescriptor* descriptor, ProgressRecord* progress) {
    tb::InstallProgressRelay(progress);
    // A block that cannot be locked may hold an open file that must not be lost: nothing is
    // touched.
    int32_t handle = -1;
    int16_t result = tb::FileBlockGetHandle(block, handle);
    bool leftOpen = handle != -1;
    if (result == 0 && leftOpen) {
        result = tb::FileBlockClose(block);
        // A file that could not be closed is still open under the host's handle; the read's
        // own open, and the reopen, would overwrite that handle and leak the file.
        if (result != 0) leftOpen = false;
    }
    if (result == 0) {
        result = ERR_BAD_DESCRIPTOR;
        if (descriptor != nullptr) {
            ImageDescriptor work = *descriptor;
            result = tb::ReadTiffFile(block, work);
            *descriptor = work;
        }
    }
    if (leftOpen) {
        const int16_t reopened = tb::FileBlockReopen(block);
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
