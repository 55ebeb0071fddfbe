// The sample and colour steps against libtiff on files other programs write: ImageMagick,
// tifffile, libtiff's tiffcp and libtiff itself make 16-bit, 2- to 12-bit, palette, alpha,
// CMYK, YCbCr, planar and differenced files. libtiff decodes each file's strips into the rows
// as the file stores them (differences kept, samples in the file's byte order); the steps
// turn those rows into pixels, which must be the pixels libtiff's RGBA interface gives
// (composited over white where the file has alpha). Where that interface refuses a sample
// size, the levels come from libtiff's decoded samples and ImageMagick's reading of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tiffio.h>

#include "reader/colour_steps.h"
#include "reader/sample_steps.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"

namespace {

using tbtest::TempDir;

// ---- Running the tools that make the files -------------------------------------------------

// Runs a shell command; a failure fails the test with what the command said.
bool RunCommand(const std::string& command, const TempDir& dir) {
    const std::string err = dir.File("command.err");
    const int status = std::system((command + " 2>'" + err + "'").c_str());
    if (status == 0) return true;
    const std::vector<uint8_t> text = tbtest::ReadFile(err);
    ADD_FAILURE() << command << "\n" << std::string(text.begin(), text.end());
    return false;
}

std::string Python(const std::string& script) {
    return "/usr/bin/python3 -c \"import numpy as np, tifffile\n" + script + "\"";
}

// ---- libtiff: what a file stores, and what its RGBA interface makes of it ---------------

TIFF* Open(const std::string& path, const char* mode) {
    static const bool quiet = [] {
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    return TIFFOpen(path.c_str(), mode);
}

struct StoredImage {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bits = 0, spp = 0, photometric = 0, planar = 1, predictor = 1, compression = 1;
    bool bigEndian = false;
    std::vector<uint16_t> extraSamples;
    std::vector<uint16_t> colorMap; // red, green and blue planes; empty without one
    uint16_t subH = 1, subV = 1;
    bool hasCoefficients = false, hasReference = false;
    float coefficients[3] = {}, reference[6] = {};
    size_t rowBytes = 0; // one file row (one plane's row when planar), or one YCbCr block row
    // Chunky: the rows top first. Planar: each plane's rows in turn. Subsampled YCbCr: the
    // block rows. Samples in the file's byte order, horizontal differences kept.
    std::vector<uint8_t> data;
};

// Every strip as the file stores it once decompressed: libtiff decodes and its predictor is
// turned off, and samples libtiff swapped into this machine's order are swapped back.
StoredImage ReadStored(const std::string& path) {
    StoredImage image;
    TIFF* tif = Open(path, "r");
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return image;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &image.rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &image.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &image.spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &image.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &image.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &image.compression);
    image.bigEndian = TIFFIsBigEndian(tif) != 0;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        image.extraSamples.assign(extra, extra + extraCount);
    if (image.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red, *green, *blue;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            const size_t n = size_t(1) << image.bits;
            image.colorMap.assign(red, red + n);
            image.colorMap.insert(image.colorMap.end(), green, green + n);
            image.colorMap.insert(image.colorMap.end(), blue, blue + n);
        }
    }
    if (image.photometric == PHOTOMETRIC_YCBCR) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &image.subH, &image.subV);
        float* values = nullptr;
        if (TIFFGetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, &values)) {
            image.hasCoefficients = true;
            std::copy(values, values + 3, image.coefficients);
        }
        if (TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &values)) {
            image.hasReference = true;
            std::copy(values, values + 6, image.reference);
        }
    }
    if (image.compression != COMPRESSION_NONE) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &image.predictor);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
    }
    const bool subsampled = image.photometric == PHOTOMETRIC_YCBCR; // in data units
    const uint32_t perPixel = image.planar == PLANARCONFIG_SEPARATE ? 1 : image.spp;
    if (subsampled) {
        const size_t units = (size_t(image.width) + image.subH - 1) / image.subH;
        image.rowBytes = units * (size_t(image.subH) * image.subV + 2);
    } else {
        image.rowBytes = (size_t(image.width) * image.bits * perPixel + 7) / 8;
    }
    const uint32_t lineCount =
        subsampled ? (image.height + image.subV - 1) / image.subV : image.height;
    const uint32_t linesPerStrip = std::max<uint32_t>(
        1, std::min(lineCount, subsampled ? image.rowsPerStrip / image.subV : image.rowsPerStrip));
    const uint32_t planes = image.planar == PLANARCONFIG_SEPARATE ? image.spp : 1;
    const uint32_t stripsPerPlane = (lineCount + linesPerStrip - 1) / linesPerStrip;
    image.data.assign(size_t(planes) * lineCount * image.rowBytes, 0);
    std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)) + 16);
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t s = 0; s < stripsPerPlane; ++s) {
            const uint32_t first = s * linesPerStrip;
            const uint32_t lines = std::min(linesPerStrip, lineCount - first);
            const size_t bytes = size_t(lines) * image.rowBytes;
            const tstrile_t index = plane * stripsPerPlane + s;
            const tmsize_t got =
                image.compression == COMPRESSION_NONE
                    ? TIFFReadRawStrip(tif, index, strip.data(), tmsize_t(bytes))
                    : TIFFReadEncodedStrip(tif, index, strip.data(), tmsize_t(strip.size()));
            if (got < tmsize_t(bytes)) {
                ADD_FAILURE() << path << ": strip " << index << " gave " << got << " bytes";
                break;
            }
            if (image.compression != COMPRESSION_NONE && TIFFIsByteSwapped(tif) &&
                image.bits % 8 == 0 && image.bits > 8) {
                const size_t width = image.bits / 8;
                for (size_t k = 0; k + width <= bytes; k += width)
                    std::reverse(strip.begin() + k, strip.begin() + k + width);
            }
            std::memcpy(image.data.data() + (size_t(plane) * lineCount + first) * image.rowBytes,
                        strip.data(), bytes);
        }
    TIFFClose(tif);
    return image;
}

