// Reading files through ReadBitmap in tests and checking the placed pixels.
#include "tests/oracle/read_check.h"

#include <sstream>

namespace tbtest {

// Reads a file through ReadBitmap and checks the bitmap against libtiff's decode. CheckPlacement
// needs ExpectedFor's image and a copy of the pixel buffer taken before ReadInto ran, since bytes
// outside the placed image are compared with that copy.
int32_t ReadInto(const std::string& path, TestBitmap& bitmap, ProgressRecord* record) {
    FileBlock block(path);
    ProgressRecord none{nullptr, 0};
    return ReadBitmap(block, &bitmap.desc, record != nullptr ? record : &none);
}

ExpectedBitmap ExpectedFor(const std::string& path) {
    return ExpectedPixels(ReadWithLibtiff(path));
}

std::string CheckPlacement(const ExpectedBitmap& expected, const TestBitmap& bitmap,
                           const std::vector<uint8_t>& before) {
    const ImageDescriptor& d = bitmap.desc;
    const uint32_t height = uint32_t(bitmap.header.biHeight);
    const uint32_t width = uint32_t(bitmap.header.biWidth);
    const uint16_t bits = bitmap.header.biBitCount;
    const uint32_t bytesPerPixel = bits / 8;
    auto placed = [&](uint32_t x, uint32_t y) {
        // The area's edges are inclusive, and the Start tests come first so that the unsigned
        // subtractions cannot wrap. With StartX 10, EndX 19 and an image 4 wide, only x 10 to 13
        // are placed.
        return x >= d.StartX && x <= d.EndX && y >= d.StartY && y <= d.EndY &&
               x - d.StartX < expected.width && y - d.StartY < expected.height;
    };
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* got = bitmap.Row(y);
        // The row's offset within pixels finds the same row in the copy, whatever order rows are
        // stored in.
        const uint8_t* was = before.data() + (got - bitmap.pixels.data());
        std::ostringstream where;
        if (bits == 1) {
            // Runs over the row's padding bits too, which must keep their old values.
            for (uint32_t bit = 0; bit < bitmap.rowBytes * 8; ++bit) {
                const bool actual = (got[bit / 8] >> (7 - bit % 8)) & 1;
                bool wanted = (was[bit / 8] >> (7 - bit % 8)) & 1;
                if (bit < width && placed(bit, y)) {
                    const uint32_t ex = bit - d.StartX, ey = y - d.StartY;
                    wanted = (expected.Row(ey)[ex / 8] >> (7 - ex % 8)) & 1;
                }
                if (actual != wanted) {
                    where << "bit of pixel " << bit << " in row " << y << " is " << actual;
                    return where.str();
                }
            }
            continue;
        }
        for (uint32_t i = 0; i < bitmap.rowBytes; ++i) {
            const uint32_t x = i / bytesPerPixel;
            uint8_t wanted = was[i];
            // For 24 bits and StartX 1, byte 7 is pixel 2, channel 1, so it is compared with
            // expected byte (2 - 1) * 3 + 1 = 4.
            if (x < width && placed(x, y))
                wanted =
                    expected.Row(y - d.StartY)[(x - d.StartX) * bytesPerPixel + i % bytesPerPixel];
            if (got[i] != wanted) {
                where << "byte " << i << " (pixel " << x << ") of row " << y << " is "
                      << int(got[i]) << ", expected " << int(wanted);
                return where.str();
            }
        }
    }
    return "";
}

} // namespace tbtest
