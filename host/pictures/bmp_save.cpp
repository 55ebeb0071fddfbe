// Saving the host's bottom-up bitmap as a Windows BMP file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cerrno>

#include "host/pictures/bmp_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"

namespace tbhost {
namespace {

// Rows are written in pieces of about this size, with a cancel check between them.
constexpr size_t SAVE_PIECE = size_t(1) << 20;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

bool SaveBmp(const std::string& path, const std::string& name, const HostBitmap& bitmap,
             std::string* error) {
    const uint16_t bits = bitmap.header.biBitCount;
    const uint32_t colors =
        bits == 24 ? 0 : uint32_t(bitmap.colors > 0 ? bitmap.colors : 1 << bits);
    const uint32_t tableBytes = std::min<uint32_t>(colors, 256) * 4;
    const uint32_t pixelOffset = 14 + 40 + tableBytes;
    const uint64_t fileSize = uint64_t(pixelOffset) + bitmap.pixels.size();
    if (fileSize > UINT32_MAX) {
        *error = name + ": too large for a BMP file";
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
    // The picture's resolution, or 72 dpi when it has none.
    Put32(head, uint32_t(bitmap.header.biXPelsPerMeter > 0 ? bitmap.header.biXPelsPerMeter : 2835));
    Put32(head, uint32_t(bitmap.header.biYPelsPerMeter > 0 ? bitmap.header.biYPelsPerMeter : 2835));
    Put32(head, tableBytes / 4);
    Put32(head, 0);
    for (uint32_t i = 0; i < tableBytes / 4; ++i) {
        const RgbQuad& q = bitmap.palette[i];
        head.insert(head.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = name + ": cannot be created: " + SystemMessage(LastError());
        return false;
    }
    // The rows go out in pieces, so that a cancel stops a large save within a few
    // milliseconds.
    int systemError = 0;
    bool cancelled = false;
    bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
    for (size_t done = 0; ok && done < bitmap.pixels.size();) {
        if (Interrupted()) {
            cancelled = true;
            break;
        }
        const size_t piece = std::min(SAVE_PIECE, bitmap.pixels.size() - done);
        ok = std::fwrite(bitmap.pixels.data() + done, 1, piece, file) == piece;
        done += piece;
    }
    if (!ok) systemError = LastError();
    if (std::fclose(file) != 0 && ok && !cancelled) {
        ok = false;
        systemError = LastError();
    }
    if (ok && !cancelled) return true;
    *error = name + ": " +
             (cancelled ? std::string("cancelled")
                        : "cannot be written: " + SystemMessage(systemError ? systemError : EIO));
    return false;
}

} // namespace tbhost
