// Saving the host's bottom-up bitmap as a Windows BMP file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/bmp_file.h"

namespace tbhost {
namespace {

// BMP fields are little-endian. Shifting instead of copying memory gives that order on any host:
// 0x1234 goes out as 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

bool ReplaceFile(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}

bool SaveBmp(const std::string& path, const HostBitmap& bitmap, std::string* error) {
    const uint16_t bits = bitmap.header.biBitCount;
    const uint32_t colors =
        bits == 24 ? 0 : uint32_t(bitmap.colors > 0 ? bitmap.colors : 1 << bits);
    const uint32_t tableBytes = std::min<uint32_t>(colors, 256) * 4;
    const uint32_t pixelOffset = 14 + 40 + tableBytes;
    const uint64_t fileSize = uint64_t(pixelOffset) + bitmap.pixels.size();
    if (fileSize > UINT32_MAX) {
        *error = path + ": too large for a BMP file";
        return false;
    }
    std::vector<uint8_t> head;
    head.reserve(pixelOffset);
    head.push_back('B');
    head.push_back('M');
    Put32(head, uint32_t(fileSize));
    Put32(head, 0);
    Put32(head, pixelOffset);
    Put32(head, 40);
    Put32(head, uint32_t(bitmap.header.biWidth));
    Put32(head, uint32_t(bitmap.header.biHeight));
    Put16(head, 1);
    Put16(head, bits);
    Put32(head, 0); // BI_RGB
    Put32(head, uint32_t(bitmap.pixels.size()));
    Put32(head, 2835); // 72 dpi
    Put32(head, 2835);
    Put32(head, tableBytes / 4);
    Put32(head, 0);
    for (uint32_t i = 0; i < tableBytes / 4; ++i) {
        const RgbQuad& q = bitmap.palette[i];
        head.insert(head.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    }

    // Written beside the target and renamed, so a failure never leaves a partial file.
    const std::string temporary = path + ".partial";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        *error = path + ": cannot be created";
        return false;
    }
    bool ok =
        std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
        std::fwrite(bitmap.pixels.data(), 1, bitmap.pixels.size(), file) == bitmap.pixels.size();
    ok = std::fclose(file) == 0 && ok;
    if (ok && ReplaceFile(temporary, path)) return true;
    std::remove(temporary.c_str());
    *error = path + ": cannot be written";
    return false;
}

} // namespace tbhost
