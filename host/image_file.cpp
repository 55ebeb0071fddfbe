// Choosing the picture format of a host file by its extension.
#include "host/image_file.h"

#include <algorithm>
#include <cctype>

namespace tbhost {

ImageFormat FormatOf(const std::string& path) {
    // Looks for the last dot or slash, whichever comes later, so a dot in a folder name is not
    // taken for an extension: "scans.png/page" stops at the slash and is Unknown.
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return ImageFormat::Unknown;
    std::string ext = path.substr(dot + 1);
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "bmp" || ext == "dib") return ImageFormat::Bmp;
    if (ext == "png") return ImageFormat::Png;
    return ImageFormat::Unknown;
}

// Unknown gets ".bmp" too, so a caller that cares must test for it first.
const char* ExtensionOf(ImageFormat format) {
    return format == ImageFormat::Png ? ".png" : ".bmp";
}

bool LoadImage(const std::string& path, HostBitmap* bitmap, std::string* note, std::string* error) {
    note->clear();
    switch (FormatOf(path)) {
    case ImageFormat::Bmp:
        return LoadBmp(path, bitmap, error);
    case ImageFormat::Png:
        return LoadPng(path, bitmap, note, error);
    case ImageFormat::Unknown:
        break;
    }
    *error = path + ": not a .bmp or .png file name";
    return false;
}

bool SaveImage(const std::string& path, const HostBitmap& bitmap, std::string* error) {
    switch (FormatOf(path)) {
    case ImageFormat::Bmp:
        return SaveBmp(path, bitmap, error);
    case ImageFormat::Png:
        return SavePng(path, bitmap, error);
    case ImageFormat::Unknown:
        break;
    }
    *error = path + ": not a .bmp or .png file name";
    return false;
}

// One entry off the ramp is enough for false, and so is a palette of fewer than 256 colours, even
// if those it has are grey levels.
bool IsGreyRamp(const HostBitmap& bitmap) {
    if (bitmap.header.biBitCount != 8 || bitmap.colors != 256) return false;
    for (int i = 0; i < 256; ++i) {
        const RgbQuad& q = bitmap.palette[size_t(i)];
        if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
    }
    return true;
}

// The order counts: a white-then-black palette answers false, because a 0 bit would then mean
// white.
bool IsBlackWhite(const HostBitmap& bitmap) {
    if (bitmap.header.biBitCount != 1) return false;
    const RgbQuad& b = bitmap.palette[0];
    const RgbQuad& w = bitmap.palette[1];
    return b.rgbRed == 0 && b.rgbGreen == 0 && b.rgbBlue == 0 && w.rgbRed == 255 &&
           w.rgbGreen == 255 && w.rgbBlue == 255;
}

} // namespace tbhost
