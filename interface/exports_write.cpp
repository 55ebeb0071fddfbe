// WriteBitmap and its twin, and the additive TbWriteBitmapWithOptions: the progress relay, the
// working copy of the descriptor and the choice of compression in front of the write driver.
#include <cstring>

#include "interface/exports.h"
#include "tiff/tiff_tags.h"
#include "writer/write_driver.h"

namespace {

static_assert(TB_COMPRESSION_NONE == tb::COMPRESSION_NONE &&
                  TB_COMPRESSION_CCITT_T6 == tb::COMPRESSION_CCITT_T6 &&
                  TB_COMPRESSION_LZW == tb::COMPRESSION_LZW &&
                  TB_COMPRESSION_DEFLATE == tb::COMPRESSION_ADOBE_DEFLATE &&
                  TB_COMPRESSION_PACKBITS == tb::COMPRESSION_PACKBITS,
              "the options name the TIFF Compression values");

// LZW only for 8 and 24 bits, and only when the host asks for it.
uint16_t RecordCompression(const ImageDescriptor& d, const ProgressRecord* record) {
    if (d.Header == nullptr || record == nullptr || record->Compress == 0)
        return tb::COMPRESSION_NONE;
    const uint16_t depth = d.Header->biBitCount;
    return depth == 8 || depth == 24 ? tb::COMPRESSION_LZW : tb::COMPRESSION_NONE;
}

// options null, or its Compression TB_COMPRESSION_AS_RECORD: the choice WriteBitmap makes.
int16_t WriteWithRelay(ImageDescriptor* descriptor, HostFileBlock block, ProgressRecord* record,
                       const WriteOptions* options) {
    tb::InstallProgressRelay(record);
    if (descriptor == nullptr) return ERR_BAD_DESCRIPTOR;
    // The host's descriptor stays as it was: validation's swapped ends stay in the copy.
    ImageDescriptor working;
    std::memcpy(&working, descriptor, sizeof working);
    const bool asRecord = options == nullptr || options->Compression == TB_COMPRESSION_AS_RECORD;
    const uint16_t compression =
        asRecord ? RecordCompression(working, record) : options->Compression;
    return tb::WriteTiffFile(block, working, compression, asRecord ? 0 : options->Level);
}

} // namespace

extern "C" TB_EXPORT int32_t TB_CALL WriteBitmap(ImageDescriptor* descriptor, HostFileBlock block,
                                                 ProgressRecord* progress) {
    return tb::GuardExport([&] { return WriteWithRelay(descriptor, block, progress, nullptr); });
}

TB_DEFINE_TWIN(int32_t, WRITEBITMAP, WriteBitmap,
               (ImageDescriptor*, HostFileBlock, ProgressRecord*))

extern "C" TB_EXPORT int32_t TB_CALL TbWriteBitmapWithOptions(ImageDescriptor* descriptor,
                                                              HostFileBlock block,
                                                              ProgressRecord* progress,
                                                              const WriteOptions* options) {
    return tb::GuardExport([&] { return WriteWithRelay(descriptor, block, progress, options); });
}