// libtiff's RGBA reading, top row first, or empty when it refuses the file.
std::vector<uint32_t> ReadRgba(const std::string& path) {
    TIFF* tif = Open(path, "r");
    if (tif == nullptr) return {};
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> rgba(size_t(width) * height);
    const int ok =
        TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    if (!ok) rgba.clear();
    return rgba;
}

// ---- The steps, composed as a read plan composes them ---------------------------------------

const uint8_t WHITE[3] = {255, 255, 255};

// One row of a file through the steps to one colour byte (grey) or three per pixel.
struct Picture {
    uint16_t channels = 0; // 1 grey, 3 RGB
    std::vector<uint8_t> pixels;
};

tb::SampleScale ScaleOf(const StoredImage& image) {
    if (image.photometric == PHOTOMETRIC_PALETTE) return tb::SampleScale::Index;
    if (image.bits >= 16) return tb::SampleScale::Reduce;
    return tb::SampleScale::GreyLevels;
}

// `scale` overrides the scale the image's kind calls for.
Picture ThroughTheSteps(const StoredImage& image, const tb::SampleScale* scaleOverride = nullptr) {
    Picture picture;
    const uint32_t width = image.width;
    if (image.photometric == PHOTOMETRIC_YCBCR) {
        picture.channels = 3;
        picture.pixels.assign(size_t(width) * image.height * 3, 0);
        const tb::YCbCrToRgb convert(
            image.hasCoefficients ? image.coefficients : tb::DEFAULT_YCBCR_COEFFICIENTS,
            image.hasReference ? image.reference : tb::DEFAULT_YCBCR_REFERENCE);
        for (uint32_t top = 0, line = 0; top < image.height; top += image.subV, ++line) {
            uint8_t* rows[4];
            for (uint32_t r = 0; r < image.subV; ++r)
                rows[r] =
                    picture.pixels.data() + size_t(std::min(top + r, image.height - 1)) * width * 3;
            tb::YCbCrUnitsToRgb(image.data.data() + size_t(line) * image.rowBytes, width,
                                image.subH, image.subV, convert, rows, image.height - top);
        }
        return picture;
    }

    const uint16_t spp = image.spp;
    const uint16_t colour = image.photometric == PHOTOMETRIC_RGB         ? 3
                            : image.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                         : 1;
    int alphaIndex = -1;
    bool associated = false;
    for (size_t k = 0; k < image.extraSamples.size() && alphaIndex < 0; ++k)
        if (image.extraSamples[k] == EXTRASAMPLE_ASSOCALPHA ||
            image.extraSamples[k] == EXTRASAMPLE_UNASSALPHA) {
            alphaIndex = int(spp - image.extraSamples.size() + k);
            associated = image.extraSamples[k] == EXTRASAMPLE_ASSOCALPHA;
        }
    picture.channels = (colour == 1 && image.photometric != PHOTOMETRIC_PALETTE) ? 1 : 3;
    picture.pixels.assign(size_t(width) * image.height * picture.channels, 0);
    const tb::SampleScale scale = scaleOverride ? *scaleOverride : ScaleOf(image);
    std::vector<uint8_t> fileRow(image.rowBytes);
    std::vector<uint8_t> samples(size_t(width) * spp);
    std::vector<std::vector<uint8_t>> planeRows(spp, std::vector<uint8_t>(width));
    std::vector<const uint8_t*> planePointers;
    for (auto& p : planeRows)
        planePointers.push_back(p.data());
    for (uint32_t y = 0; y < image.height; ++y) {
        if (image.planar == PLANARCONFIG_SEPARATE) {
            for (uint16_t plane = 0; plane < spp; ++plane) {
                const uint8_t* stored =
                    image.data.data() + (size_t(plane) * image.height + y) * image.rowBytes;
                std::memcpy(fileRow.data(), stored, image.rowBytes);
                if (image.predictor == PREDICTOR_HORIZONTAL)
                    tb::UndoHorizontalPredictor(fileRow.data(), width, 1, image.bits,
                                                image.bigEndian);
                tb::SamplesTo8(fileRow.data(), width, image.bits, image.bigEndian, scale,
                               planeRows[plane].data());
            }
            tb::InterleavePlanes(planePointers.data(), spp, width, samples.data());
        } else {
            std::memcpy(fileRow.data(), image.data.data() + size_t(y) * image.rowBytes,
                        image.rowBytes);
            if (image.predictor == PREDICTOR_HORIZONTAL)
                tb::UndoHorizontalPredictor(fileRow.data(), width, spp, image.bits,
                                            image.bigEndian);
            tb::SamplesTo8(fileRow.data(), width * spp, image.bits, image.bigEndian, scale,
                           samples.data());
        }
        uint8_t* out = picture.pixels.data() + size_t(y) * width * picture.channels;
        if (image.photometric == PHOTOMETRIC_SEPARATED) {
            tb::CmykToRgb(samples.data(), width, spp, out);
        } else if (image.photometric == PHOTOMETRIC_PALETTE) {
            const size_t n = image.colorMap.size() / 3;
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    out[3 * x + c] = uint8_t(image.colorMap[c * n + samples[size_t(x) * spp]] >> 8);
        } else if (alphaIndex >= 0) {
            tb::CompositeAlpha(samples.data(), width, colour, spp, uint16_t(alphaIndex), associated,
                               WHITE, out);
        } else {
            tb::DropExtraSamples(samples.data(), width, colour, spp, out);
        }
    }
    return picture;
}

