// Real files from the image tools people use, read as a host reads them and compared with
// libtiff's RGBA reading: a few dozen recipes of the corpus check (scripts/corpus-check),
// one for each kind of file, each with what the filter does with it today: read exactly as
// libtiff reads it, or refuse it. A read that answers 0 with other pixels fails every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/rgba_reference.h"
#include "tests/support/test_support.h"

namespace {

using tbtest::Verdict;

// Source pictures, small so that every case runs in a moment. A case makes the ones its
// recipe names, and those they are made from.
struct Source {
    const char* file;
    const char* from; // the source it is made from, or ""
    const char* command;
};

const Source SOURCES[] = {
    {"photo.png", "", "convert rose: -resize 96x64! photo.png"},
    {"grad.png", "", "convert -size 80x48 gradient:white-black -colorspace gray -depth 8 grad.png"},
    {"grad16.png", "",
     "convert -size 80x48 gradient:black-white -colorspace gray -depth 16 grad16.png"},
    {"cgrad16.png", "", "convert -size 64x40 gradient:yellow-navy -depth 16 cgrad16.png"},
    {"page.png", "",
     "convert -size 200x60 xc:white -font DejaVu-Sans -fill black -pointsize 24 "
     "-annotate +8+38 'Strip 0123' -draw 'rectangle 4,50 196,53' -type bilevel -depth 1 "
     "page.png"},
    {"alpha.png", "photo.png",
     "convert photo.png \\( -size 96x64 gradient:white-black \\) -alpha off "
     "-compose CopyOpacity -composite alpha.png"},
    {"wide.png", "", "convert rose: -resize 5000x8! wide.png"},
    {"base-rgb.tif", "photo.png",
     "convert photo.png -type truecolor -depth 8 -compress none base-rgb.tif"},
    {"base-grey.tif", "grad.png",
     "convert grad.png -type grayscale -depth 8 -compress none base-grey.tif"},
    {"base-palette.tif", "photo.png",
     "convert photo.png -type palette -depth 8 -compress none base-palette.tif"},
    {"base-bilevel.tif", "page.png",
     "convert page.png -type bilevel -depth 1 -compress none base-bilevel.tif"},
};

// Makes in the folder every source the recipe names; false (with a failure) when a tool fails.
bool MakeSources(const std::string& recipe, const std::string& folder);

struct Case {
    const char* name;
    const char* recipe; // a shell command run beside the sources it names, writing out.tif
    Verdict expected;   // Equal or Refused
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

#define PY "/usr/bin/python3 -c "
// Overwrites 1/20 of in.tif, from 45% of its length on, with seeded random bytes: out.tif.
#define SCRAMBLE                                                                                   \
    PY "\"import random; d=bytearray(open('in.tif','rb').read()); n=len(d); r=random.Random(n); "  \
       "a=n*45//100; k=n//20; d[a:a+k]=bytes(r.randrange(256) for _ in range(k)); "                \
       "open('out.tif','wb').write(d)\""
#define TIFFFILE PY "\"import numpy as np, tifffile; from PIL import Image; "

// One kind each. The refused ones are what the reader does not open yet: when it learns a
// kind, its case here turns to Equal.
const Case CASES[] = {
    // ImageMagick
    {"im_rgb_none", "convert photo.png -compress none out.tif", Verdict::Equal},
    {"im_rgb_lzw_predictor_msb",
     "convert photo.png -define tiff:endian=msb -define tiff:predictor=2 -compress lzw out.tif",
     Verdict::Equal},
    {"im_grey_lzw", "convert photo.png -type grayscale -compress lzw out.tif", Verdict::Equal},
    {"im_grey_packbits", "convert photo.png -type grayscale -compress rle out.tif", Verdict::Equal},
    {"im_palette_lzw", "convert photo.png -type palette -compress lzw out.tif", Verdict::Equal},
    {"im_grey4_none", "convert grad.png -depth 4 -compress none out.tif", Verdict::Equal},
    {"im_grey5_none", "convert grad.png -depth 5 -compress none out.tif", Verdict::Equal},
    {"im_bilevel_group4", "convert page.png -type bilevel -compress group4 out.tif",
     Verdict::Equal},
    {"im_bilevel_fax", "convert page.png -type bilevel -compress fax out.tif", Verdict::Equal},
    {"im_bilevel_fax_lsb_rows8",
     "convert page.png -type bilevel -compress fax -define tiff:fill-order=lsb "
     "-define tiff:rows-per-strip=8 out.tif",
     Verdict::Equal},
    {"im_rgb_packbits", "convert photo.png -type truecolor -compress rle out.tif", Verdict::Equal},
    {"im_rgb_zip", "convert photo.png -compress zip out.tif", Verdict::Equal},
    {"im_rgb_jpeg", "convert photo.png -compress jpeg out.tif", Verdict::Equal},
    {"im_rgba", "convert alpha.png -compress none out.tif", Verdict::Equal},
    {"im_rgba_jpeg", "convert alpha.png -type truecoloralpha -compress jpeg out.tif",
     Verdict::Equal},
    {"im_cmyk", "convert photo.png -colorspace cmyk -compress none out.tif", Verdict::Equal},
    {"im_tiles", "convert photo.png -define tiff:tile-geometry=32x32 -compress none out.tif",
     Verdict::Equal},
    {"im_planar", "convert photo.png -interlace plane -compress none out.tif", Verdict::Equal},
    {"im_grey16", "convert grad16.png -depth 16 -compress none out.tif", Verdict::Equal},
    {"im_rgb16_lzw", "convert cgrad16.png -depth 16 -compress lzw out.tif", Verdict::Equal},
    {"im_grey2", "convert grad.png -depth 2 -compress none out.tif", Verdict::Equal},
    {"im_grey12", "convert grad.png -depth 12 -compress none out.tif", Verdict::Equal},
    {"im_grey4_lzw", "convert grad.png -depth 4 -compress lzw out.tif", Verdict::Equal},
    {"im_wide_5000", "convert wide.png -compress none out.tif", Verdict::Equal},
    // libtiff's tools
    {"tiffcp_palette_lzw_predictor", "tiffcp -c lzw:2 base-palette.tif out.tif", Verdict::Equal},
    {"tiffcp_rgb_rows1", "tiffcp -c none -r 1 base-rgb.tif out.tif", Verdict::Equal},
    {"tiffcp_grey_lsb2msb", "tiffcp -c none -f lsb2msb base-grey.tif out.tif", Verdict::Equal},
    {"tiffcp_bilevel_g3_fill_lsb2msb", "tiffcp -c g3:1d:fill -f lsb2msb base-bilevel.tif out.tif",
     Verdict::Equal},
    {"tiffcp_bilevel_packbits_rows7", "tiffcp -c packbits -r 7 base-bilevel.tif out.tif",
     Verdict::Equal},
    // Rows in stored order, as the filter does not read Orientation.
    {"tiffset_orientation_bottom_right", "cp base-rgb.tif out.tif && tiffset -s 274 3 out.tif",
     Verdict::Equal},
    {"tiffcp_bilevel_g3_2d", "tiffcp -c g3:2d base-bilevel.tif out.tif", Verdict::Equal},
    // Group 3 1-D without fill bits: libtiff writes no T4Options entry.
    {"tiffcp_bilevel_g3", "tiffcp -c g3 base-bilevel.tif out.tif", Verdict::Equal},
    {"tiffcp_bilevel_g3_rows7_lsb2msb", "tiffcp -c g3 -r 7 -f lsb2msb base-bilevel.tif out.tif",
     Verdict::Equal},
    {"tiffcp_bilevel_lzw", "tiffcp -c lzw base-bilevel.tif out.tif", Verdict::Equal},
    {"tiffcp_rgb_lzw_lsb2msb", "tiffcp -c lzw -f lsb2msb base-rgb.tif out.tif", Verdict::Equal},
    {"tiffcp_rgb_zip_lsb2msb", "tiffcp -c zip -f lsb2msb base-rgb.tif out.tif", Verdict::Equal},
    {"tiffcp_rgb_jpeg_lsb2msb", "tiffcp -c jpeg -r 16 -f lsb2msb base-rgb.tif out.tif",
     Verdict::Equal},
    {"tiffcp_rgb_zstd", "tiffcp -c zstd base-rgb.tif out.tif", Verdict::Equal},
    {"tiffcp_rgb_lzma", "tiffcp -c lzma base-rgb.tif out.tif", Verdict::Equal},
    {"tiffcp_rgb_webp", "tiffcp -c webp base-rgb.tif out.tif", Verdict::Equal},
    {"tiffcp_rgb_separate", "tiffcp -c none -p separate base-rgb.tif out.tif", Verdict::Equal},
    // Damaged: a run of bytes overwritten in the middle of the image data, or a file whose
    // directory comes first cut short. libtiff fails on each; so must the filter.
    {"damaged_lzw_scrambled", "tiffcp -c lzw base-rgb.tif in.tif && " SCRAMBLE, Verdict::Refused},
    {"damaged_g4_scrambled", "tiffcp -c g4 base-bilevel.tif in.tif && " SCRAMBLE, Verdict::Refused},
    {"damaged_deflate_scrambled", "tiffcp -c zip base-rgb.tif in.tif && " SCRAMBLE,
     Verdict::Refused},
    {"damaged_jpeg_scrambled", "tiffcp -c jpeg -r 16 base-rgb.tif in.tif && " SCRAMBLE,
     Verdict::Refused},
    {"damaged_gdal_cut_short",
     "gdal_translate -q -co COMPRESS=LZW photo.png in.tif && head -c 9000 in.tif > out.tif",
     Verdict::Refused},
    // Pillow
    {"pillow_bilevel_ccitt_rle",
     PY "\"from PIL import Image; Image.open('page.png').convert('1').save('out.tif', "
        "compression='tiff_ccitt')\"",
     Verdict::Equal},
    {"pillow_bilevel_group3_no_fill",
     PY "\"from PIL import Image; Image.open('page.png').convert('1').save('out.tif', "
        "compression='group3')\"",
     Verdict::Equal},
    {"pillow_grey_alpha",
     PY "\"from PIL import Image; Image.open('alpha.png').convert('LA').save('out.tif')\"",
     Verdict::Equal},
    {"pillow_rgba_jpeg",
     PY "\"from PIL import Image; Image.open('alpha.png').convert('RGBA').save('out.tif', "
        "compression='jpeg')\"",
     Verdict::Equal},
    {"pillow_grey_alpha_jpeg",
     PY "\"from PIL import Image; Image.open('alpha.png').convert('LA').save('out.tif', "
        "compression='jpeg')\"",
     Verdict::Equal},
    // The black ink rides as WebP's alpha: read as libtiff reads it.
    {"pillow_cmyk_webp",
     PY "\"from PIL import Image; Image.open('photo.png').convert('CMYK').save('out.tif', "
        "compression='webp')\"",
     Verdict::Equal},
    // tifffile
    {"tifffile_miniswhite",
     TIFFFILE "a=np.asarray(Image.open('grad.png').convert('L')); "
              "tifffile.imwrite('out.tif', a, photometric='miniswhite')\"",
     Verdict::Equal},
    {"tifffile_ycbcr_uncompressed",
     TIFFFILE "a=np.asarray(Image.open('photo.png').convert('RGB')); "
              "tifffile.imwrite('out.tif', a, photometric='ycbcr', subsampling=(1, 1))\"",
     Verdict::Equal},
    {"tifffile_bigtiff",
     TIFFFILE "a=np.asarray(Image.open('photo.png').convert('RGB')); "
              "tifffile.imwrite('out.tif', a, photometric='rgb', bigtiff=True)\"",
     Verdict::Equal},
    {"tifffile_float32",
     TIFFFILE "a=np.asarray(Image.open('grad.png').convert('L')).astype(np.float32)/255; "
              "tifffile.imwrite('out.tif', a, photometric='minisblack')\"",
     Verdict::Refused},
    // GDAL and vips
    {"gdal_jpeg_ycbcr",
     "gdal_translate -q -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR photo.png out.tif", Verdict::Equal},
    {"vips_deflate_tiles", "vips tiffsave photo.png out.tif --compression deflate --tile",
     Verdict::Equal},
};

// Runs a command in a folder; a failure fails the test with what the command said.
bool RunIn(const std::string& command, const std::string& folder) {
    const std::string err = folder + "/command.err";
    const std::string line =
        "cd '" + folder + "' && { " + command + "; } >/dev/null 2>'" + err + "'";
    if (std::system(line.c_str()) == 0) return true;
    const std::vector<uint8_t> text = tbtest::ReadFile(err);
    ADD_FAILURE() << command << "\n" << std::string(text.begin(), text.end());
    return false;
}

// Equal: the read answered 0 with libtiff's pixels. Refused: the probe or the read answered a
// code (whether or not libtiff's RGBA interface reads the file).
void ExpectVerdict(const tbtest::FileCheck& check, Verdict expected, const std::string& what) {
    const std::string got = tbtest::VerdictName(check.verdict);
    if (expected == Verdict::Equal) {
        EXPECT_EQ(got, "equal") << what << "\n[" << check.kind << "]: " << check.detail;
    } else {
        EXPECT_NE(check.code, 0) << what << "\n[" << check.kind << "]: " << check.detail;
        EXPECT_TRUE(check.verdict == Verdict::Refused ||
                    check.verdict == Verdict::LibtiffCannotRead)
            << what << "\n"
            << got << " [" << check.kind << "]: " << check.detail;
    }
}

bool MakeSources(const std::string& recipe, const std::string& folder) {
    for (const Source& source : SOURCES) {
        if (recipe.find(source.file) == std::string::npos) continue;
        if (*source.from != '\0' && !MakeSources(source.from, folder)) return false;
        if (!tbtest::FileExists(folder + "/" + source.file) && !RunIn(source.command, folder))
            return false;
    }
    return true;
}

class RealFiles : public testing::TestWithParam<Case> {};

TEST_P(RealFiles, ReadsAsLibtiffOrIsRefused) {
    const Case& c = GetParam();
    tbtest::TempDir dir;
    ASSERT_TRUE(MakeSources(c.recipe, dir.path()));
    ASSERT_TRUE(RunIn(c.recipe, dir.path()));
    ExpectVerdict(tbtest::CheckAgainstLibtiff(dir.File("out.tif")), c.expected,
                  tbtest::Concat(c.name, "\nrecipe: ", c.recipe));
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealFiles, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The comparison sees a single wrong pixel of a read at each bitmap depth: one byte of a
// 24-bit pixel, one 8-bit index (through the colour table), one 1-bit pixel, a 4-bit grey
// level one step off.
TEST(RealFileChecks, TheComparisonSeesOneWrongPixel) {
    struct Mutation {
        const char* recipe;
        uint16_t depth;
        uint32_t x, y;
        int maxDifference; // of the changed pixel
    };
    const Mutation mutations[] = {
        {"convert photo.png -compress none out.tif", 24, 5, 7, 1},
        {"convert photo.png -type palette -compress lzw out.tif", 8, 95, 0, -1},
        {"convert page.png -type bilevel -compress group4 out.tif", 1, 0, 59, 255},
        {"convert grad.png -depth 4 -compress none out.tif", 8, 40, 20, 16},
    };
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.recipe);
        tbtest::TempDir dir;
        ASSERT_TRUE(MakeSources(m.recipe, dir.path()));
        ASSERT_TRUE(RunIn(m.recipe, dir.path()));
        const std::string path = dir.File("out.tif");
        const tbtest::RgbaReference ref = tbtest::ReadRgbaReference(path);
        ASSERT_TRUE(ref.ok) << ref.error;
        tbtest::FileBlock block(path);
        InfoRecord info{};
        ASSERT_EQ(GetBitmapInfo(block, &info), 0);
        ASSERT_EQ(info.Depth, m.depth);
        tbtest::TestBitmap bitmap(info.Width, info.Height, info.Depth);
        ProgressRecord progress{nullptr, 0};
        ASSERT_EQ(ReadBitmap(block, &bitmap.desc, &progress), 0);
        const tbtest::RgbaComparison same = tbtest::CompareWithReference(ref, bitmap);
        ASSERT_TRUE(same.sameSize);
        ASSERT_EQ(same.differing, 0u) << same.first;

        int expectedDifference = m.maxDifference;
        if (m.depth == 24) {
            bitmap.Pixel(m.x, m.y)[1] ^= 1;
        } else if (m.depth == 1) {
            bitmap.Row(m.y)[m.x / 8] ^= uint8_t(0x80 >> (m.x % 8));
        } else if (m.maxDifference < 0) {
            // Another index: the pixel takes that entry's colour.
            uint8_t& index = *bitmap.Pixel(m.x, m.y);
            const RgbQuad was = bitmap.palette[index];
            index = uint8_t(index ^ 1);
            const RgbQuad now = bitmap.palette[index];
            expectedDifference =
                std::max({std::abs(was.rgbRed - now.rgbRed), std::abs(was.rgbGreen - now.rgbGreen),
                          std::abs(was.rgbBlue - now.rgbBlue)});
            ASSERT_GT(expectedDifference, 0)
                << "entries " << int(index ^ 1) << " and " << int(index) << " are one colour";
        } else {
            *bitmap.Pixel(m.x, m.y) ^= 0x10; // one level of 16
        }
        const tbtest::RgbaComparison one = tbtest::CompareWithReference(ref, bitmap);
        EXPECT_EQ(one.differing, 1u);
        EXPECT_EQ(one.firstX, m.x);
        EXPECT_EQ(one.firstY, m.y);
        EXPECT_EQ(one.maxDifference, expectedDifference);
    }
}

// The public samples: the filter's reads of them against libtiff's.
struct SampleCase {
    const char* file;
    Verdict expected;
};

std::ostream& operator<<(std::ostream& out, const SampleCase& c) {
    return out << c.file;
}

const SampleCase SAMPLES[] = {
    {"palette-1c-1b.tiff", Verdict::Equal},
    {"palette-1c-4b.tiff", Verdict::Equal},
    {"miniswhite-1c-1b.tiff", Verdict::Equal},
    {"testfax4.tiff", Verdict::Equal},
    // 1-D without fill bits: rows without EOLs, and a row of more runs than libtiff takes
    {"testfax3_bug54_1dnoEOL.tif", Verdict::LibtiffCannotRead},
    {"testfax3_bug_513.tiff", Verdict::LibtiffCannotRead},
    {"quad-lzw-compat.tiff", Verdict::Refused},                    // the old LZW bit order
    {"ojpeg_chewey_subsamp21_multi_strip.tiff", Verdict::Refused}, // old-style JPEG
    {"logluv-3c-16b.tiff", Verdict::Refused},
};

class RealSamples : public testing::TestWithParam<SampleCase> {};

TEST_P(RealSamples, ReadsAsLibtiffOrIsRefused) {
    TB_NEEDS_SAMPLES();
    const SampleCase& c = GetParam();
    ExpectVerdict(tbtest::CheckAgainstLibtiff(tbtest::Concat(TB_TESTDATA_DIR, "/", c.file)),
                  c.expected, c.file);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealSamples, testing::ValuesIn(SAMPLES),
                         [](const testing::TestParamInfo<SampleCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
