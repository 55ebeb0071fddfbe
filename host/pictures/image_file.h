// Picture files for the command-line host: BMP or PNG, chosen by the file name's extension
// (or, for a name without one such as standard input, by the file's first bytes).
#pragma once

#include <string>

#include "host/pictures/bmp_file.h"

namespace tbhost {

// Tiff: a file whose first bytes show a TIFF file, which no picture loader takes.
enum class ImageFormat { Bmp, Png, Tiff, Unknown };

// By extension, in any case: .bmp/.dib are BMP, .png is PNG.
ImageFormat FormatOf(const std::string& path);
// The extension of a file name in lower case, without its dot; "" when it has none.
std::string ExtensionOf(const std::string& path);

// zlib levels of PNG files written. The default, measured against vips and ImageMagick on
// 4000 x 3000 photographs, is the fastest: with one row filter it writes a photograph in a
// half to a fifth of the time `vips copy` takes, in a file no larger than vips's (vips
// filters nothing); ImageMagick's files are 10 to 15 percent smaller and take four to eight
// times as long. The strongest level also lets libpng choose each row's filter by its own
// estimate, which usually but not always makes the smallest file.
constexpr int PNG_DEFAULT_LEVEL = 1;
constexpr int PNG_LEVEL_SMALLEST = 9;

// Loads a BMP or PNG file as a 1-, 8- or 24-bit bottom-up bitmap (the file is opened once, by
// OpenInput: regular files only). `note` receives a remark
// when the picture was converted on the way, else stays empty.
bool LoadImage(const std::string& path, const LoadOptions& options, HostBitmap* bitmap,
               std::string* note, std::string* error);
// Saves into the file `path` in `format`; messages name `name`.
bool SaveImage(const std::string& path, const std::string& name, ImageFormat format,
               const HostBitmap& bitmap, int pngLevel, std::string* error);

// PNG through libpng. Palette PNGs keep their palette (8-bit bitmap), grey PNGs become 1-bit
// (1-bit grey) or 8-bit grey-ramp bitmaps (2- and 4-bit grey levels scaled to 8 bits, which
// loses nothing), RGB PNGs 24-bit bitmaps. 16-bit samples are reduced to 8 bits (with a note);
// an alpha channel or tRNS that leaves every pixel opaque is dropped; real transparency is
// composited onto the background colour of `options`, or refused when there is none.
// Messages begin with `name`.
bool LoadPngFrom(ByteSource& in, const std::string& name, const LoadOptions& options,
                 HostBitmap* bitmap, std::string* note, std::string* error);
// 1-bit and 8-bit grey-ramp bitmaps become grey PNGs, other 8-bit bitmaps palette PNGs,
// 24-bit bitmaps RGB PNGs, at zlib level `level`. Checks for a cancel row by row.
bool SavePng(const std::string& path, const std::string& name, const HostBitmap& bitmap, int level,
             std::string* error);

// The 256-entry grey ramp a greyscale image has (entry i is grey level i).
bool IsGreyRamp(const HostBitmap& bitmap);
// Two entries, black then white: the palette of a plain bilevel picture.
bool IsBlackWhite(const HostBitmap& bitmap);

// "white", "#ff8000", "ff8000" or "255,128,0": a colour as red, green, blue.
bool ParseColour(const std::string& text, uint8_t rgb[3]);

} // namespace tbhost