// The picture matches libtiff's RGBA pixels: the same colour (within `tolerance`), or, where
// the file has alpha, libtiff's premultiplied colour over white, min(255, c + 255 - alpha).
// (libtiff gives an unspecified extra sample as the alpha of colours it leaves as stored:
// dropping it keeps those colours.)
void ExpectRgba(const Picture& picture, const std::vector<uint32_t>& rgba, bool hasAlpha,
                int tolerance, const std::string& name) {
    ASSERT_EQ(picture.pixels.size(), rgba.size() * picture.channels) << name;
    size_t mismatches = 0;
    for (size_t i = 0; i < rgba.size() && mismatches < 10; ++i) {
        const uint32_t alpha = TIFFGetA(rgba[i]);
        const uint32_t libtiff[3] = {TIFFGetR(rgba[i]), TIFFGetG(rgba[i]), TIFFGetB(rgba[i])};
        for (uint16_t c = 0; c < 3; ++c) {
            const int expected =
                int(hasAlpha ? std::min<uint32_t>(255, libtiff[c] + 255 - alpha) : libtiff[c]);
            const int got = picture.pixels[i * picture.channels + (picture.channels == 3 ? c : 0)];
            if (std::abs(got - expected) > tolerance) {
                ++mismatches;
                ADD_FAILURE() << name << ": pixel " << i << " channel " << c << ": steps " << got
                              << ", libtiff " << expected;
            }
        }
    }
}

bool HasAlpha(const StoredImage& image) {
    for (const uint16_t e : image.extraSamples)
        if (e == EXTRASAMPLE_ASSOCALPHA || e == EXTRASAMPLE_UNASSALPHA) return true;
    return false;
}

void CheckAgainstRgba(const std::string& path, const std::string& name, int tolerance = 0) {
    const StoredImage image = ReadStored(path);
    ASSERT_FALSE(image.data.empty()) << name;
    const std::vector<uint32_t> rgba = ReadRgba(path);
    ASSERT_FALSE(rgba.empty()) << name << ": libtiff's RGBA interface refused the file";
    ExpectRgba(ThroughTheSteps(image), rgba, HasAlpha(image), tolerance, name);
}

// ---- Files other programs write, against libtiff's RGBA reading ----------------------------

struct ToolFile {
    const char* name;
    std::string commands; // IN: a scratch picture, OUT: the file; run in the test's folder
    int tolerance;        // 16-bit grey: libtiff's grey path takes the high byte
};

const std::string PLASMA = "convert -size 97x61 -seed 7 plasma: ";
const std::string ALPHA = " \\( -size 97x61 gradient:white-black -rotate 90 -resize 97x61! \\) "
                          "-alpha off -compose CopyOpacity -composite ";

