// Loading Windows BMP files into the host's bottom-up bitmap.
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/bmp_file.h"

namespace tbhost {
namespace {

// Larger pictures are refused before anything is allocated for them.
constexpr uint64_t MAX_PIXEL_BYTES = uint64_t(1) << 30;

uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool Fail(std::string* error, const std::string& path, const std::string& why) {
    if (error != nullptr) *error = path + ": " + why;
    return false;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

bool LoadBmp(const std::string& path, HostBitmap* bitmap, std::string* error) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return Fail(error, path, "cannot be opened");
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > MAX_PIXEL_BYTES + (1u << 20))
            return Fail(error, path, "too large for a BMP file this host takes");
    }
    if (std::ferror(file.get())) return Fail(error, path, "cannot be read");

    // BITMAPFILEHEADER (14 bytes), then at least a BITMAPINFOHEADER (40 bytes).
    if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M')
        return Fail(error, path, "not a BMP file");
    const uint8_t* info = bytes.data() + 14;
    const uint32_t pixelOffset = Get32(bytes.data() + 10);
    const uint32_t infoSize = Get32(info);
    if (infoSize < 40 || infoSize > bytes.size() - 14)
        return Fail(error, path, "BMP header of an unknown kind (only BITMAPINFOHEADER and later)");
    const int32_t width = int32_t(Get32(info + 4));
    const int32_t height = int32_t(Get32(info + 8));
    const uint16_t planes = Get16(info + 12);
    const uint16_t bits = Get16(info + 14);
    const uint32_t compression = Get32(info + 16);
    const uint32_t clrUsed = Get32(info + 32);
    if (bits != 1 && bits != 8 && bits != 24)
        return Fail(error, path,
                    std::to_string(bits) + "-bit BMP files are not supported (1, 8 or 24 bits)");
    if (compression != 0) return Fail(error, path, "compressed BMP files are not supported");
    if (planes != 1) return Fail(error, path, "BMP header with more than one plane");
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return Fail(error, path, "BMP file without pixels");
    const bool topDown = height < 0;
    const uint32_t rows = topDown ? uint32_t(-height) : uint32_t(height);
    const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    if (stride * rows > MAX_PIXEL_BYTES)
        return Fail(error, path, "picture too large for this host");

    // The colour table follows the info header; 24-bit files need none.
    uint32_t entries = 0;
    if (bits != 24) {
        const uint32_t most = 1u << bits;
        entries = clrUsed == 0 ? most : clrUsed;
        if (entries > most) return Fail(error, path, "colour table longer than the depth allows");
    }
    const uint64_t tableAt = 14 + uint64_t(infoSize);
    if (tableAt + 4 * uint64_t(entries) > bytes.size())
        return Fail(error, path, "truncated colour table");
    if (pixelOffset < tableAt + 4 * uint64_t(entries) && entries != 0)
        return Fail(error, path, "pixel rows overlap the colour table");
    if (uint64_t(pixelOffset) + stride * rows > bytes.size())
        return Fail(error, path, "truncated pixel rows");

    bitmap->Allocate(width, int32_t(rows), bits);
    bitmap->header.biClrUsed = entries;
    bitmap->header.biXPelsPerMeter = int32_t(Get32(info + 24));
    bitmap->header.biYPelsPerMeter = int32_t(Get32(info + 28));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* q = bytes.data() + tableAt + 4 * i;
        bitmap->palette[i] = RgbQuad{q[0], q[1], q[2], 0};
    }
    bitmap->colors = int(entries);
    // The rows of a file and of the bitmap have the same 4-byte alignment; a top-down file is
    // turned over, since the filter takes the bottom row first.
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* from = bytes.data() + pixelOffset + stride * r;
        const uint32_t to = topDown ? rows - 1 - r : r;
        std::memcpy(bitmap->pixels.data() + size_t(bitmap->rowBytes) * to, from, size_t(stride));
    }
    return true;
}

} // namespace tbhost
