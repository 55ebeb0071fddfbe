// Picture files for the command-line host: BMP or PNG, chosen by the file name's extension.
#pragma once

#include <string>

#include "host/bmp_file.h"

namespace tbhost {

enum class ImageFormat { Bmp, Png, Unknown };

// By extension, in any case: .bmp/.dib are BMP, .png is PNG.
ImageFormat FormatOf(const std::string& path);
const char* ExtensionOf(ImageFormat format); // ".bmp" or ".png"

// Loads a BMP or PNG file as a 1-, 8- or 24-bit bottom-up bitmap. `note` receives a remark
// when the picture was converted (losslessly) on the way, else stays empty.
bool LoadImage(const std::string& path, HostBitmap* bitmap, std::string* note, std::string* error);
bool SaveImage(const std::string& path, const HostBitmap& bitmap, std::string* error);

// PNG through libpng. Palette PNGs keep their palette (8-bit bitmap), grey PNGs become 1-bit
// (1-bit grey) or 8-bit grey-ramp bitmaps (2- and 4-bit grey levels scaled to 8 bits, which
// loses nothing), RGB PNGs 24-bit bitmaps. 16-bit samples and transparency are refused.
bool LoadPng(const std::string& path, HostBitmap* bitmap, std::string* note, std::string* error);
// 1-bit and 8-bit grey-ramp bitmaps become grey PNGs, other 8-bit bitmaps palette PNGs,
// 24-bit bitmaps RGB PNGs. Written beside the target and renamed, so a failure leaves no file.
bool SavePng(const std::string& path, const HostBitmap& bitmap, std::string* error);

// The 256-entry grey ramp a greyscale image has (entry i is grey level i).
bool IsGreyRamp(const HostBitmap& bitmap);
// Two entries, black then white: the palette of a plain bilevel picture.
bool IsBlackWhite(const HostBitmap& bitmap);

} // namespace tbhost
