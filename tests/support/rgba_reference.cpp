// libtiff's RGBA reading of a file as the reference for a whole-image read by the filter.
#include "tests/support/rgba_reference.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <tiffio.h>

namespace tbtest {

namespace {

// libtiff's messages: warnings are dropped, the first error of a file is kept to say why it
// could not be read.
thread_local std::string* firstError = nullptr;

void KeepError(const char* module, const char* format, va_list args) {
    if (firstError == nullptr || !firstError->empty()) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *firstError = module != nullptr ? std::string(module) + ": " + text : std::string(text);
}

void Quiet() {
    static const bool once = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(KeepError);
        return true;
    }();
    (void)once;
}

const char* CompressionName(uint16_t c) {
    switch (c) {
    case COMPRESSION_NONE:
        return "none";
    case COMPRESSION_CCITTRLE:
        return "rle";
    case COMPRESSION_CCITTFAX3:
        return "g3";
    case COMPRESSION_CCITTFAX4:
        return "g4";
    case COMPRESSION_LZW:
        return "lzw";
    case COMPRESSION_OJPEG:
        return "ojpeg";
    case COMPRESSION_JPEG:
        return "jpeg";
    case COMPRESSION_ADOBE_DEFLATE:
        return "deflate";
    case COMPRESSION_DEFLATE:
        return "deflate-old";
    case COMPRESSION_PACKBITS:
        return "packbits";
    case COMPRESSION_THUNDERSCAN:
        return "thunderscan";
    case COMPRESSION_SGILOG:
        return "sgilog";
    case COMPRESSION_SGILOG24:
        return "sgilog24";
    case COMPRESSION_LZMA:
        return "lzma";
    case COMPRESSION_ZSTD:
        return "zstd";
    case COMPRESSION_WEBP:
        return "webp";
    default:
        return nullptr;
    }
}

const char* PhotometricName(uint16_t p) {
    switch (p) {
    case PHOTOMETRIC_MINISWHITE:
        return "miniswhite";
    case PHOTOMETRIC_MINISBLACK:
        return "grey";
    case PHOTOMETRIC_RGB:
        return "rgb";
    case PHOTOMETRIC_PALETTE:
        return "palette";
    case PHOTOMETRIC_MASK:
        return "mask";
    case PHOTOMETRIC_SEPARATED:
        return "cmyk";
    case PHOTOMETRIC_YCBCR:
        return "ycbcr";
    case PHOTOMETRIC_CIELAB:
        return "cielab";
    case PHOTOMETRIC_LOGL:
        return "logl";
    case PHOTOMETRIC_LOGLUV:
        return "logluv";
    default:
        return nullptr;
    }
}

// Grey of 3, 5 to 7, 9 to 15, 24 or 32 bits, which libtiff's RGBA interface does not read: the grey
// levels come from libtiff's decoded samples, scaled as the filter states it scales them
// (v x 255 / max, rounded down; 24 and 32 bits through their top 16 bits, (v + 128) / 257).
bool GreyFromSamples(TIFF* tif, RgbaReference& ref) {
    const bool wide = ref.bits == 24 || ref.bits == 32;
    if ((ref.photometric != PHOTOMETRIC_MINISBLACK && ref.photometric != PHOTOMETRIC_MINISWHITE) ||
        ref.samples != 1 || ref.sampleFormat != SAMPLEFORMAT_UINT || ref.tiled ||
        !((ref.bits >= 2 && ref.bits <= 15) || wide))
        return false;
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)) + 8);
    std::vector<uint32_t> rgba(size_t(ref.width) * ref.height);
    const uint32_t maxLevel = wide ? 0 : (1u << ref.bits) - 1;
    for (uint32_t y = 0; y < ref.height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0 || !ref.error.empty()) {
            ref.error.clear();
            return false;
        }
        for (uint32_t x = 0; x < ref.width; ++x) {
            uint32_t grey = 0;
            if (ref.bits == 32) {
                uint32_t v;
                std::memcpy(&v, line.data() + 4 * size_t(x), 4);
                grey = ((v >> 16) + 128) / 257;
            } else if (ref.bits == 24) {
                // Samples in this machine's order once libtiff has read them.
                const uint8_t* p = line.data() + 3 * size_t(x);
                grey = ((uint32_t(p[2]) << 8 | p[1]) + 128) / 257;
            } else {
                uint32_t v = 0;
                const uint64_t first = uint64_t(x) * ref.bits;
                for (uint32_t b = 0; b < ref.bits; ++b) {
                    const uint64_t bit = first + b;
                    v = v << 1 | ((line[size_t(bit / 8)] >> (7 - bit % 8)) & 1u);
                }
                grey = v * 255 / maxLevel;
            }
            if (ref.photometric == PHOTOMETRIC_MINISWHITE) grey = 255 - grey;
            rgba[size_t(y) * ref.width + x] = grey | grey << 8 | grey << 16 | 0xFF000000u;
        }
    }
    ref.rgba = std::move(rgba);
    ref.ok = true;
    ref.fromSamples = true;
    return true;
}

} // namespace