std::vector<ToolFile> ToolFiles() {
    return {
        {"16-bit RGB little-endian (ImageMagick)", PLASMA + "-depth 16 -define tiff:endian=lsb OUT",
         0},
        {"16-bit RGB big-endian (ImageMagick)", PLASMA + "-depth 16 -define tiff:endian=msb OUT",
         0},
        {"16-bit RGB big-endian, LZW and predictor (tiffcp)",
         PLASMA + "-depth 16 IN && tiffcp -B -c lzw:2 IN OUT", 0},
        {"16-bit RGB little-endian, LZW and predictor (tiffcp)",
         PLASMA + "-depth 16 IN && tiffcp -L -c lzw:2 IN OUT", 0},
        {"16-bit RGB big-endian, Deflate and predictor (tifffile)",
         Python("a = (np.arange(61 * 97 * 3, dtype=np.uint32) * 2654435761 % 65536)"
                ".astype(np.uint16).reshape(61, 97, 3)\n"
                "tifffile.imwrite('OUT', a, photometric='rgb', predictor=True, "
                "compression='zlib', byteorder='>', rowsperstrip=8)"),
         0},
        {"16-bit RGB, LZW and predictor (vips)",
         PLASMA + "-depth 16 IN && vips copy IN 'OUT[predictor=horizontal,compression=lzw]'", 0},
        {"planar 16-bit RGB, LZW and predictor (GDAL)",
         PLASMA + "-depth 16 IN && gdal_translate -q -co COMPRESS=LZW -co PREDICTOR=2 "
                  "-co INTERLEAVE=BAND -co PHOTOMETRIC=RGB IN OUT",
         0},
        {"YCbCr with ReferenceBlackWhite (tifffile)",
         Python("a = (np.arange(61 * 97 * 3, dtype=np.uint32) * 40503 % 256)"
                ".astype(np.uint8).reshape(61, 97, 3)\n"
                "tifffile.imwrite('OUT', a, photometric='ycbcr', rowsperstrip=5)"),
         0},
        {"16-bit grey big-endian (ImageMagick)",
         PLASMA + "-colorspace gray -depth 16 -define tiff:endian=msb OUT", 1},
        {"16-bit grey little-endian, LZW and predictor (tiffcp)",
         PLASMA + "-colorspace gray -depth 16 IN && tiffcp -L -c lzw:2 IN OUT", 1},
        {"16-bit grey big-endian, LZW and predictor (tiffcp)",
         PLASMA + "-colorspace gray -depth 16 IN && tiffcp -B -c lzw:2 IN OUT", 1},
        {"2-bit grey (ImageMagick)", PLASMA + "-colorspace gray -depth 2 OUT", 0},
        {"2-bit palette (ImageMagick)", PLASMA + "-colors 4 -type palette OUT", 0},
        {"8-bit RGB, LZW and predictor, big-endian (tiffcp)",
         PLASMA + "-depth 8 IN && tiffcp -B -c lzw:2 IN OUT", 0},
        {"RGBA unassociated (ImageMagick)", PLASMA + ALPHA + "-depth 8 OUT", 0},
        {"RGBA unassociated (Pillow)",
         "/usr/bin/python3 -c \"from PIL import Image\n"
         "im = Image.effect_mandelbrot((97, 61), (-2, -1.2, 1, 1.2), 60)\n"
         "Image.merge('RGBA', (im, im.transpose(Image.FLIP_LEFT_RIGHT), im.rotate(180), "
         "im.transpose(Image.FLIP_TOP_BOTTOM))).save('OUT')\"",
         0},
        {"RGBA unassociated, LZW and predictor (tiffcp)",
         PLASMA + ALPHA + "-depth 8 IN && tiffcp -c lzw:2 IN OUT", 0},
        {"RGBA unassociated 16-bit big-endian (ImageMagick)",
         PLASMA + ALPHA + "-depth 16 -define tiff:endian=msb OUT", 0},
        {"RGBA associated (tifffile)",
         Python("a = (np.arange(61 * 97 * 4, dtype=np.uint32) * 40503 % 256)"
                ".astype(np.uint8).reshape(61, 97, 4)\n"
                "a[..., :3] = np.minimum(a[..., :3], a[..., 3:])\n"
                "tifffile.imwrite('OUT', a, photometric='rgb', extrasamples=['assocalpha'])"),
         0},
        {"RGBA associated 16-bit, planar (tifffile)",
         Python("a = (np.arange(61 * 97 * 4, dtype=np.uint32) * 2654435761 % 65536)"
                ".astype(np.uint16).reshape(61, 97, 4)\n"
                "a[..., :3] = np.minimum(a[..., :3], a[..., 3:])\n"
                "tifffile.imwrite('OUT', a.transpose(2, 0, 1).copy(), photometric='rgb', "
                "planarconfig='separate', extrasamples=['assocalpha'])"),
         0},
        {"RGB with an unspecified extra sample (tifffile)",
         Python("a = (np.arange(61 * 97 * 5, dtype=np.uint32) * 40503 % 256)"
                ".astype(np.uint8).reshape(61, 97, 5)\n"
                "tifffile.imwrite('OUT', a, photometric='rgb', extrasamples=['unspecified', "
                "'unspecified'])"),
         0},
        {"CMYK (ImageMagick)", PLASMA + "-colorspace CMYK -depth 8 OUT", 0},
        // libtiff's RGBA interface leaves CMYK opaque whatever alpha it carries.
        {"CMYK with alpha (tifffile)",
         Python("a = (np.arange(61 * 97 * 5, dtype=np.uint32) * 40503 % 256)"
                ".astype(np.uint8).reshape(61, 97, 5)\n"
                "tifffile.imwrite('OUT', a, photometric='separated', extrasamples=['unassalpha'])"),
         0},
        {"CMYK, LZW and predictor (tiffcp)",
         PLASMA + "-colorspace CMYK -depth 8 IN && tiffcp -c lzw:2 IN OUT", 0},
        {"planar RGB (tiffcp)", PLASMA + "-depth 8 IN && tiffcp -p separate IN OUT", 0},
        {"planar RGB, LZW and predictor (tiffcp)",
         PLASMA + "-depth 8 IN && tiffcp -p separate -c lzw:2 IN OUT", 0},
        {"planar 16-bit RGB big-endian (tifffile)",
         Python("a = (np.arange(61 * 97 * 3, dtype=np.uint32) * 2654435761 % 65536)"
                ".astype(np.uint16).reshape(3, 61, 97)\n"
                "tifffile.imwrite('OUT', a, photometric='rgb', planarconfig='separate', "
                "byteorder='>')"),
         0},
        {"planar RGBA unassociated (tiffcp)",
         PLASMA + ALPHA + "-depth 8 IN && tiffcp -p separate IN OUT", 0},
    };
}

