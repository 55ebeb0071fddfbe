// The host's reading of the filter's description: refusals in the user's words, resolution
// in pixels per metre, and the area limits it states before any memory is taken, which must
// be the filter's own (what the description gives, what a descriptor's 16-bit fields hold).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/filter/description.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"

namespace {

FileDescription Described(uint16_t flags, const char* what, const char* why) {
    FileDescription d{};
    d.Size = sizeof d;
    d.Flags = flags;
    std::strncpy(d.What, what, sizeof d.What - 1);
    std::strncpy(d.Why, why, sizeof d.Why - 1);
    return d;
}

TEST(HostDescription, RefusalsAreWordedFromTheDescription) {
    struct Case {
        uint16_t flags;
        const char* what;
        const char* why;
        int result;
        const char* words;
    };
    const Case cases[] = {
        // No image was read: the reason alone says what the file is.
        {TB_DESCRIBED_TIFF, "a TIFF file", "damaged: the first directory lies outside the file",
         ERR_BAD_FILE, "damaged: the first directory lies outside the file"},
        {0, "a PNG file", "a PNG file, not a TIFF file", ERR_BAD_FILE,
         "a PNG file, not a TIFF file"},
        // An image: what it is, then what stops it.
        {TB_DESCRIBED_IMAGE, "a CIE L*a*b* image, 8-bit samples, 3 a pixel, uncompressed",
         "this photometric interpretation has no colour step in the reader", ERR_UNSUPPORTED_RGB,
         "a CIE L*a*b* image, 8-bit samples, 3 a pixel, uncompressed: this photometric "
         "interpretation has no colour step in the reader"},
        // An image the filter reads whose data failed.
        {TB_DESCRIBED_IMAGE | TB_DESCRIBED_READ,
         "a greyscale image, 8-bit samples, LZW compression", "", ERR_BAD_FILE,
         "the image data cannot be decoded: a greyscale image, 8-bit samples, LZW compression"},
        {TB_DESCRIBED_IMAGE | TB_DESCRIBED_READ, "an RGB image, 8-bit samples, 3 a pixel", "",
         ERR_UNSUPPORTED,
         "an RGB image, 8-bit samples, 3 a pixel: a kind of image this filter does "
         "not read"},
        // Nothing said: the result code's own meaning stands.
        {0, "", "", ERR_BAD_FILE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(tbhost::DescribedRefusal(Described(c.flags, c.what, c.why), c.result), c.words);
    }
}

TEST(HostDescription, ResolutionsBecomeWholePixelsPerMetre) {
    struct Case {
        uint32_t numerator, denominator;
        uint16_t unit;
        int32_t pels;
    };
    const Case cases[] = {
        {300, 1, 2, 11811}, {72009, 1000, 2, 2835}, {118, 1, 3, 11800},
        {300, 1, 1, 0},     {300, 1, 0, 0},         {300, 0, 2, 0},
        {0, 1, 2, 0},       {4000000000u, 1, 3, 0}, {1, 100, 3, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tbhost::PelsPerMeter(c.numerator, c.denominator, c.unit), c.pels)
            << c.numerator << "/" << c.denominator << " unit " << c.unit;
}

// The widest area the host states for a depth: a bitmap row of it, 4-byte aligned, fits the
// descriptor's 16-bit RowBytes and one more column does not; the filter's description of a
// file of that depth gives the same; and a read into a bitmap of exactly that width succeeds.
TEST(HostDescription, AreaLimitsAreTheFiltersOwn) {
    tbtest::TempDir dir;
    for (const uint16_t depth : {uint16_t(1), uint16_t(8), uint16_t(24)}) {
        SCOPED_TRACE(depth);
        const tbhost::AreaLimits limits = tbhost::DescriptorAreaLimits(depth);
        const auto rowBytes = [&](uint64_t columns) { return (columns * depth + 31) / 32 * 4; };
        EXPECT_LE(rowBytes(limits.columns), 65535u);
        EXPECT_TRUE(limits.columns == 65535u || rowBytes(limits.columns + 1) > 65535u);
        EXPECT_EQ(limits.rows, 65535u);
        EXPECT_EQ(tbhost::AreaLimitProblem(limits.columns, limits.rows, depth, limits), "");
        EXPECT_NE(tbhost::AreaLimitProblem(limits.columns + 1, 1, depth, limits), "");

        const uint16_t samples = depth == 24 ? 3 : 1;
        const uint16_t bits = depth == 1 ? 1 : 8;
        const std::string path = dir.File("wide" + std::to_string(depth) + ".tif");
        tbtest::TiffRecipe recipe =
            tbtest::MakeRecipe(limits.columns, 2, bits, samples, depth == 24 ? 2 : 1, 1);
        tbtest::WriteTiff(
            path, recipe,
            std::vector<uint8_t>(size_t(2) * ((limits.columns * samples * bits + 7) / 8), 0x5A));
        FileDescription d{};
        d.Size = sizeof d;
        tbtest::FileBlock block(path);
        ASSERT_EQ(TbDescribeFile(block, &d), 0);
        EXPECT_EQ(d.MaxColumns, limits.columns);
        EXPECT_EQ(d.MaxRows, limits.rows);
        EXPECT_EQ(tbhost::ReadAreaLimits(&d, depth).columns, limits.columns);
        tbtest::TestBitmap bitmap(int32_t(limits.columns), 2, depth);
        ProgressRecord record{nullptr, 0};
        EXPECT_EQ(ReadBitmap(block, &bitmap.desc, &record), 0);
    }
}

} // namespace
