// tiff_expect IN.tif OUT.raw: what a read of IN.tif into a bitmap of the image's size must
// leave, as libtiff decodes the file, for the host test of `tiffbridge read`. OUT.raw holds a
// text line "DEPTH WIDTH HEIGHT ROWBYTES COLORS", then COLORS colour table entries of 4 bytes
// (blue, green, red, 0), then HEIGHT rows of ROWBYTES bytes, top row first (1-bit rows most
// significant bit first, pad bits 0; 24-bit pixels blue, green, red). Exit 1 when libtiff
// cannot decode the file or the filter has no rule for its kind of image.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/tiff_oracle.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tiff_expect IN.tif OUT.raw\n");
        return 2;
    }
    const tbtest::LibtiffImage image = tbtest::ReadWithLibtiff(argv[1]);
    const tbtest::ExpectedBitmap expected = tbtest::ExpectedPixels(image);
    if (!image.ok || expected.depth == 0) {
        std::fprintf(stderr, "tiff_expect: %s: nothing to expect\n", argv[1]);
        return 1;
    }
    // The colour table: the file's ColorMap for a palette image, else black and white for
    // a 1-bit bitmap and the 256-level grey ramp for an 8-bit one.
    std::vector<uint8_t> table;
    if (image.photometric == 3 && !image.colorMap.empty()) {
        const size_t n = image.colorMap.size() / 3;
        for (size_t i = 0; i < n; ++i)
            table.insert(table.end(),
                         {uint8_t(image.colorMap[2 * n + i] >> 8),
                          uint8_t(image.colorMap[n + i] >> 8), uint8_t(image.colorMap[i] >> 8), 0});
    } else if (expected.depth != 24) {
        const int colors = expected.depth == 1 ? 2 : 256;
        for (int i = 0; i < colors; ++i) {
            const auto level = uint8_t(expected.depth == 1 ? i * 255 : i);
            table.insert(table.end(), {level, level, level, 0});
        }
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "%u %u %u %u %zu\n", unsigned(expected.depth), unsigned(expected.width),
                 unsigned(expected.height), unsigned(expected.rowBytes), table.size() / 4);
    if (!table.empty()) std::fwrite(table.data(), 1, table.size(), out);
    std::fwrite(expected.rows.data(), 1, expected.rows.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