std::string Expand(std::string commands, const TempDir& dir) {
    for (const auto& [key, file] : {std::pair<std::string, std::string>{"IN", "in.tif"},
                                    std::pair<std::string, std::string>{"OUT", "out.tif"}}) {
        for (size_t at = commands.find(key); at != std::string::npos; at = commands.find(key, at)) {
            const std::string path = dir.File(file);
            commands.replace(at, key.size(), path);
            at += path.size();
        }
    }
    return commands;
}

TEST(StepsOracle, FilesOfOtherProgramsReadAsLibtiffReadsThem) {
    for (const ToolFile& file : ToolFiles()) {
        SCOPED_TRACE(file.name);
        TempDir dir;
        if (!RunCommand(Expand(file.commands, dir), dir)) continue;
        CheckAgainstRgba(dir.File("out.tif"), file.name, file.tolerance);
    }
}

// ---- The public sample files --------------------------------------------------------------

TEST(StepsOracle, PublicSamples) {
    TB_NEEDS_SAMPLES();
    const struct {
        const char* file;
        int tolerance;
    } samples[] = {
        {"rgb-3c-16b.tiff", 0},
        {"minisblack-1c-16b.tiff", 1},
        {"32bpp-None.tiff", 0},             // RGBA, associated alpha
        {"minisblack-2c-8b-alpha.tiff", 0}, // grey and associated alpha, planar, PackBits
    };
    for (const auto& sample : samples)
        CheckAgainstRgba(std::string(TB_TESTDATA_DIR) + "/" + sample.file, sample.file,
                         sample.tolerance);
}

// ---- Files libtiff writes from given samples ----------------------------------------------

struct LibtiffFile {
    uint32_t width = 1, height = 1;
    uint16_t bits = 8, spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
    bool bigEndian = false;
    uint32_t rowsPerStrip = 0; // 0: one strip
    std::vector<uint16_t> extraSamples, colorMap;
    uint16_t subH = 0, subV = 0; // YCbCr only
    const float* reference = nullptr;
    const float* coefficients = nullptr;
};

// Writes `lines` (rows, or YCbCr block rows, of `lineBytes` each; samples wider than 8 bits in
// this machine's order, which libtiff puts into the file's) strip by strip.
bool WriteWithLibtiff(const std::string& path, const LibtiffFile& f,
                      const std::vector<uint8_t>& data, size_t lineBytes) {
    TIFF* tif = Open(path, f.bigEndian ? "wb" : "wl");
    if (tif == nullptr) return false;
    const uint32_t rowsPerStrip = f.rowsPerStrip ? f.rowsPerStrip : f.height;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    if (f.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, f.predictor);
    if (!f.extraSamples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(f.extraSamples.size()),
                     f.extraSamples.data());
    if (!f.colorMap.empty()) {
        const size_t n = f.colorMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, f.colorMap.data(), f.colorMap.data() + n,
                     f.colorMap.data() + 2 * n);
    }
    const uint16_t subV = f.subV ? f.subV : 1;
    if (f.subH) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, f.subH, f.subV);
    if (f.reference) TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, f.reference);
    if (f.coefficients) TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, f.coefficients);
    const size_t lines = data.size() / lineBytes;
    const size_t linesPerStrip = rowsPerStrip / subV;
    bool ok = true;
    std::vector<uint8_t> strip;
    for (size_t first = 0, s = 0; first < lines && ok; first += linesPerStrip, ++s) {
        const size_t n = std::min(linesPerStrip, lines - first);
        strip.assign(data.begin() + first * lineBytes, data.begin() + (first + n) * lineBytes);
        ok = TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(), tmsize_t(strip.size())) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