RgbaReference ReadRgbaReference(const std::string& path) {
    Quiet();
    RgbaReference ref;
    firstError = &ref.error;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        if (ref.error.empty()) ref.error = "cannot open";
        firstError = nullptr;
        return ref;
    }
    ref.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &ref.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &ref.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &ref.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &ref.samples);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &ref.photometric)) ref.photometric = 0xFFFF;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &ref.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &ref.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &ref.fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &ref.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &ref.orientation);
    // Only the codecs that know the predictor answer for its tag.
    if (ref.compression == COMPRESSION_LZW || ref.compression == COMPRESSION_ADOBE_DEFLATE ||
        ref.compression == COMPRESSION_DEFLATE || ref.compression == COMPRESSION_ZSTD ||
        ref.compression == COMPRESSION_LZMA)
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &ref.predictor);
    ref.tiled = TIFFIsTiled(tif) != 0;
    ref.bigTiff = TIFFIsBigTIFF(tif) != 0;
    ref.bigEndian = TIFFIsBigEndian(tif) != 0;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) {
        ref.unassociated = extra[0] == EXTRASAMPLE_UNASSALPHA;
        ref.alpha = ref.unassociated || extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    ref.colorMap = ref.photometric == PHOTOMETRIC_PALETTE &&
                   TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 0;
    // What the directory's tags said is no reason the image cannot be read.
    ref.error.clear();
    char why[1024] = "";
    const uint64_t pixels = uint64_t(ref.width) * ref.height;
    if (pixels == 0 || pixels > (uint64_t(1) << 28)) {
        ref.error = "image of " + std::to_string(ref.width) + " x " + std::to_string(ref.height);
    } else if (!TIFFRGBAImageOK(tif, why)) {
        if (!GreyFromSamples(tif, ref)) ref.error = why;
    } else {
        ref.rgba.assign(size_t(pixels), 0);
        // The filter takes rows in stored order, top row first, whatever the Orientation tag
        // says: libtiff keeps that order when it is asked for the file's own orientation.
        const int orientation =
            ref.orientation >= ORIENTATION_TOPLEFT && ref.orientation <= ORIENTATION_LEFTBOT
                ? ref.orientation
                : ORIENTATION_TOPLEFT;
        ref.ok = TIFFReadRGBAImageOriented(tif, ref.width, ref.height, ref.rgba.data(), orientation,
                                           1) != 0;
        // A strip that fails to decode leaves its rows unread while the call still succeeds.
        if (ref.ok && !ref.error.empty()) ref.ok = false;
        if (!ref.ok) ref.rgba.clear();
        if (!ref.ok && ref.error.empty()) ref.error = "TIFFReadRGBAImage failed";
    }
    TIFFClose(tif);
    firstError = nullptr;
    return ref;
}

std::string DescribeKind(const RgbaReference& ref) {
    if (!ref.opened) return "unopened";
    std::ostringstream kind;
    const char* photometric = PhotometricName(ref.photometric);
    if (photometric != nullptr)
        kind << photometric;
    else
        kind << "photometric" << ref.photometric;
    kind << ' ' << ref.bits;
    if (ref.samples > 1) kind << 'x' << ref.samples;
    if (ref.sampleFormat == SAMPLEFORMAT_INT) kind << " signed";
    if (ref.sampleFormat == SAMPLEFORMAT_IEEEFP) kind << " float";
    if (ref.alpha) kind << " alpha";
    const char* compression = CompressionName(ref.compression);
    if (compression != nullptr)
        kind << ' ' << compression;
    else
        kind << " compression" << ref.compression;
    if (ref.predictor != 1) kind << " pred" << ref.predictor;
    if (ref.tiled) kind << " tiles";
    if (ref.planar == PLANARCONFIG_SEPARATE && ref.samples > 1) kind << " planar";
    if (ref.fillOrder == FILLORDER_LSB2MSB) kind << " lsb2msb";
    if (ref.bigEndian) kind << " be";
    if (ref.bigTiff) kind << " bigtiff";
    if (ref.width > 4048) kind << " wide";
    if (ref.orientation != ORIENTATION_TOPLEFT) kind << " orientation" << ref.orientation;
    return kind.str();
}

