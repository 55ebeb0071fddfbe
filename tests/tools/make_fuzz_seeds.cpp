// Writes the seed corpus of the file-reading fuzz targets with libtiff: one small image of
// every kind the reader takes (and a few it refuses), in every compression, both byte orders,
// one and several strips; and copies that libtiff's tiffcp stores in tiles of 16 x 16 (with
// edge tiles), in tiles with LZW and the predictor, in PackBits strips of RGB, as BigTIFF, in
// planes and through the library codecs; and 16-bit, alpha, CMYK and YCbCr files by tifffile.
//   make_fuzz_seeds FOLDER    (the corpus in the repository: fuzz/corpus/files)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/tiff_oracle.h"

namespace {

// Values are the TIFF tags' own: photometric 0 is bilevel with 0 as white, 1 has 0 as black, 2 is
// RGB and 3 is palette, which needs colorMap true.
struct Kind {
    const char* name;
    uint16_t bits, samples, photometric;
    bool colorMap;
};

// The defaults let a row name just what differs: {"t6-lsb", 4, 1, 2} is Group 4 with no predictor
// and fill order 2. In t4Options, bit 0 selects two-dimensional coding and bit 2 fill bits before
// each EOL, so 5 is both.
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
    // Uncompressed rows long enough to be read straight into the bitmap, two rows a strip.
    const struct {
        Kind kind;
        uint32_t width;
    } wide[] = {
        {{"bilevel", 1, 1, 0, false}, 12400},
        {{"grey4", 4, 1, 1, false}, 3100},
        {{"grey8", 8, 1, 0, false}, 1600},
        {{"rgb", 8, 3, 2, false}, 520},
    };
    for (const auto& w : wide) {
        tbtest::TiffRecipe recipe =
            tbtest::MakeRecipe(w.width, 3, w.kind.bits, w.kind.samples, w.kind.photometric, 1);
        recipe.rowsPerStrip = 2;
        const std::string path = folder + "/" + w.kind.name + "-none-wide.tif";
        try {
            tbtest::WriteTiff(path, recipe,
                              tbtest::MakeRows(tbtest::Pattern::Photo, w.width, 3, w.kind.bits,
                                               w.kind.samples, 13));
            ++written;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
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
        {"rgb-none-strips-be", "rgb-planar-lzw-diff", "-p separate -c lzw:2 -r 4"},
        {"rgb-none", "rgb-planar-tiles", "-p separate -t -w 16 -l 16"},
        {"grey8-none-strips-be", "grey8-deflate-diff", "-c zip:2 -r 4"},
        {"rgb-none", "rgb-deflate-tiles", "-c zip -t -w 16 -l 16"},
        {"grey4-none", "grey4-tiles-lzw", "-t -w 16 -l 16 -c lzw"},
    };
    for (const auto& copy : copies) {
        const std::string command = "tiffcp " + std::string(copy.options) + " '" + folder + "/" +
                                    copy.from + ".tif' '" + folder + "/" + copy.to + ".tif'";
        if (std::system(command.c_str()) == 0) ++written;
    }
    // 16-bit, alpha, CMYK and YCbCr, which libtiff's writer above does not make: tifffile
    // does, and tiffcp reshapes one of them.
    const std::string script =
        "import numpy as np, tifffile\n"
        "y, x = np.mgrid[0:19, 0:23]\n"
        "ramp = lambda n, bits: np.stack([(x * 977 + y * 131 + c * 4099) % (1 << bits) for c in "
        "range(n)], -1)\n"
        "out = '" +
        folder +
        "/'\n"
        "tifffile.imwrite(out + 'grey16-be.tif', ramp(1, 16)[..., 0].astype(np.uint16), "
        "photometric='minisblack', byteorder='>', rowsperstrip=4)\n"
        "tifffile.imwrite(out + 'rgb16.tif', ramp(3, 16).astype(np.uint16), photometric='rgb')\n"
        "tifffile.imwrite(out + 'rgba.tif', ramp(4, 8).astype(np.uint8), photometric='rgb', "
        "extrasamples=[2], rowsperstrip=5)\n"
        "tifffile.imwrite(out + 'grey-alpha.tif', ramp(2, 8).astype(np.uint8), "
        "photometric='minisblack', extrasamples=[1])\n"
        "tifffile.imwrite(out + 'cmyk.tif', ramp(4, 8).astype(np.uint8), photometric='separated')\n"
        "tifffile.imwrite(out + 'ycbcr.tif', ramp(3, 8).astype(np.uint8), photometric='ycbcr', "
        "subsampling=(1, 1))\n";
    const std::string scriptPath = folder + "/.make_seeds.py";
    if (FILE* f = std::fopen(scriptPath.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
        if (std::system(("/usr/bin/python3 '" + scriptPath + "'").c_str()) == 0) written += 6;
        std::remove(scriptPath.c_str());
        const std::string lzw =
            "tiffcp -c lzw:2 '" + folder + "/rgb16.tif' '" + folder + "/rgb16-lzw-diff.tif'";
        if (std::system(lzw.c_str()) == 0) ++written;
    }
    std::printf("%d seed files in %s\n", written, folder.c_str());
    return 0;
}
