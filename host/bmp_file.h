// Windows BMP files for the command-line host: a bottom-up DIB in memory, saved and loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/host_records.h"

namespace tbhost {

// A bottom-up DIB as the filter expects it: rows 4-byte aligned, the bottom row first.
struct HostBitmap {
    BitmapInfoHeader header{};
    std::vector<uint8_t> pixels;
    std::vector<RgbQuad> palette = std::vector<RgbQuad>(256, RgbQuad{0, 0, 0, 0});
    uint32_t rowBytes = 0;
    int colors = 0; // colour table entries in use

    // Allocates width x height at bits per pixel, every pixel byte set to fill.
    void Allocate(int32_t width, int32_t height, uint16_t bits, uint8_t fill = 0);
    // A descriptor for the area x0,y0 .. x1,y1 (inclusive, from the top-left).
    ImageDescriptor Descriptor(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
};

// Writes a standard BMP (BITMAPFILEHEADER, BITMAPINFOHEADER, `colors` table entries, the
// rows). Writes to a temporary name beside the target and renames it, so a failure leaves no
// file. False with a message on failure.
bool SaveBmp(const std::string& path, const HostBitmap& bitmap, std::string* error);

// Loads an uncompressed 1-, 8- or 24-bit BMP (bottom-up or top-down, turned bottom-up).
// False with a message for anything else (compressed, other depths, truncated).
bool LoadBmp(const std::string& path, HostBitmap* bitmap, std::string* error);

// Moves a finished temporary file over the target, replacing an existing target (which
// std::rename does not do on Windows).
bool ReplaceFile(const std::string& from, const std::string& to);

} // namespace tbhost
