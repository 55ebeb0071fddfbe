// Descriptor validation: a table of descriptors, each with the code it must give, the area it
// must leave behind, and no other change to the descriptor or its header.
#include <gtest/gtest.h>

#include <cstring>

#include "tiff/validate.h"

namespace {

uint8_t pixelStandIn[4]; // validation never touches the pixels

// The last three members have defaults, so most rows leave them out. They are positional: a row
// that sets nullHeader must also spell out compression and nullBuffer, as in "0, false, true".
struct Descriptor {
    int32_t width, height;
    uint16_t bits;
    uint16_t rowBytes;
    uint16_t startX, startY, endX, endY;
    uint32_t compression = 0;
    bool nullBuffer = false, nullHeader = false;
};

// The area afterwards is given for refused descriptors too, because it shows how far validation
// got. Reversed ends are exchanged before the edge, compression and depth checks, but not when the
// pixels or the header are missing.
struct Case {
    const char* name;
    Descriptor d;
    int16_t code;
    uint16_t startX, startY, endX, endY; // the area afterwards
};

// Each row is turned into a header and a descriptor, validated in place, and then compared byte
// for byte with a copy in which only the four area fields may differ.
TEST(ValidateDescriptor, AnswersEachDescriptorWithItsCode) {
    // Limits come in pairs, one row on each side. A 1-bit EndX of 32383 makes 32384 columns, or
    // 4048 bytes, the same length as 8-bit columns 0 to 4047. The 24-bit pair starts at column
    // 4000, so its refused area is just 49 columns wide: the limit applies to EndX, not to the
    // width of the area. In the row with 65544 columns, a row takes 8193 bytes and RowBytes is
    // 8200, so its length is no reason for the refusal.
    const Case cases[] = {
        {"1-bit whole bitmap", {64, 8, 1, 8, 0, 0, 63, 7}, 0, 0, 0, 63, 7},
        {"8-bit whole bitmap", {10, 10, 8, 12, 0, 0, 9, 9}, 0, 0, 0, 9, 9},
        {"24-bit inner area", {10, 10, 24, 32, 2, 3, 4, 5}, 0, 2, 3, 4, 5},
        {"corners swapped", {20, 20, 8, 20, 10, 7, 2, 3}, 0, 2, 3, 10, 7},
        {"only the rows swapped", {20, 20, 8, 20, 1, 9, 5, 0}, 0, 1, 0, 5, 9},
        {"swapped, then refused",
         {20, 20, 8, 20, 10, 7, 2, 3, 1},
         ERR_COMPRESSED_BITMAP,
         2,
         3,
         10,
         7},
        {"no pixels: nothing swapped",
         {20, 20, 8, 20, 10, 7, 2, 3, 0, true},
         ERR_BAD_DESCRIPTOR,
         10,
         7,
         2,
         3},
        {"no header: nothing swapped",
         {20, 20, 8, 20, 10, 7, 2, 3, 0, false, true},
         ERR_BAD_DESCRIPTOR,
         10,
         7,
         2,
         3},
        // The area against the bitmap's edges.
        {"last column", {100, 5, 8, 100, 0, 0, 99, 4}, 0, 0, 0, 99, 4},
        {"one column beyond", {100, 5, 8, 100, 0, 0, 100, 4}, ERR_BAD_DESCRIPTOR, 0, 0, 100, 4},
        {"last row", {5, 100, 8, 8, 0, 0, 4, 99}, 0, 0, 0, 4, 99},
        {"one row beyond", {5, 100, 8, 8, 0, 0, 4, 100}, ERR_BAD_DESCRIPTOR, 0, 0, 4, 100},
        {"swapped ends beyond", {5, 5, 8, 8, 9, 0, 1, 4}, ERR_BAD_DESCRIPTOR, 1, 0, 9, 4},
        // The widest and tallest areas.
        {"8-bit EndX 4047", {5000, 2, 8, 5000, 0, 0, 4047, 1}, 0, 0, 0, 4047, 1},
        {"8-bit EndX 4048", {5000, 2, 8, 5000, 0, 0, 4048, 1}, ERR_BAD_DESCRIPTOR, 0, 0, 4048, 1},
        {"24-bit EndX 4047", {5000, 2, 24, 15000, 4000, 0, 4047, 1}, 0, 4000, 0, 4047, 1},
        {"24-bit EndX 4048",
         {5000, 2, 24, 15000, 4000, 0, 4048, 1},
         ERR_BAD_DESCRIPTOR,
         4000,
         0,
         4048,
         1},
        {"1-bit EndX 32383", {33000, 2, 1, 4128, 0, 0, 32383, 1}, 0, 0, 0, 32383, 1},
        {"1-bit EndX 32384",
         {33000, 2, 1, 4128, 0, 0, 32384, 1},
         ERR_BAD_DESCRIPTOR,
         0,
         0,
         32384,
         1},
        {"EndY 32767", {8, 40000, 1, 1, 0, 0, 7, 32767}, 0, 0, 0, 7, 32767},
        {"EndY 32768", {8, 40000, 1, 1, 0, 0, 7, 32768}, ERR_BAD_DESCRIPTOR, 0, 0, 7, 32768},
        {"65535 rows", {8, 65535, 1, 1, 0, 0, 7, 100}, 0, 0, 0, 7, 100},
        // Row length against RowBytes: a 1-bit row's partly used last byte counts, as its
        // pixels are read and written.
        {"24-bit RowBytes 300", {100, 2, 24, 300, 0, 0, 99, 1}, 0, 0, 0, 99, 1},
        {"24-bit RowBytes 299", {100, 2, 24, 299, 0, 0, 99, 1}, ERR_BAD_DESCRIPTOR, 0, 0, 99, 1},
        {"1-bit 8 pixels in 1 byte", {8, 2, 1, 1, 0, 0, 7, 1}, 0, 0, 0, 7, 1},
        {"1-bit 9 pixels in 1 byte", {9, 2, 1, 1, 0, 0, 7, 1}, ERR_BAD_DESCRIPTOR, 0, 0, 7, 1},
        {"1-bit 15 pixels in 2 bytes", {15, 2, 1, 2, 0, 0, 14, 1}, 0, 0, 0, 14, 1},
        {"1-bit 15 pixels in 1 byte", {15, 2, 1, 1, 0, 0, 14, 1}, ERR_BAD_DESCRIPTOR, 0, 0, 14, 1},
        {"1-bit 16 pixels in 1 byte", {16, 2, 1, 1, 0, 0, 15, 1}, ERR_BAD_DESCRIPTOR, 0, 0, 15, 1},
        {"RowBytes 0", {4, 2, 8, 0, 0, 0, 3, 1}, ERR_BAD_DESCRIPTOR, 0, 0, 3, 1},
        // A 24-bit row of 90000 bytes, whose low 16 bits (24464) would fit the RowBytes given.
        {"row longer than 65535 bytes",
         {30000, 2, 24, 24464, 0, 0, 100, 1},
         ERR_BAD_DESCRIPTOR,
         0,
         0,
         100,
         1},
        // Bitmaps the row arithmetic cannot address.
        {"top-down", {8, -8, 8, 8, 0, 0, 7, 7}, ERR_BAD_DESCRIPTOR, 0, 0, 7, 7},
        {"no rows", {8, 0, 8, 8, 0, 0, 7, 0}, ERR_BAD_DESCRIPTOR, 0, 0, 7, 0},
        {"65536 + 8 rows", {8, 65544, 8, 8, 0, 0, 7, 7}, ERR_BAD_DESCRIPTOR, 0, 0, 7, 7},
        {"65536 + 8 columns", {65544, 8, 1, 8200, 0, 0, 7, 7}, ERR_BAD_DESCRIPTOR, 0, 0, 7, 7},
        {"negative width", {-8, 8, 8, 8, 0, 0, 7, 7}, ERR_BAD_DESCRIPTOR, 0, 0, 7, 7},
        // Compression and depth, in that order, after the area.
        {"8-bit compressed", {8, 8, 8, 8, 0, 0, 7, 7, 1}, ERR_COMPRESSED_BITMAP, 0, 0, 7, 7},
        {"24-bit bit fields", {8, 8, 24, 24, 0, 0, 7, 7, 3}, ERR_COMPRESSED_BITMAP, 0, 0, 7, 7},
        {"4-bit compressed", {8, 8, 4, 4, 0, 0, 7, 7, 2}, ERR_COMPRESSED_BITMAP, 0, 0, 7, 7},
        {"4-bit", {8, 8, 4, 4, 0, 0, 7, 7}, ERR_BAD_DEPTH, 0, 0, 7, 7},
        {"16-bit", {8, 8, 16, 16, 0, 0, 7, 7}, ERR_BAD_DEPTH, 0, 0, 7, 7},
        {"32-bit", {8, 8, 32, 32, 0, 0, 7, 7}, ERR_BAD_DEPTH, 0, 0, 7, 7},
        {"0-bit", {8, 8, 0, 8, 0, 0, 7, 7}, ERR_BAD_DEPTH, 0, 0, 7, 7},
        {"outside and compressed", {8, 8, 8, 8, 0, 0, 8, 7, 1}, ERR_BAD_DESCRIPTOR, 0, 0, 8, 7},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure below, since all rows share the same expectations.
        SCOPED_TRACE(c.name);
        BitmapInfoHeader header{};
        header.biSize = sizeof header;
        header.biWidth = c.d.width;
        header.biHeight = c.d.height;
        header.biPlanes = 1;
        header.biBitCount = c.d.bits;
        header.biCompression = c.d.compression;
        // Nonzero here, as are Colors and TypeFlags below, so that a validator that cleared one of
        // them would be caught by the byte comparisons.
        header.biClrUsed = 3;
        ImageDescriptor d{};
        d.Buffer = c.d.nullBuffer ? nullptr : pixelStandIn;
        d.StartX = c.d.startX;
        d.StartY = c.d.startY;
        d.EndX = c.d.endX;
        d.EndY = c.d.endY;
        d.RowBytes = c.d.rowBytes;
        // No row has a palette, and the 8-bit rows that expect 0 therefore also require that
        // validation does not insist on one.
        d.Palette = nullptr;
        d.Colors = 17;
        d.TypeFlags = 0x7FFE;
        d.Header = c.d.nullHeader ? nullptr : &header;
        // Both copies must be taken before the call, which works on d itself and can reach the
        // header through it.
        const BitmapInfoHeader headerBefore = header;
        // Copied only once d is fully set, so the pointers, RowBytes, Colors and TypeFlags are
        // expected back exactly as they went in.
        ImageDescriptor expected = d;
        expected.StartX = c.startX;
        expected.StartY = c.startY;
        expected.EndX = c.endX;
        expected.EndY = c.endY;

        EXPECT_EQ(tb::ValidateDescriptor(d), c.code);
        // Comparing the whole record catches a change to any field, and the message prints the
        // area, the only part validation may alter.
        EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0)
            << d.StartX << "," << d.StartY << " - " << d.EndX << "," << d.EndY;
        // The header is held to its old bytes whether the descriptor was accepted or refused.
        EXPECT_EQ(std::memcmp(&header, &headerBefore, sizeof header), 0);
    }
}

} // namespace
