// WriteBitmap and its twin: the progress relay, the working copy of the descriptor and the
// choice of compression in front of the write driver.
#include <cstring>

#include "interface/exports.h"
#include "writer/write_driver.h"

namespace {

// LZW only for 8 and 24 bits, and only when the host asks for it.
int16_t CompressionOption(const ImageDescriptor& d, const ProgressRecord* record) {
    constexpr int16_t UNCOMPRESSED = 0;
    if (d.Header == nullptr || record == nullptr || record->Compress == 0) return UNCOMPRESSED;
    const uint16_t depth = d.Header->biBitCount;
    return depth == 8 || depth == 24 ? tb::WRITE_OPTION_LZW : UNCOMPRESSED;
}

int16_t WriteWithRelay(ImageDescriptor* descriptor, HostFileBlock block, ProgressRecord* record) {
    tb::InstallProgressRelay(record);
    if (descriptor == nullptr) return ERR_BAD_DESCRIPTOR;
    // The host's descriptor stays as it was: validation's swapped ends stay in the copy.
    ImageDescriptor working;
    std::memcpy(&working, descriptor, sizeof working);
    return tb::WriteTiffFile(block, working, CompressionOption(working, record));
}

} // namespace

extern "C" TB_EXPORT int32_t TB_CALL WriteBitmap(ImageDescriptor* descriptor, HostFileBlock block,
                                                 ProgressRecord* progress) {
    return tb::GuardExport([&] { return WriteWithRelay(descriptor, block, progress); });
}

TB_DEFINE_TWIN(int32_t, WRITEBITMAP, WriteBitmap,
               (ImageDescriptor*, HostFileBlock, ProgressRecord*))