TEST(StepsOracle, YCbCrAsLibtiffConvertsIt) {
    static const float VIDEO[6] = {16, 235, 128, 240, 128, 240};
    static const float SKEWED[6] = {10, 200, 100, 250, 120, 230};
    static const float REC709[3] = {0.2126f, 0.7152f, 0.0722f};
    const struct {
        const char* name;
        uint16_t h, v;
        uint32_t width, height, rowsPerStrip;
        const float* reference;
        const float* coefficients;
    } cases[] = {
        {"1x1, no ReferenceBlackWhite", 1, 1, 37, 9, 4, nullptr, nullptr},
        {"1x1, video levels", 1, 1, 37, 9, 4, VIDEO, nullptr},
        {"4:2:0, no ReferenceBlackWhite", 2, 2, 37, 23, 6, nullptr, nullptr},
        {"4:2:0, video levels", 2, 2, 37, 23, 6, VIDEO, nullptr},
        {"4:2:0, whole units", 2, 2, 36, 24, 24, VIDEO, nullptr},
        {"4:2:2, video levels", 2, 1, 37, 11, 3, VIDEO, nullptr},
        {"4x4, skewed levels, other coefficients", 4, 4, 39, 22, 8, SKEWED, REC709},
        {"4x2", 4, 2, 38, 13, 4, VIDEO, nullptr},
        {"4x1", 4, 1, 35, 5, 2, nullptr, REC709},
        {"1x2", 1, 2, 17, 7, 2, SKEWED, nullptr},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("ycbcr.tif");
        LibtiffFile f;
        f.width = c.width;
        f.height = c.height;
        f.spp = 3;
        f.photometric = PHOTOMETRIC_YCBCR;
        f.rowsPerStrip = c.rowsPerStrip;
        f.subH = c.h;
        f.subV = c.v;
        f.reference = c.reference;
        f.coefficients = c.coefficients;
        const size_t lineBytes = (c.width + c.h - 1) / c.h * (size_t(c.h) * c.v + 2);
        const size_t lines = (c.height + c.v - 1) / c.v;
        ASSERT_TRUE(WriteWithLibtiff(path, f, RandomBytes(lines * lineBytes, seed++), lineBytes));
        const StoredImage stored = ReadStored(path);
        ASSERT_EQ(stored.hasReference, c.reference != nullptr);
        CheckAgainstRgba(path, c.name);
    }
}

// Every luma code against a grid of chroma codes (every third Cb and Cr, both ends included),
// under the default levels and two others: each rounding and clamp of the conversion as
// libtiff makes it.
TEST(StepsOracle, YCbCrCodeGrid) {
    static const float VIDEO[6] = {16, 235, 128, 240, 128, 240};
    static const float SKEWED[6] = {10, 200, 100, 250, 120, 230};
    static const float REC709[3] = {0.2126f, 0.7152f, 0.0722f};
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 256; ++y)
        for (int cb = 0; cb < 256; cb += 3)
            for (int cr = 0; cr < 256; cr += 3)
                pixels.insert(pixels.end(), {uint8_t(y), uint8_t(cb), uint8_t(cr)});
    LibtiffFile f;
    f.width = 86 * 86; // one luma code per row
    f.height = 256;
    f.spp = 3;
    f.photometric = PHOTOMETRIC_YCBCR;
    f.subH = 1;
    f.subV = 1;
    f.rowsPerStrip = 16;
    const struct {
        const float* reference;
        const float* coefficients;
    } levels[] = {{nullptr, nullptr}, {VIDEO, nullptr}, {SKEWED, REC709}};
    for (const auto& level : levels) {
        TempDir dir;
        const std::string path = dir.File("grid.tif");
        f.reference = level.reference;
        f.coefficients = level.coefficients;
        ASSERT_TRUE(WriteWithLibtiff(path, f, pixels, size_t(f.width) * 3));
        CheckAgainstRgba(path, level.reference ? "given levels" : "default levels");
    }
}

// Samples of bits packed first bit most significant, read one bit at a time.
uint32_t PackedSample(const uint8_t* row, size_t n, uint16_t bits) {
    uint32_t v = 0;
    for (size_t k = n * bits; k < (n + 1) * bits; ++k)
        v = v << 1 | ((row[k / 8] >> (7 - k % 8)) & 1);
    return v;
}

std::vector<uint8_t> ImageMagickRaw(const std::string& path, const char* format,
                                    const TempDir& dir) {
    const std::string raw = dir.File("magick.raw");
    if (!RunCommand("convert '" + path + "' -depth 8 " + format + ":'" + raw + "'", dir)) return {};
    return tbtest::ReadFile(raw);
}

// Grey of 3, 7 and 12 bits (ImageMagick's files, and libtiff's LZW copies of them): libtiff's
// RGBA interface refuses these sizes, so the levels are v x 255 / max of the samples libtiff
// decodes, read a bit at a time here, and ImageMagick's own reading lies within 1 of them.
TEST(StepsOracle, GreyOfSizesTheRgbaInterfaceRefuses) {
    for (const int bits : {3, 7, 12})
        for (const bool lzw : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (lzw ? " bits LZW" : " bits"));
            TempDir dir;
            const std::string path = dir.File("out.tif");
            const std::string made = PLASMA + "-colorspace gray -depth " + std::to_string(bits);
            if (!RunCommand(lzw ? made + " '" + dir.File("in.tif") + "' && tiffcp -c lzw '" +
                                      dir.File("in.tif") + "' '" + path + "'"
                                : made + " '" + path + "'",
                            dir))
                continue;
            const StoredImage stored = ReadStored(path);
            ASSERT_EQ(stored.bits, bits);
            const Picture picture = ThroughTheSteps(stored);
            const std::vector<uint8_t> magick = ImageMagickRaw(path, "gray", dir);
            ASSERT_EQ(magick.size(), size_t(stored.width) * stored.height);
            const uint32_t max = (1u << bits) - 1;
            for (uint32_t y = 0; y < stored.height; ++y)
                for (uint32_t x = 0; x < stored.width; ++x) {
                    const size_t i = size_t(y) * stored.width + x;
                    const uint32_t v =
                        PackedSample(stored.data.data() + y * stored.rowBytes, x, uint16_t(bits));
                    ASSERT_EQ(picture.pixels[i], v * 255 / max) << x << "," << y;
                    ASSERT_LE(std::abs(int(picture.pixels[i]) - int(magick[i])), 1)
                        << x << "," << y;
                }
        }
}

