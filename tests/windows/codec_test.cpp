// The compressed writes of the Windows build: Deflate at its levels, PackBits, CCITT T.6 and
// LZW through TbWriteBitmapWithOptions, with file blocks from GlobalAlloc. The call is not
// among the DLL's exports, so this program is linked with the filter's objects directly.
// Every file written is left in SCRATCH-FOLDER with a dump of its bitmap and options
// (NAME.dib) for `win_oracle writes`, which checks libtiff's decode and the native bytes.
//
// usage: tb_win_codec_test.exe SCRATCH-FOLDER deflate|no-deflate
//   deflate: the build found libdeflate and must write Deflate; no-deflate: it must refuse it.
#include "tests/windows/win_test.h"

#include "interface/tiffbridge.h"

using namespace tbwin;

namespace {

int32_t WriteWith(Dib& dib, HostFileBlock block, WriteOptions options) {
    ProgressRecord record{nullptr, 0};
    return TbWriteBitmapWithOptions(&dib.d, block, &record, &options);
}

// Paints the bitmap and its palette: a grey ramp (TypeFlags 1) or a colour palette.
void Prepare(Dib& dib, uint32_t seed, bool greyRamp) {
    Paint(dib, seed);
    for (int i = 0; i < 256; ++i) {
        const uint8_t level = uint8_t(greyRamp ? i : (i * 37 + seed) & 0xFF);
        dib.palette[i] = RgbQuad{level, uint8_t(greyRamp ? i : i ^ 0x5A), uint8_t(i), 0};
    }
    dib.d.TypeFlags = greyRamp ? 1 : 0;
}

void Writes(const std::string& scratch, bool deflate) {
    struct Case {
        const char* name;
        int32_t width, height;
        uint16_t bits;
        bool greyRamp;
        uint16_t area[4]; // StartX, StartY, EndX, EndY; all 0 for the whole bitmap
        WriteOptions options;
    };
    const Case cases[] = {
        {"deflate_grey", 40, 31, 8, true, {}, {TB_COMPRESSION_DEFLATE, 0}},
        {"deflate_grey_strips_l6", 700, 60, 8, true, {}, {TB_COMPRESSION_DEFLATE, 6}},
        {"deflate_palette_area", 50, 40, 8, false, {45, 39, 5, 1}, {TB_COMPRESSION_DEFLATE, 0}},
        {"deflate_rgb_l1", 33, 17, 24, false, {}, {TB_COMPRESSION_DEFLATE, 1}},
        {"deflate_rgb_strips_l12", 300, 100, 24, false, {}, {TB_COMPRESSION_DEFLATE, 12}},
        {"deflate_rgb_area", 61, 29, 24, false, {3, 2, 58, 27}, {TB_COMPRESSION_DEFLATE, 9}},
        {"packbits_bilevel", 37, 23, 1, false, {}, {TB_COMPRESSION_PACKBITS, 0}},
        {"packbits_rgb", 33, 17, 24, false, {}, {TB_COMPRESSION_PACKBITS, 0}},
        {"g4_bilevel", 70, 30, 1, false, {}, {TB_COMPRESSION_CCITT_T6, 0}},
        {"g4_bilevel_area", 70, 30, 1, false, {61, 20, 3, 2}, {TB_COMPRESSION_CCITT_T6, 0}},
        {"lzw_palette", 29, 17, 8, false, {}, {TB_COMPRESSION_LZW, 0}},
        {"none_rgb", 33, 17, 24, false, {}, {TB_COMPRESSION_NONE, 0}},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        Dib dib(c.width, c.height, c.bits, 0);
        Prepare(dib, seed++, c.greyRamp);
        if (c.area[2] != 0) dib.Area(c.area[0], c.area[1], c.area[2], c.area[3]);
        const std::string path = Join(scratch, std::string("c_") + c.name + ".tif");
        HostBlock block(path);
        const int32_t result = WriteWith(dib, block, c.options);
        CheckEq(block.FileHandle(), -1, "a write closes its file");
        Check(block.Unlocked(), "a write leaves the file block unlocked");
        if (c.options.Compression == TB_COMPRESSION_DEFLATE && !deflate) {
            CheckEq(result, ERR_UNSUPPORTED, (std::string(c.name) + " without libdeflate").c_str());
            Check(!FileExists(path), "%s: a refused Deflate write makes no file", c.name);
            continue;
        }
        CheckEq(result, 0, (std::string("write ") + c.name).c_str());
        Check(FileExists(path), "%s is written", c.name);
        DumpBitmap(Join(scratch, std::string("c_") + c.name + ".dib"), dib, 0, c.options);
    }
}

// Pairings the writer does not make are refused before the file is touched.
void Refusals(const std::string& scratch) {
    struct Refusal {
        const char* what;
        uint16_t bits;
        WriteOptions options;
    };
    const Refusal refusals[] = {
        {"Deflate at 1 bit", 1, {TB_COMPRESSION_DEFLATE, 0}},
        {"Deflate level 13", 8, {TB_COMPRESSION_DEFLATE, 13}},
        {"a level with LZW", 24, {TB_COMPRESSION_LZW, 6}},
        {"CCITT T.6 at 8 bits", 8, {TB_COMPRESSION_CCITT_T6, 0}},
        {"an unknown compression", 8, {50000, 0}},
    };
    const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
    const std::string path = Join(scratch, "refused.tif");
    for (const Refusal& r : refusals) {
        WriteWholeFile(path, old);
        Dib dib(16, 4, r.bits, 7);
        HostBlock block(path);
        CheckEq(WriteWith(dib, block, r.options), ERR_UNSUPPORTED, r.what);
        Check(ReadWholeFile(path) == old, "%s: the old file keeps its bytes", r.what);
    }
    ::DeleteFileA(path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "deflate" && mode != "no-deflate") {
        std::fprintf(stderr, "usage: tb_win_codec_test SCRATCH-FOLDER deflate|no-deflate\n");
        return 2;
    }
    Writes(argv[1], mode == "deflate");
    Refusals(argv[1]);
    return Finish();
}
