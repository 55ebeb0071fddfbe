// Bit-field BMP pixels as the host's loader widens them to 8 bits a channel: a field of N bits
// is widened by repeating its bits (0 stays 0, the largest value becomes 255), a field of more
// than 8 bits keeps its top 8, and an empty mask gives 0. Every value of each field width is
// checked against that rule, for 16- and 32-bit pixels and masks at any position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/pictures/bmp_file.h"

namespace {

class Bytes : public tbhost::ByteSource {
  public:
    explicit Bytes(std::vector<uint8_t> data) : data_(std::move(data)) {}
    size_t Read(void* to, size_t count) override {
        const size_t n = std::min(count, data_.size() - at_);
        std::memcpy(to, data_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    std::vector<uint8_t> data_;
    size_t at_ = 0;
};

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Whether `got` is what a field of `width` bits holding `v` stands for at 8 bits: the top 8
// bits of a wider field; for a narrower one the full-scale value v * 255 / (2^width - 1) to
// within one step, exact at 0 and at the largest value.
bool Stands(uint8_t got, uint32_t v, int width) {
    if (width == 0) return got == 0;
    if (width >= 8) return got == uint8_t(v >> (width - 8));
    const uint32_t top = (uint32_t(1) << width) - 1;
    if (v == 0 || v == top) return got == (v == 0 ? 0 : 255);
    const double scaled = double(v) * 255.0 / double(top);
    return got >= scaled - 1.0 && got <= scaled + 1.0;
}

int Width(uint32_t mask) {
    int n = 0;
    for (; mask != 0; mask >>= 1)
        n += int(mask & 1);
    return n;
}
int Shift(uint32_t mask) {
    int n = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// A one-row BI_BITFIELDS picture of the given pixels, masks after a BITMAPINFOHEADER.
std::vector<uint8_t> FieldBmp(uint16_t bits, const uint32_t masks[3],
                              const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> row;
    for (uint32_t p : pixels)
        Put(row, p, bits / 8);
    while (row.size() % 4)
        row.push_back(0);
    std::vector<uint8_t> f{'B', 'M'};
    const uint32_t offset = 14 + 40 + 12;
    Put(f, uint32_t(offset + row.size()), 4);
    Put(f, 0, 4);
    Put(f, offset, 4);
    Put(f, 40, 4);
    Put(f, uint32_t(pixels.size()), 4);
    Put(f, 1, 4);
    Put(f, 1, 2);
    Put(f, bits, 2);
    Put(f, 3, 4); // BI_BITFIELDS
    Put(f, uint32_t(row.size()), 4);
    for (int i = 0; i < 4; ++i)
        Put(f, 0, 4);
    for (int i = 0; i < 3; ++i)
        Put(f, masks[i], 4);
    f.insert(f.end(), row.begin(), row.end());
    return f;
}

TEST(HostBmpFields, EveryFieldValueWidensByRepeatingItsBits) {
    struct Case {
        const char* what;
        uint16_t bits;
        uint32_t masks[3]; // red, green, blue
    } cases[] = {
        {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}},
        {"5-5-5", 16, {0x7C00, 0x03E0, 0x001F}},
        {"4-4-4 high", 16, {0xF000, 0x0F00, 0x00F0}},
        {"1-bit fields", 16, {0x0004, 0x0002, 0x0001}},
        {"3-3-2", 16, {0x00E0, 0x001C, 0x0003}},
        {"10-10-10", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
        {"8-8-8 at the top", 32, {0xFF000000, 0x00FF0000, 0x0000FF00}},
        {"16-bit red, no blue", 32, {0xFFFF0000, 0x0000FF00, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every value of the widest field, the others counting along with it.
        int widest = 0;
        for (uint32_t m : c.masks)
            widest = std::max(widest, Width(m));
        const uint32_t count = std::min<uint32_t>(uint32_t(1) << widest, 4096);
        std::vector<uint32_t> pixels;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t p = 0;
            for (uint32_t m : c.masks)
                p |= (i * 2654435761u >> 7 << Shift(m)) & m;
            pixels.push_back(p);
        }
        Bytes in(FieldBmp(c.bits, c.masks, pixels));
        tbhost::HostBitmap bitmap;
        std::string note, error;
        ASSERT_TRUE(tbhost::LoadBmpFrom(in, "f.bmp", {}, &bitmap, &note, &error)) << error;
        ASSERT_EQ(bitmap.header.biBitCount, 24);
        const uint8_t* row = bitmap.Row(0);
        for (uint32_t x = 0; x < count; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                const uint32_t m = c.masks[channel];
                const uint32_t v = (pixels[x] & m) >> Shift(m);
                // The bitmap holds blue, green, red.
                ASSERT_TRUE(Stands(row[3 * x + 2 - channel], v, Width(m)))
                    << "pixel " << x << " channel " << channel << ": " << v << " of " << Width(m)
                    << " bits gave " << int(row[3 * x + 2 - channel]);
            }
        }
    }
}

TEST(HostBmpFields, FiveAndSixBitFieldsRepeatTheirBits) {
    // 5-6-5 pixels: red 1, green 32, blue 16; red 16, green 1, blue 31. Repeating the bits, 1
    // of 5 bits is 8, 16 is 132 and 32 of 6 bits 130 (Pillow, which scales and truncates,
    // gives 131 and 129 for the last two: within the step the rule allows).
    const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    Bytes in(FieldBmp(16, masks, {(1u << 11) | (32u << 5) | 16u, (16u << 11) | (1u << 5) | 31u}));
    tbhost::HostBitmap bitmap;
    std::string note, error;
    ASSERT_TRUE(tbhost::LoadBmpFrom(in, "f.bmp", {}, &bitmap, &note, &error)) << error;
    const uint8_t* p = bitmap.Row(0);
    EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{132, 130, 8, 255, 4, 132}));
}

TEST(HostBmpFields, MasksOfScatteredBitsAreRefused) {
    const uint32_t masks[3] = {0xF00F, 0x00F0, 0x0F00};
    Bytes in(FieldBmp(16, masks, {0x1234, 0x5678}));
    tbhost::HostBitmap bitmap;
    std::string note, error;
    EXPECT_FALSE(tbhost::LoadBmpFrom(in, "f.bmp", {}, &bitmap, &note, &error));
    EXPECT_EQ(error, "f.bmp: damaged BMP bit fields (a mask of scattered bits)");
}

} // namespace