// Palette images of 3 and 7 bits, which libtiff's RGBA interface refuses: the colour of each
// index, against ImageMagick's reading (the map's entries are whole 8-bit levels, which both
// readers take alike).
TEST(StepsOracle, PalettesOfSizesTheRgbaInterfaceRefuses) {
    for (const uint16_t bits : {3, 7})
        for (const bool lzw : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (lzw ? " bits LZW" : " bits"));
            TempDir dir;
            LibtiffFile f;
            f.width = 29;
            f.height = 9;
            f.bits = bits;
            f.photometric = PHOTOMETRIC_PALETTE;
            const size_t n = size_t(1) << bits;
            const std::vector<uint8_t> levels = RandomBytes(3 * n, bits);
            for (const uint8_t level : levels)
                f.colorMap.push_back(uint16_t(level * 257));
            const size_t rowBytes = (f.width * bits + 7) / 8;
            const std::string made = dir.File(lzw ? "in.tif" : "out.tif");
            ASSERT_TRUE(
                WriteWithLibtiff(made, f, RandomBytes(rowBytes * f.height, 40 + bits), rowBytes));
            const std::string path = dir.File("out.tif");
            if (lzw && !RunCommand("tiffcp -c lzw '" + made + "' '" + path + "'", dir)) continue;
            const Picture picture = ThroughTheSteps(ReadStored(path));
            EXPECT_EQ(picture.pixels, ImageMagickRaw(path, "rgb", dir));
        }
}

