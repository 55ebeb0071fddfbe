// Writes the seed corpus of the file-reading fuzz targets with libtiff: one small image of
// every kind the reader takes (and a few it refuses), in every compression, both byte orders,
// one and several strips; and copies that libtiff's tiffcp stores in tiles of 16 x 16 (with
// edge tiles), in tiles with LZW and the predictor, in PackBits strips of RGB, and as BigTIFF.
//   make_fuzz_seeds FOLDER    (the corpus in the repository: fuzz/corpus/files)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/tiff_oracle.h"

namespace {

struct Kind {
    const char* name;
    uint16_t bits, samples, photometric;
    bool colorMap;
};

struct Coding {
    const char* name;
    uint16_t compression, predictor = 1, fillOrder = 1;
    uint32_t t4Options = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const Kind kinds[] = {
        {"bilevel", 1, 1, 0, false}, {"bilevel-black", 1, 1, 1, false}, {"grey4", 4, 1, 1, false},
        {"palette4", 4, 1, 3, true}, {"grey6", 6, 1, 1, false},         {"grey8", 8, 1, 1, false},
        {"palette8", 8, 1, 3, true}, {"rgb", 8, 3, 2, false},
    };
    const Coding codings[] = {
        {"none", 1},        {"packbits", 32773},   {"lzw", 5}, {"lzw-diff", 5, 2},  {"mh", 2},
        {"t4", 3, 1, 1, 4}, {"t4-2d", 3, 1, 1, 5}, {"t6", 4},  {"t6-lsb", 4, 1, 2},
    };
    int written = 0;
    for (const Kind& k : kinds) {
        for (const Coding& c : codings) {
            const bool fax = c.compression >= 2 && c.compression <= 4;
            if (fax && k.bits != 1) continue;
            if (c.predictor == 2 && k.bits != 8) continue;
            for (int variant = 0; variant < 2; ++variant) {
                tbtest::TiffRecipe recipe =
                    tbtest::MakeRecipe(variant ? 61 : 24, variant ? 19 : 7, k.bits, k.samples,
                                       k.photometric, c.compression);
                recipe.predictor = c.predictor;
                recipe.fillOrder = c.fillOrder;
                recipe.t4Options = c.t4Options;
                recipe.rowsPerStrip = variant ? 4 : 0;
                recipe.bigEndian = variant == 1;
                if (k.colorMap) recipe.colorMap = tbtest::MakeColorMap(k.bits, 3);
                const tbtest::Pattern pattern =
                    k.bits == 1 ? tbtest::Pattern::Text : tbtest::Pattern::Photo;
                const std::string path =
                    folder + "/" + k.name + "-" + c.name + (variant ? "-strips-be" : "") + ".tif";
                try {
                    tbtest::WriteTiff(path, recipe,
                                      tbtest::MakeRows(pattern, recipe.width, recipe.height, k.bits,
                                                       k.samples, 11));
                    ++written;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
                }
            }
        }
    }
    // Reshaped copies of a few of them: the layouts and codecs of the composed read plan.
    const struct {
        const char* from;
        const char* to;
        const char* options;
    } copies[] = {
        {"grey8-none-strips-be", "grey8-tiles", "-t -w 16 -l 16"},
        {"rgb-none-strips-be", "rgb-tiles-lzw-diff", "-t -w 32 -l 16 -c lzw:2"},
        {"palette8-none", "palette8-tiles-packbits", "-t -w 16 -l 16 -c packbits"},
        {"bilevel-none-strips-be", "bilevel-tiles-lzw", "-t -w 16 -l 16 -c lzw"},
        {"rgb-none-strips-be", "rgb-packbits-tiffcp", "-c packbits -r 4"},
        {"grey8-none-strips-be", "grey8-bigtiff-be", "-8 -B -r 3"},
        {"rgb-lzw-diff", "rgb-bigtiff-tiles", "-8 -t -w 16 -l 16"},
        {"bilevel-t6", "bilevel-bigtiff-t6", "-8"},
    };
    for (const auto& copy : copies) {
        const std::string command = "tiffcp " + std::string(copy.options) + " '" + folder + "/" +
                                    copy.from + ".tif' '" + folder + "/" + copy.to + ".tif'";
        if (std::system(command.c_str()) == 0) ++written;
    }
    std::printf("%d seed files in %s\n", written, folder.c_str());
    return 0;
}
