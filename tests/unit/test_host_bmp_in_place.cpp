// A BMP file made in place (the read fills the mapped output file's rows) against the same
// read into a bitmap in memory saved the usual way: the two files are equal byte for byte at
// every depth, with row padding, with a colour table shorter than the room the mapping left
// for it, and for an area of a canvas.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/pictures/bmp_file.h"
#include "host/os/system.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"

namespace {

constexpr uint16_t NONE = 1, LZW = 5, PACKBITS = 32773;
constexpr uint16_t BLACK_IS_ZERO = 1, RGB = 2, PALETTE = 3;

struct Case {
    const char* name;
    uint32_t width, height;
    uint16_t bits, samples, photometric, compression;
    uint32_t canvasWidth, canvasHeight; // 0: a bitmap of the image's size
    uint16_t area[4];                   // x0, y0, x1, y1 when there is a canvas
};

const Case CASES[] = {
    {"bilevel, padded rows", 37, 9, 1, 1, BLACK_IS_ZERO, NONE, 0, 0, {}},
    {"grey 8-bit, padded rows", 37, 7, 8, 1, BLACK_IS_ZERO, NONE, 0, 0, {}},
    {"grey 4-bit", 13, 6, 4, 1, BLACK_IS_ZERO, NONE, 0, 0, {}},
    {"palette 4-bit: 16 colours", 13, 6, 4, 1, PALETTE, NONE, 0, 0, {}},
    {"palette 8-bit LZW", 101, 5, 8, 1, PALETTE, LZW, 0, 0, {}},
    {"RGB PackBits, padded rows", 21, 8, 8, 3, RGB, PACKBITS, 0, 0, {}},
    {"RGB into an area of a canvas", 19, 11, 8, 3, RGB, NONE, 50, 30, {5, 3, 30, 20}},
    {"bilevel into an area at an odd column",
     29,
     9,
     1,
     1,
     BLACK_IS_ZERO,
     NONE,
     61,
     17,
     {3, 2, 40, 16}},
    {"palette 4-bit into an area", 13, 6, 4, 1, PALETTE, NONE, 40, 20, {7, 1, 25, 12}},
};

tbtest::TiffRecipe RecipeOf(const Case& c) {
    tbtest::TiffRecipe recipe =
        tbtest::MakeRecipe(c.width, c.height, c.bits, c.samples, c.photometric, c.compression);
    if (c.photometric == PALETTE) recipe.colorMap = tbtest::MakeColorMap(c.bits, 7);
    recipe.rowsPerStrip = 3;
    return recipe;
}

// One read of `tiff` into `bitmap` (made by the caller at the case's size); the colour count
// the read set goes into the bitmap as the read command does.
int32_t ReadInto(const std::string& tiff, const Case& c, tbhost::HostBitmap* bitmap) {
    uint16_t area[4] = {0, 0, uint16_t(bitmap->header.biWidth - 1),
                        uint16_t(bitmap->header.biHeight - 1)};
    if (c.canvasWidth != 0) std::copy(c.area, c.area + 4, area);
    ImageDescriptor d = bitmap->Descriptor(area[0], area[1], area[2], area[3]);
    tbtest::FileBlock block(tiff);
    ProgressRecord record{nullptr, 0};
    const int32_t result = ReadBitmap(block, &d, &record);
    bitmap->colors = d.Colors;
    bitmap->header.biClrUsed = uint32_t(d.Colors);
    return result;
}

TEST(BmpInPlace, EqualsTheFileSavedFromABitmapInMemory) {
    tbtest::TempDir dir;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string tiff = dir.File("in.tif");
        tbtest::WriteTiff(
            tiff, RecipeOf(c),
            tbtest::MakeRows(tbtest::Pattern::Noise, c.width, c.height, c.bits, c.samples, 11));
        InfoRecord info{};
        {
            tbtest::FileBlock block(tiff);
            ASSERT_EQ(GetBitmapInfo(block, &info), 0);
        }
        const int32_t width = int32_t(c.canvasWidth ? c.canvasWidth : c.width);
        const int32_t height = int32_t(c.canvasHeight ? c.canvasHeight : c.height);

        tbhost::HostBitmap memory;
        memory.Allocate(width, height, info.Depth);
        ASSERT_EQ(ReadInto(tiff, c, &memory), 0);
        std::string error;
        const std::string saved = dir.File("saved.bmp");
        ASSERT_TRUE(tbhost::SaveBmp(saved, "saved.bmp", memory, &error)) << error;

        const std::string placed = dir.File("placed.bmp");
        tbtest::WriteFile(placed, {});
        std::vector<uint8_t> placedBytes;
        {
            tbhost::BmpInPlace inPlace;
            tbhost::HostBitmap mapped;
            std::string reason;
            ASSERT_EQ(inPlace.Begin(placed, width, height, info.Depth, &mapped, &reason),
                      tbhost::MappedFile::Outcome::Mapped)
                << reason;
            ASSERT_EQ(mapped.rowBytes, memory.rowBytes);
            ASSERT_EQ(mapped.pixels.size(), memory.pixels.size());
            ASSERT_EQ(ReadInto(tiff, c, &mapped), 0);
            ASSERT_TRUE(inPlace.Finish("placed.bmp", mapped, &error)) << error;
        }
        placedBytes = tbtest::ReadFile(placed);
        const std::vector<uint8_t> savedBytes = tbtest::ReadFile(saved);
        ASSERT_EQ(placedBytes.size(), savedBytes.size());
        EXPECT_TRUE(placedBytes == savedBytes);
        // The file says where its rows are and how long it is, as it is.
        ASSERT_GE(placedBytes.size(), 54u);
        const auto u32 = [&](size_t at) {
            return uint32_t(placedBytes[at]) | uint32_t(placedBytes[at + 1]) << 8 |
                   uint32_t(placedBytes[at + 2]) << 16 | uint32_t(placedBytes[at + 3]) << 24;
        };
        EXPECT_EQ(u32(2), placedBytes.size());
        EXPECT_EQ(u32(10), tbhost::BmpPixelOffset(tbhost::BmpTableEntries(memory)));
        EXPECT_EQ(u32(10) + memory.pixels.size(), placedBytes.size());
    }
}