// Samples of 24 and 32 bits, which libtiff's RGBA interface refuses: they read as their top 16
// bits would, against libtiff's RGBA reading of a 16-bit twin of the file.
TEST(StepsOracle, WideSamplesReadAsTheirTop16Bits) {
    const struct {
        const char* name;
        uint16_t bits, spp, photometric;
        bool bigEndian, predictor;
    } cases[] = {
        {"32-bit grey", 32, 1, PHOTOMETRIC_MINISBLACK, false, false},
        {"32-bit grey big-endian, LZW and predictor", 32, 1, PHOTOMETRIC_MINISBLACK, true, true},
        {"32-bit RGB, LZW and predictor", 32, 3, PHOTOMETRIC_RGB, false, true},
        {"32-bit RGB big-endian", 32, 3, PHOTOMETRIC_RGB, true, false},
        {"24-bit grey", 24, 1, PHOTOMETRIC_MINISBLACK, false, false},
        {"24-bit RGB big-endian", 24, 3, PHOTOMETRIC_RGB, true, false},
        {"24-bit RGB, LZW", 24, 3, PHOTOMETRIC_RGB, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LibtiffFile f;
        f.width = 31;
        f.height = 7;
        f.bits = c.bits;
        f.spp = c.spp;
        f.photometric = c.photometric;
        f.bigEndian = c.bigEndian;
        f.rowsPerStrip = 3;
        if (c.predictor || std::string(c.name).find("LZW") != std::string::npos)
            f.compression = COMPRESSION_LZW;
        if (c.predictor) f.predictor = PREDICTOR_HORIZONTAL;
        const size_t count = size_t(f.width) * f.height * c.spp;
        const std::vector<uint8_t> noise = RandomBytes(count * 6, c.bits + c.spp);
        std::vector<uint8_t> wide, narrow;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t top = uint32_t(noise[6 * i]) | uint32_t(noise[6 * i + 1]) << 8;
            const uint32_t low = uint32_t(noise[6 * i + 2]) | uint32_t(noise[6 * i + 3]) << 8;
            const uint32_t value = top << (c.bits - 16) | (low & ((1u << (c.bits - 16)) - 1));
            for (int k = 0; k < c.bits / 8; ++k)
                wide.push_back(uint8_t(value >> (8 * k)));
            narrow.push_back(uint8_t(top));
            narrow.push_back(uint8_t(top >> 8));
        }
        const std::string path = dir.File("wide.tif"), twin = dir.File("twin.tif");
        ASSERT_TRUE(WriteWithLibtiff(path, f, wide, size_t(f.width) * c.spp * c.bits / 8));
        LibtiffFile g = f;
        g.bits = 16;
        g.compression = COMPRESSION_NONE;
        g.predictor = PREDICTOR_NONE;
        ASSERT_TRUE(WriteWithLibtiff(twin, g, narrow, size_t(f.width) * c.spp * 2));
        const StoredImage stored = ReadStored(path);
        ASSERT_EQ(stored.predictor, c.predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
        const std::vector<uint32_t> rgba = ReadRgba(twin);
        ASSERT_FALSE(rgba.empty());
        ExpectRgba(ThroughTheSteps(stored), rgba, false, c.spp == 1 ? 1 : 0, c.name);
    }
}

// Grey with unassociated alpha (ImageMagick's files): libtiff's RGBA interface gives such grey
// unpremultiplied, unlike its RGB, so the steps premultiply grey as they do RGB, and the
// reference is libtiff's reading of the same pixels as RGB with the same alpha.
TEST(StepsOracle, GreyWithUnassociatedAlphaAsItsRgbTwin) {
    const std::string grey = PLASMA + "-colorspace gray" + ALPHA;
    const std::string pillow = "/usr/bin/python3 -c \"from PIL import Image\n"
                               "im = Image.effect_mandelbrot((97, 61), (-2, -1.2, 1, 1.2), 60)\n"
                               "Image.merge('LA', (im, im.transpose(Image.FLIP_TOP_BOTTOM)))"
                               ".save('OUT', compression='tiff_lzw')\"";
    for (const std::string& commands :
         {grey + "-depth 8 OUT", grey + "-depth 16 -define tiff:endian=msb OUT", pillow}) {
        SCOPED_TRACE(commands);
        TempDir dir;
        const std::string path = dir.File("out.tif");
        if (!RunCommand(Expand(commands, dir), dir)) continue;
        const StoredImage stored = ReadStored(path);
        const size_t width = stored.bits / 8;
        ASSERT_EQ(stored.spp, 2);
        ASSERT_EQ(stored.extraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
        LibtiffFile twin;
        twin.width = stored.width;
        twin.height = stored.height;
        twin.bits = stored.bits;
        twin.spp = 4;
        twin.photometric = PHOTOMETRIC_RGB;
        twin.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        twin.bigEndian = stored.bigEndian;
        // Grey, grey, grey, alpha, as this machine orders samples (libtiff orders the file).
        std::vector<uint8_t> rgba;
        for (size_t p = 0; p < size_t(stored.width) * stored.height; ++p) {
            uint8_t sample[2][2];
            for (int s = 0; s < 2; ++s)
                for (size_t k = 0; k < width; ++k)
                    sample[s][k] =
                        stored.data[(2 * p + s) * width + (stored.bigEndian ? width - 1 - k : k)];
            for (const int s : {0, 0, 0, 1})
                rgba.insert(rgba.end(), sample[s], sample[s] + width);
        }
        const std::string twinPath = dir.File("twin.tif");
        ASSERT_TRUE(WriteWithLibtiff(twinPath, twin, rgba, size_t(stored.width) * 4 * width));
        const std::vector<uint32_t> reference = ReadRgba(twinPath);
        ASSERT_FALSE(reference.empty());
        ExpectRgba(ThroughTheSteps(stored), reference, true, 0, "grey and alpha");
    }
}

// The high byte of 16-bit grey is exactly what libtiff's grey path gives, in either byte order
// and through the predictor.
TEST(StepsOracle, HighByteOf16BitGreyIsLibtiffsGrey) {
    const tb::SampleScale high = tb::SampleScale::HighBits;
    const std::string made = PLASMA + "-colorspace gray -depth 16 ";
    for (const std::string& commands :
         {made + "-define tiff:endian=msb OUT", made + "IN && tiffcp -L -c lzw:2 IN OUT",
          made + "IN && tiffcp -B -c lzw:2 IN OUT"}) {
        SCOPED_TRACE(commands);
        TempDir dir;
        if (!RunCommand(Expand(commands, dir), dir)) continue;
        const std::string path = dir.File("out.tif");
        const StoredImage stored = ReadStored(path);
        ASSERT_EQ(stored.bits, 16);
        ExpectRgba(ThroughTheSteps(stored, &high), ReadRgba(path), false, 0, commands);
    }
}

// The top bits of 4- to 6-bit grey are the levels this filter places for such images.
TEST(StepsOracle, HighBitsOfSmallGreyAreThePlacedLevels) {
    const tb::SampleScale high = tb::SampleScale::HighBits;
    for (const uint16_t bits : {4, 5, 6})
        for (const uint32_t width : {1u, 7u, 33u}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            TempDir dir;
            const std::string path = dir.File("grey.tif");
            const auto recipe =
                tbtest::MakeRecipe(width, 5, bits, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
            tbtest::WriteTiff(path, recipe,
                              tbtest::MakeRows(tbtest::Pattern::Noise, width, 5, bits, 1, bits));
            const tbtest::ExpectedBitmap expected =
                tbtest::ExpectedPixels(tbtest::ReadWithLibtiff(path));
            const Picture picture = ThroughTheSteps(ReadStored(path), &high);
            for (uint32_t y = 0; y < 5; ++y)
                EXPECT_EQ(std::vector<uint8_t>(picture.pixels.begin() + y * width,
                                               picture.pixels.begin() + (y + 1) * width),
                          std::vector<uint8_t>(expected.Row(y), expected.Row(y) + width))
                    << "row " << y;
        }
}

} // namespace