RgbaComparison CompareWithReference(const RgbaReference& ref, const TestBitmap& bitmap) {
    RgbaComparison out;
    const uint32_t width = uint32_t(bitmap.header.biWidth);
    const uint32_t height = uint32_t(bitmap.header.biHeight);
    out.sameSize = ref.ok && width == ref.width && height == ref.height;
    if (!out.sameSize) return out;
    const uint16_t depth = bitmap.header.biBitCount;
    const bool grey =
        (ref.photometric == PHOTOMETRIC_MINISBLACK || ref.photometric == PHOTOMETRIC_MINISWHITE) &&
        !ref.colorMap;
    // 4- to 6-bit grey: the filter places the file's level in the top bits (inverted after
    // that for WhiteIsZero), where libtiff spreads it over 0..255.
    const bool fewLevels = grey && ref.bits >= 4 && ref.bits <= 6 && depth == 8;
    const uint32_t maxLevel = fewLevels ? (1u << ref.bits) - 1 : 0;
    const int tolerance = grey && ref.bits >= 16 ? 1 : 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = bitmap.Row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t pixel = ref.rgba[size_t(y) * width + x];
            int wanted[3] = {int(TIFFGetR(pixel)), int(TIFFGetG(pixel)), int(TIFFGetB(pixel))};
            if (ref.alpha) {
                // libtiff premultiplies unassociated alpha on its colour paths, (v a + 127) / 255,
                // but gives grey as stored beside its alpha.
                const int a = int(TIFFGetA(pixel));
                for (int& c : wanted) {
                    if (grey && ref.unassociated) c = (c * a + 127) / 255;
                    c = std::min(255, c + 255 - a);
                }
            }
            if (fewLevels) {
                const uint32_t level = (uint32_t(wanted[0]) * maxLevel + 127) / 255;
                const uint32_t shift = 8 - ref.bits;
                const int placed = ref.photometric == PHOTOMETRIC_MINISWHITE
                                       ? int((((maxLevel - level) << shift) & 0xFF) ^ 0xFF)
                                       : int((level << shift) & 0xFF);
                wanted[0] = wanted[1] = wanted[2] = placed;
            }
            int got[3];
            if (depth == 24) {
                got[0] = row[3 * x + 2];
                got[1] = row[3 * x + 1];
                got[2] = row[3 * x];
            } else {
                const uint32_t index =
                    depth == 1 ? (row[x / 8] >> (7 - x % 8)) & 1u : uint32_t(row[x]);
                const RgbQuad& entry = bitmap.palette[index];
                got[0] = entry.rgbRed;
                got[1] = entry.rgbGreen;
                got[2] = entry.rgbBlue;
            }
            int worst = 0;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(got[c] - wanted[c]));
            out.maxDifference = std::max(out.maxDifference, worst);
            if (worst <= tolerance) continue;
            if (out.differing++ == 0) {
                out.firstX = x;
                out.firstY = y;
                std::ostringstream words;
                words << "pixel (" << x << ", " << y << ") is " << got[0] << '/' << got[1] << '/'
                      << got[2] << ", libtiff " << wanted[0] << '/' << wanted[1] << '/'
                      << wanted[2];
                out.first = words.str();
            }
        }
    }
    return out;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Equal:
        return "equal";
    case Verdict::Differs:
        return "differs";
    case Verdict::SizeDiffers:
        return "size-differs";
    case Verdict::Refused:
        return "refused";
    case Verdict::LibtiffCannotRead:
        return "libtiff-cannot-read";
    }
    return "?";
}