// The pixel table is as long as the colours in use: a 4-bit palette picture has 16 entries, so
// its rows were moved from where the mapping had room for 256.
TEST(BmpInPlace, RowsFollowAColourTableShorterThanTheRoomLeft) {
    tbtest::TempDir dir;
    const Case& c = CASES[3];
    const std::string tiff = dir.File("in.tif");
    tbtest::WriteTiff(
        tiff, RecipeOf(c),
        tbtest::MakeRows(tbtest::Pattern::Noise, c.width, c.height, c.bits, c.samples, 5));
    const std::string placed = dir.File("placed.bmp");
    tbtest::WriteFile(placed, {});
    tbhost::BmpInPlace inPlace;
    tbhost::HostBitmap mapped;
    std::string reason, error;
    ASSERT_EQ(inPlace.Begin(placed, int32_t(c.width), int32_t(c.height), 8, &mapped, &reason),
              tbhost::MappedFile::Outcome::Mapped);
    ASSERT_EQ(ReadInto(tiff, c, &mapped), 0);
    ASSERT_EQ(mapped.colors, 16);
    const std::vector<uint8_t> rows(mapped.pixels.begin(), mapped.pixels.end());
    ASSERT_TRUE(inPlace.Finish("placed.bmp", mapped, &error)) << error;
    const std::vector<uint8_t> file = tbtest::ReadFile(placed);
    const size_t offset = tbhost::BmpPixelOffset(16);
    ASSERT_EQ(file.size(), offset + rows.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), file.begin() + long(offset)));
}

} // namespace
