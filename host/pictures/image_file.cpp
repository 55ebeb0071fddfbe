// Choosing the picture format of a host file by its extension.
#include "host/pictures/image_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "host/os/progress.h"
#include "host/os/system.h"

namespace tbhost {

std::string ExtensionOf(const std::string& path) {
    const size_t dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.') return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

ImageFormat FormatOf(const std::string& path) {
    const std::string ext = ExtensionOf(path);
    if (ext == "bmp" || ext == "dib") return ImageFormat::Bmp;
    if (ext == "png") return ImageFormat::Png;
    return ImageFormat::Unknown;
}

namespace {

// The format a file's first bytes show; the file is read again from its start.
ImageFormat Sniff(FILE* file) {
    unsigned char head[4] = {0, 0, 0, 0};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return ImageFormat::Bmp;
    if (got == 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                     (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)))
        return ImageFormat::Tiff;
    if (got == 4 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return ImageFormat::Png;
    return ImageFormat::Unknown;
}

bool LoadFrom(FILE* file, const std::string& path, const LoadOptions& options, HostBitmap* bitmap,
              std::string* note, std::string* error) {
    ImageFormat format = FormatOf(path);
    if (format == ImageFormat::Unknown) format = Sniff(file);
    StreamSource source(file);
    switch (format) {
    case ImageFormat::Bmp:
        return LoadBmpFrom(source, path, options, bitmap, note, error);
    case ImageFormat::Png:
        return LoadPngFrom(source, path, options, bitmap, note, error);
    case ImageFormat::Tiff:
        *error = path + ": a TIFF file, not a BMP or PNG picture (`tiffbridge read` reads it)";
        return false;
    case ImageFormat::Unknown:
        break;
    }
    *error = path + ": not a .bmp or .png file name";
    return false;
}

} // namespace

bool LoadImage(const std::string& path, const LoadOptions& options, HostBitmap* bitmap,
               std::string* note, std::string* error) {
    note->clear();
    InputFile input;
    std::string reason;
    bool notAFile = false;
    if (!input.Open(path, &reason, &notAFile)) {
        // A missing name of no picture kind says so first, as when the file is there.
        if (!notAFile && FormatOf(path) == ImageFormat::Unknown &&
            reason.compare(0, 17, "cannot be opened:") == 0)
            reason = "not a .bmp or .png file name";
        *error = path + ": " + reason;
        return false;
    }
    const bool loaded = LoadFrom(input.Stream(), path, options, bitmap, note, error);
    // Rows of a file written or cut meanwhile may belong to neither version of it.
    if (input.Changed() && !Interrupted()) {
        *error = path + ": " + CHANGED_WHILE_READ;
        return false;
    }
    return loaded;
}

bool SaveImage(const std::string& path, const std::string& name, ImageFormat format,
               const HostBitmap& bitmap, int pngLevel, std::string* error) {
    switch (format) {
    case ImageFormat::Bmp:
        return SaveBmp(path, name, bitmap, error);
    case ImageFormat::Png:
        return SavePng(path, name, bitmap, pngLevel, error);
    case ImageFormat::Tiff:
    case ImageFormat::Unknown:
        break;
    }
    *error = name + ": not a .bmp or .png file name";
    return false;
}

bool ParseColour(const std::string& text, uint8_t rgb[3]) {
    struct Named {
        const char* name;
        uint8_t r, g, b;
    };
    static const Named NAMES[] = {{"white", 255, 255, 255}, {"black", 0, 0, 0},
                                  {"red", 255, 0, 0},       {"green", 0, 128, 0},
                                  {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},
                                  {"grey", 128, 128, 128},  {"gray", 128, 128, 128}};
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const Named& n : NAMES)
        if (lower == n.name) {
            rgb[0] = n.r, rgb[1] = n.g, rgb[2] = n.b;
            return true;
        }
    std::string hex = lower[0] == '#' ? lower.substr(1) : lower;
    if (hex.size() == 6 && hex.find_first_not_of("0123456789abcdef") == std::string::npos) {
        const unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
        rgb[0] = uint8_t(v >> 16), rgb[1] = uint8_t(v >> 8), rgb[2] = uint8_t(v);
        return true;
    }
    unsigned values[3];
    char end;
    if (std::sscanf(lower.c_str(), "%u,%u,%u%c", &values[0], &values[1], &values[2], &end) == 3 &&
        values[0] < 256 && values[1] < 256 && values[2] < 256 &&
        lower.find_first_not_of("0123456789,") == std::string::npos) {
        for (int i = 0; i < 3; ++i)
            rgb[i] = uint8_t(values[i]);
        return true;
    }
    return false;
}

bool IsGreyRamp(const HostBitmap& bitmap) {
    if (bitmap.header.biBitCount != 8 || bitmap.colors != 256) return false;
    for (int i = 0; i < 256; ++i) {
        const RgbQuad& q = bitmap.palette[size_t(i)];
        if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
    }
    return true;
}

bool IsBlackWhite(const HostBitmap& bitmap) {
    if (bitmap.header.biBitCount != 1) return false;
    const RgbQuad& b = bitmap.palette[0];
    const RgbQuad& w = bitmap.palette[1];
    return b.rgbRed == 0 && b.rgbGreen == 0 && b.rgbBlue == 0 && w.rgbRed == 255 &&
           w.rgbGreen == 255 && w.rgbBlue == 255;
}

} // namespace tbhost
