// The filter's additive calls as the Windows host sees them. The DLL exports the contract's
// operations and nothing else, so the compressions beyond uncompressed and LZW and a read
// background other than white are not to be had there: these stand-ins give the contract's
// own writes and answer ERR_UNSUPPORTED for the rest, which the commands word for the user.
#include "interface/host_records.h"

extern "C" {

int32_t TB_CALL TbWriteBitmapWithOptions(ImageDescriptor* descriptor, HostFileBlock block,
                                         ProgressRecord* progress, const WriteOptions* options) {
    if (options == nullptr || options->Compression == TB_COMPRESSION_AS_RECORD)
        return WriteBitmap(descriptor, block, progress);
    if (options->Level != 0 ||
        (options->Compression != TB_COMPRESSION_NONE && options->Compression != TB_COMPRESSION_LZW))
        return ERR_UNSUPPORTED;
    ProgressRecord record = {progress != nullptr ? progress->Callback : nullptr,
                             options->Compression == TB_COMPRESSION_LZW ? 1 : 0};
    return WriteBitmap(descriptor, block, &record);
}

int32_t TB_CALL TbSetReadBackground(int32_t red, int32_t green, int32_t blue) {
    // White is what every read composites alpha over.
    return red == 255 && green == 255 && blue == 255 ? 0 : int32_t(ERR_UNSUPPORTED);
}

} // extern "C"