namespace {

const char* CodeName(int32_t code) {
    switch (code) {
    case ERR_DISK_FULL:
        return "ERR_DISK_FULL";
    case ERR_END_OF_FILE:
        return "ERR_END_OF_FILE";
    case ERR_FILE_NOT_FOUND:
        return "ERR_FILE_NOT_FOUND";
    case ERR_IO:
        return "ERR_IO";
    case ERR_PERMISSION:
        return "ERR_PERMISSION";
    case ERR_CANCELLED:
        return "ERR_CANCELLED";
    case ERR_BAD_DESCRIPTOR:
        return "ERR_BAD_DESCRIPTOR";
    case ERR_WRITE_FAILED:
        return "ERR_WRITE_FAILED";
    case ERR_OPEN_READ:
        return "ERR_OPEN_READ";
    case ERR_BAD_LEVEL:
        return "ERR_BAD_LEVEL";
    case ERR_UNSUPPORTED:
        return "ERR_UNSUPPORTED";
    case ERR_OPEN_WRITE:
        return "ERR_OPEN_WRITE";
    case ERR_COMPRESSED_BITMAP:
        return "ERR_COMPRESSED_BITMAP";
    case ERR_NO_MEMORY:
        return "ERR_NO_MEMORY";
    case ERR_BAD_DEPTH:
        return "ERR_BAD_DEPTH";
    case ERR_UNSUPPORTED_4BIT:
        return "ERR_UNSUPPORTED_4BIT";
    case ERR_UNSUPPORTED_8BIT:
        return "ERR_UNSUPPORTED_8BIT";
    case ERR_UNSUPPORTED_RGB:
        return "ERR_UNSUPPORTED_RGB";
    case ERR_BAD_FILE:
        return "ERR_BAD_FILE";
    case ERR_UNSUPPORTED_BILEVEL:
        return "ERR_UNSUPPORTED_BILEVEL";
    default:
        return "code";
    }
}

std::string Code(int32_t code) {
    return std::string(CodeName(code)) + " " + std::to_string(code);
}

std::string Size(uint32_t width, uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

FileCheck CheckAgainstLibtiff(const std::string& path) {
    FileCheck check;
    const RgbaReference ref = ReadRgbaReference(path);
    check.kind = DescribeKind(ref);

    InfoRecord info{};
    RgbaComparison comparison;
    std::string stage = "probe";
    {
        FileBlock block(path);
        check.code = GetBitmapInfo(block, &info);
        check.probed = check.code == 0;
        if (check.probed && info.Width > 0 && info.Height > 0 &&
            (info.Depth == 1 || info.Depth == 8 || info.Depth == 24)) {
            TestBitmap bitmap(info.Width, info.Height, info.Depth);
            ProgressRecord progress{nullptr, 0};
            stage = "read";
            check.code = ReadBitmap(block, &bitmap.desc, &progress);
            if (check.code == 0) comparison = CompareWithReference(ref, bitmap);
        } else if (check.probed) {
            // No bitmap holds what the probe answered: there is nothing to read.
            check.verdict = ref.ok ? Verdict::SizeDiffers : Verdict::LibtiffCannotRead;
            check.detail = "probe answered 0 with " + Size(info.Width, info.Height) + " at " +
                           std::to_string(info.Depth) + " bits";
            if (!ref.ok) check.detail = ref.error + "; filter: " + check.detail;
            return check;
        }
    }
    if (!ref.ok) {
        check.verdict = Verdict::LibtiffCannotRead;
        check.detail = ref.error + "; " +
                       (check.code == 0 ? std::string("filter reads it")
                                        : "filter: " + stage + " " + Code(check.code));
    } else if (check.code != 0) {
        check.verdict = Verdict::Refused;
        check.detail = stage + " " + Code(check.code);
    } else if (!comparison.sameSize) {
        check.verdict = Verdict::SizeDiffers;
        check.detail =
            "filter " + Size(info.Width, info.Height) + ", libtiff " + Size(ref.width, ref.height);
    } else if (comparison.differing == 0) {
        check.verdict = Verdict::Equal;
        check.detail = "depth " + std::to_string(info.Depth);
        if (comparison.maxDifference > 0)
            check.detail += ", within " + std::to_string(comparison.maxDifference);
        if (ref.fromSamples) check.detail += ", grey from libtiff's samples";
    } else {
        check.verdict = Verdict::Differs;
        std::ostringstream detail;
        detail << comparison.differing << " of " << uint64_t(ref.width) * ref.height
               << " pixels, max difference " << comparison.maxDifference << ", depth " << info.Depth
               << "; first " << comparison.first;
        check.detail = detail.str();
    }
    return check;
}

} // namespace tbtest
