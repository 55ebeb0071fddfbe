// The RGBA oracle.
#include "tests/support/rgba_oracle.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace tbtest {

RgbaImage ReadRgbaWithLibtiff(const std::string& path) {
    RgbaImage out;
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return out;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height);
    std::vector<uint32_t> raster(size_t(out.width) * out.height);
    out.ok = TIFFReadRGBAImageOriented(tif, out.width, out.height, raster.data(),
                                       ORIENTATION_TOPLEFT, 1) == 1;
    TIFFClose(tif);
    out.rgba.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
        out.rgba[4 * i] = uint8_t(TIFFGetR(raster[i]));
        out.rgba[4 * i + 1] = uint8_t(TIFFGetG(raster[i]));
        out.rgba[4 * i + 2] = uint8_t(TIFFGetB(raster[i]));
        out.rgba[4 * i + 3] = uint8_t(TIFFGetA(raster[i]));
    }
    return out;
}

std::string CompareWithRgba(const RgbaImage& image, const TestBitmap& bitmap, int tolerance,
                            const uint8_t background[3], bool premultiplyGrey) {
    static const uint8_t WHITE[3] = {255, 255, 255};
    const uint8_t* bg = background != nullptr ? background : WHITE;
    const ImageDescriptor& d = bitmap.desc;
    const uint16_t bits = bitmap.header.biBitCount;
    const uint32_t columns = std::min<uint32_t>(image.width, uint32_t(d.EndX - d.StartX + 1));
    const uint32_t rows = std::min<uint32_t>(image.height, uint32_t(d.EndY - d.StartY + 1));
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < columns; ++x) {
            const uint8_t* p = image.rgba.data() + 4 * (size_t(y) * image.width + x);
            int want[3];
            for (int k = 0; k < 3; ++k) {
                const int colour = premultiplyGrey ? (p[k] * p[3] + 127) / 255 : p[k];
                want[k] = std::min(255, colour + ((255 - p[3]) * bg[k] + 127) / 255);
            }
            int got[3];
            const uint32_t bx = d.StartX + x, by = d.StartY + y;
            if (bits == 24) {
                const uint8_t* q = bitmap.Row(by) + 3 * size_t(bx);
                got[0] = q[2], got[1] = q[1], got[2] = q[0];
            } else {
                const uint32_t index =
                    bits == 1 ? uint32_t(bitmap.Bit(bx, by)) : bitmap.Row(by)[bx];
                const RgbQuad& c = d.Palette[index];
                got[0] = c.rgbRed, got[1] = c.rgbGreen, got[2] = c.rgbBlue;
            }
            for (int k = 0; k < 3; ++k) {
                if (std::abs(got[k] - want[k]) > tolerance) {
                    std::ostringstream where;
                    where << "pixel " << x << "," << y << " component " << k << ": got " << got[k]
                          << ", libtiff " << want[k] << " (alpha " << int(p[3]) << ")";
                    return where.str();
                }
            }
        }
    }
    return "";
}

void WriteYCbCrTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t h,
                    uint16_t v, uint32_t rowsPerStrip, const std::vector<uint8_t>& units,
                    bool bigEndian) {
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    if (tif == nullptr) return;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const size_t unitsAcross = (width + h - 1) / h;
    const size_t blockRow = unitsAcross * (size_t(h) * v + 2);
    const uint32_t blockRows = (height + v - 1) / v;
    const uint32_t blocksPerStrip = rowsPerStrip / v;
    for (uint32_t first = 0, strip = 0; first < blockRows; first += blocksPerStrip, ++strip) {
        const uint32_t n = std::min(blocksPerStrip, blockRows - first);
        std::vector<uint8_t> data(units.begin() + ptrdiff_t(first * blockRow),
                                  units.begin() + ptrdiff_t((first + n) * blockRow));
        TIFFWriteRawStrip(tif, strip, data.data(), tmsize_t(data.size()));
    }
    TIFFClose(tif);
}

bool RunTool(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace tbtest
