// `tiffbridge version` (and `--version`): the host's version and the compressions the filter
// it runs on reads and writes, as far as the filter's exports tell them.
#include <cstdio>
#include <string>

#include "host/commands/commands.h"
#include "host/filter/filter_calls.h"
#include "host/os/progress.h"
#include "host/os/system.h"
#include "host/pictures/bmp_file.h"
#include "interface/host_records.h"

namespace {

// What the filter answers for a one-pixel Deflate write into a temporary file, removed at
// once: 0 when this build writes Deflate, ERR_UNSUPPORTED when it was built without
// libdeflate; NOT_OFFERED when the filter exports no call to ask; 1 when no temporary file
// could be made to ask with.
constexpr int32_t NOT_OFFERED = 2;

int32_t AskDeflateWrite() {
    std::string error;
    int slot = -1;
    const std::string path = tbhost::CreateTemporaryFile(
        tbhost::TemporaryFolder() + "/tiffbridge-version-", "", "deflate.tif", &error, &slot);
    if (path.empty()) return 1;
    int32_t result = 1;
    if (HostFileBlock block = TbCreateFileBlock(path.c_str())) {
        tbhost::HostBitmap bitmap;
        bitmap.Allocate(1, 1, 8);
        bitmap.colors = 256;
        ImageDescriptor d = bitmap.Descriptor(0, 0, 0, 0);
        ProgressRecord record = {nullptr, 0};
        const WriteOptions options = {TB_COMPRESSION_DEFLATE, 0};
        bool offered = true;
        result = tbhost::WriteBitmapWithOptions(&d, block, &record, &options, &offered);
        if (!offered) result = NOT_OFFERED;
        TbFreeFileBlock(block);
    }
    tbhost::RemoveTemporaryFile(path);
    tbhost::ForgetTemporary(slot);
    return result;
}

int RunVersion(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "tiffbridge version: takes no arguments\n");
        return tbhost::EXIT_USAGE;
    }
    // PackBits, CCITT T.6 and Deflate are written only through TbWriteBitmapWithOptions: a
    // filter that does not export it writes what the ordinary write asks for and no more.
    const int32_t deflate = AskDeflateWrite();
    const char* writes =
        deflate == 0 ? "uncompressed, PackBits, LZW (8 and 24 bits), CCITT T.6 (1 bit), Deflate "
                       "(8 and 24 bits)"
        : deflate == ERR_UNSUPPORTED
            ? "uncompressed, PackBits, LZW (8 and 24 bits), CCITT T.6 (1 bit) (no Deflate: "
              "built without libdeflate)"
        : deflate == NOT_OFFERED
            ? "uncompressed and LZW (8 and 24 bits) only (the filter exports no\n"
              "  TbWriteBitmapWithOptions, which PackBits, CCITT T.6 and Deflate need)"
            : "uncompressed, PackBits, LZW (8 and 24 bits), CCITT T.6 (1 bit) (Deflate not "
              "known: no temporary file to ask the filter with)";
    std::printf(
        "tiffbridge 1.0.0\n"
        "reads: uncompressed, PackBits, LZW, CCITT modified Huffman, T.4 and T.6; Deflate,\n"
        "  JPEG, Zstandard, LZMA and WebP where the filter was built with their libraries\n"
        "  (the filter does not export which: a file it cannot decode is refused with its\n"
        "  code)\n"
        "writes: %s\n",
        writes);
    return tbhost::EXIT_OK;
}

const tbhost::CommandRegistration registration(
    {"version", "print the version and the compressions read and written",
     "usage: tiffbridge version\n\nPrints the version of tiffbridge and the compressions the\n"
     "filter reads and writes, as far as the filter's calls tell them: the writes other than\n"
     "uncompressed and LZW need the filter's TbWriteBitmapWithOptions, and whether it writes\n"
     "Deflate is asked of it with a one-pixel file in the temporary folder, removed at once.\n\n"
     "example:\n  tiffbridge version\n",
     RunVersion});

} // namespace
