// GetBitmapInfo and its twin: probe a file for its size and the depth of the bitmap that will
// hold it, closing a file the host left open and reopening it afterwards.
#include "hostio/file_blocks.h"
#include "interface/exports.h"
#include "reader/classify.h"
#include "reader/directory.h"

namespace {

int16_t ProbeFile(HostFileBlock block, InfoRecord* record) {
    tb::TiffInfo info;
    bool wasOpen = false;
    int16_t result = tb::CloseHostFile(block, wasOpen);
    if (result == 0) {
        result = tb::ParseDirectory(block, info);
        InfoRecord scratch{};
        if (result == 0) result = tb::InfoQuery(info, record != nullptr ? *record : scratch);
    }
    // The record is filled on every path, with defaults where the parse did not reach.
    if (record != nullptr) {
        record->Width = info.Width;
        record->Height = info.Height;
        record->Depth = info.BitmapDepth;
    }
    return tb::ReopenHostFile(block, wasOpen, result);
}

} // namespace

extern "C" TB_EXPORT int32_t TB_CALL GetBitmapInfo(HostFileBlock block, InfoRecord* info) {
    return tb::GuardExport([&] { return ProbeFile(block, info); });
}

TB_DEFINE_TWIN(int32_t, GETBITMAPINFO, GetBitmapInfo, (HostFileBlock, InfoRecord*))
