// Saving the host's bottom-up bitmap as a Windows BMP file: written out, or made in place in
// the mapped output file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cerrno>

#include "host/pictures/bmp_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"
#include "host/pictures/bitmap_size.h"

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

uint32_t BmpTableEntries(const HostBitmap& bitmap) {
    const uint16_t bits = bitmap.header.biBitCount;
    if (bits > 8) return 0;
    const uint32_t most = 1u << bits;
    return bitmap.colors > 0 ? std::min(uint32_t(bitmap.colors), most) : most;
}

bool BmpHeaders(const HostBitmap& bitmap, std::vector<uint8_t>* out) {
    const uint16_t bits = bitmap.header.biBitCount;
    const uint32_t entries = BmpTableEntries(bitmap);
    const uint32_t pixelOffset = BmpPixelOffset(entries);
    const uint64_t fileSize = uint64_t(pixelOffset) + bitmap.pixels.size();
    if (fileSize > UINT32_MAX) return false;
    std::vector<uint8_t>& head = *out;
    head.clear();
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
    Put32(head, entries);
    Put32(head, 0);
    for (uint32_t i = 0; i < entries; ++i) {
        const RgbQuad& q = bitmap.palette[i];
        head.insert(head.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    }
    return true;
}

bool SaveBmp(const std::string& path, const std::string& name, const HostBitmap& bitmap,
             std::string* error) {
    std::vector<uint8_t> head;
    if (!BmpHeaders(bitmap, &head)) {
        *error = name + ": too large for a BMP file";
        return false;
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

MappedFile::Outcome BmpInPlace::Begin(const std::string& path, int32_t width, int32_t height,
                                      uint16_t bits, HostBitmap* bitmap, std::string* reason) {
    roomEntries_ = bits <= 8 ? 1u << bits : 0;
    BitmapSize size;
    if (width <= 0 || height <= 0 ||
        SizeBitmap(uint32_t(width), uint32_t(height), bits, MAX_ROW_BYTES, MAX_BITMAP_BYTES,
                   &size) != SizeProblem::None)
        return MappedFile::Outcome::Unavailable;
    const uint64_t offset = BmpPixelOffset(roomEntries_);
    const MappedFile::Outcome outcome = file_.Map(path, offset + size.bytes, reason);
    if (outcome == MappedFile::Outcome::Mapped)
        bitmap->AllocateAt(width, height, bits, file_.Data() + offset);
    return outcome;
}

bool BmpInPlace::Finish(const std::string& name, const HostBitmap& bitmap, std::string* error) {
    std::vector<uint8_t> head;
    if (!BmpHeaders(bitmap, &head)) {
        *error = name + ": too large for a BMP file";
        return false;
    }
    uint8_t* start = file_.Data();
    const size_t room = BmpPixelOffset(roomEntries_);
    const uint8_t* rows = start + room;
    if (start == nullptr || head.size() > room || bitmap.pixels.data() != rows ||
        file_.Size() != room + bitmap.pixels.size()) {
        *error = name + ": cannot be written: " + SystemMessage(EINVAL);
        return false;
    }
    // A table shorter than the room left for it (a picture of fewer colours than its depth
    // indexes): the rows follow it, as in a BMP file written front to back.
    if (head.size() < room) std::memmove(start + head.size(), rows, bitmap.pixels.size());
    std::memcpy(start, head.data(), head.size());
    std::string reason;
    if (!file_.Close(head.size() + bitmap.pixels.size(), &reason)) {
        *error = name + ": cannot be written: " + reason;
        return false;
    }
    return true;
}

} // namespace tbhost
