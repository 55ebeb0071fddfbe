// ReadBitmap and its twin: the progress relay goes in, a file the host left open is closed
// for the read and reopened after it, and the read works on a copy of the descriptor that is
// handed back whatever the result.
#include "hostio/file_blocks.h"
#include "interface/exports.h"
#include "reader/read_driver.h"
#include "tiff/carried_state.h"

namespace {

int16_t ReadWithRelay(HostFileBlock block, ImageDescriptor* descriptor, ProgressRecord* progress) {
    tb::InstallProgressRelay(progress);
    bool leftOpen = false;
    int16_t result = tb::CloseHostFile(block, leftOpen);
    if (result == 0) {
        result = ERR_BAD_DESCRIPTOR;
        if (descriptor != nullptr) {
            ImageDescriptor work = *descriptor;
            result = tb::ReadTiffFile(block, work);
            *descriptor = work;
        }
    }
    return tb::ReopenHostFile(block, leftOpen, result);
}

} // namespace

extern "C" TB_EXPORT int32_t TB_CALL ReadBitmap(HostFileBlock block, ImageDescriptor* descriptor,
                                                ProgressRecord* progress) {
    return tb::GuardExport([&] { return ReadWithRelay(block, descriptor, progress); });
}

TB_DEFINE_TWIN(int32_t, READBITMAP, ReadBitmap, (HostFileBlock, ImageDescriptor*, ProgressRecord*))

extern "C" TB_EXPORT int32_t TB_CALL TbSetReadBackground(int32_t red, int32_t green, int32_t blue) {
    uint8_t* background = tb::ReadBackground();
    background[0] = static_cast<uint8_t>(red);
    background[1] = static_cast<uint8_t>(green);
    background[2] = static_cast<uint8_t>(blue);
    return 0;
}
