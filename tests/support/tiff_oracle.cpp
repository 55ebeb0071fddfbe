// The libtiff oracle: test files are written and decoded by libtiff only, so every comparison
// against the filter is a comparison with an independent TIFF implementation.
#include "tests/support/tiff_oracle.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <tiffio.h>

namespace tbtest {

namespace {

// libtiff's complaints about one open file. Errors make a decode fail; warnings are noise.
struct LibtiffMessages {
    // Stays set once any error arrives, so callers can test it after a libtiff call that itself
    // reported success.
    bool error = false;
    // Text of the earliest error only; later errors leave it as it is.
    std::string first;
};

// userData is the LibtiffMessages that OpenTiff registered, so that object must outlive the TIFF
// handle. Both users declare it before opening and close the handle before it goes out of scope.
int OnLibtiffError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<LibtiffMessages*>(userData);
    if (!messages->error) {
        char text[512];
        // A message longer than 511 characters is cut, not overrun.
        std::vsnprintf(text, sizeof text, format, args);
        messages->first = std::string(module ? module : "libtiff") + ": " + text;
    }
    messages->error = true;
    return 1; // handled: libtiff's global handler stays silent
}

// Returning 1 marks the warning as handled; the error flag is left alone, so a file with warnings
// can still decode successfully.
int OnLibtiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Opens a file with its messages routed to `messages`. Messages that come before a handle
// exists still reach the global handlers, which are silenced once.
TIFF* OpenTiff(const std::string& path, const char* mode, LibtiffMessages& messages) {
    // The static initialiser runs on the first call only. Its effect is process-wide: it also
    // silences libtiff handles opened elsewhere.
    static const bool silenced = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)silenced;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnLibtiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnLibtiffWarning, &messages);
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
    // The options are needed only for the open call; the handle keeps the handlers and the
    // messages pointer.
    TIFFOpenOptionsFree(options);
    return tif;
}

// Widening width first keeps the product out of 32-bit arithmetic. Adding 7 rounds up to whole
// bytes: 10 pixels of one 3-bit sample are 30 bits, and 37 / 8 gives 4 bytes.
size_t PackedRowBytes(uint32_t width, uint32_t bitsPerSample, uint32_t samples) {
    return (size_t(width) * bitsPerSample * samples + 7) / 8;
}

// Sample n of a row of MSB-first packed samples of `bits` (1..8) bits each.
inline uint32_t GetSample(const uint8_t* row, size_t n, unsigned bits) {
    // Sample 1 at 6 bits starts at bit 6 and needs 12 bits from the start of its byte, so the next
    // byte joins the window, which is then shifted right by 16 - 6 - 6 = 4 and masked with 0x3F.
    // The second byte is read only when the sample straddles it, so the last sample of a row never
    // reads past the row's end.
    size_t bit = n * bits;
    uint32_t window = uint32_t(row[bit / 8]) << 8;
    if ((bit % 8) + bits > 8) window |= row[bit / 8 + 1];
    return (window >> (16 - (bit % 8) - bits)) & ((1u << bits) - 1);
}

// Writes the sample from its top bit down, setting or clearing each bit. The old contents of the
// target therefore don't matter, and neighbouring samples in the same byte keep their bits.
inline void PutSample(uint8_t* row, size_t n, unsigned bits, uint32_t value) {
    for (unsigned i = 0; i < bits; ++i) {
        size_t bit = n * bits + i;
        uint8_t mask = uint8_t(0x80 >> (bit % 8));
        if ((value >> (bits - 1 - i)) & 1)
            row[bit / 8] |= mask;
        else
            row[bit / 8] &= uint8_t(~mask);
    }
}

// Clears the bits after the last sample of a row.
void ClearPadBits(uint8_t* row, size_t rowBytes, size_t usedBits) {
    // A row that ends on a byte boundary must return here: with a remainder of 0 the mask below
    // would be 0x00 and wipe eight valid bits. With 11 used bits the remainder is 3, and 0xFF00 >>
    // 3 leaves 0xE0 in the low byte, keeping the top three bits.
    if (rowBytes == 0 || usedBits % 8 == 0) return;
    row[rowBytes - 1] &= uint8_t(0xFF00 >> (usedBits % 8));
}

// Copies the samples of one plane of separately stored rows into contiguous rows.
void InterleavePlane(const std::vector<uint8_t>& plane, std::vector<uint8_t>& rows, uint32_t width,
                     uint32_t height, unsigned bits, unsigned samples, unsigned which) {
    // One call fills only the sample positions of plane `which`, so a complete image takes one
    // call per plane. Both row sizes are rounded up to bytes separately, since a packed plane row
    // and a packed contiguous row pad differently.
    size_t planeRowBytes = PackedRowBytes(width, bits, 1);
    size_t rowBytes = PackedRowBytes(width, bits, samples);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = plane.data() + y * planeRowBytes;
        uint8_t* dst = rows.data() + y * rowBytes;
        if (bits % 8 == 0) {
            // With 16-bit samples and three planes, pixel 2 of plane 1 moves from byte 2 * 2 = 4
            // to byte (2 * 3 + 1) * 2 = 14. The bytes of a sample keep their order.
            size_t sampleBytes = bits / 8;
            for (uint32_t x = 0; x < width; ++x)
                std::memcpy(dst + (size_t(x) * samples + which) * sampleBytes,
                            src + size_t(x) * sampleBytes, sampleBytes);
        } else {
            // GetSample looks at no more than two bytes, so this path is for samples below 8 bits;
            // ReadWithLibtiff rejects separate planes of other odd sizes before calling.
            for (uint32_t x = 0; x < width; ++x)
                PutSample(dst, size_t(x) * samples + which, bits, GetSample(src, x, bits));
        }
    }
}

// A small deterministic generator (xorshift32 over a mixed seed): the same rows on every
// platform and compiler.
class Random {
  public:
    // The low bit is forced on because a zero state would stay zero through every shift and yield
    // only zeros.
    explicit Random(uint32_t seed) : state_(Mix(seed) | 1) {}
    uint32_t Next() {
        // The three shifts and their order define the sequence; changing any of them changes every
        // noise image and ColorMap made from a given seed.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
    // Mixes high bits into low ones and back, with multiplications that wrap modulo 2^32, so that
    // neighbouring inputs such as adjacent pixels give unrelated values.
    static uint32_t Mix(uint32_t v) {
        v ^= v >> 16;
        v *= 0x7feb352dU;
        v ^= v >> 15;
        v *= 0x846ca68bU;
        v ^= v >> 16;
        return v;
    }

  private:
    uint32_t state_;
};

// Keeps no state: a value depends on the arguments alone, so pixels can be computed in any order.
// The different multipliers for b and c stop swapped arguments from cancelling out, and the + 1
// lets a zero argument still contribute.
uint32_t Hash(uint32_t seed, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    return Random::Mix(seed ^ Random::Mix(a + 0x9e3779b9U * (b + 1) + 0x85ebca6bU * (c + 1)));
}

// Scanned-text intensity (255 white, 0 black) at a pixel: lines of glyph cells made of a few
// strokes, word gaps, ragged line ends, wide margins and blank lines between paragraphs.
uint8_t TextLevel(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t seed) {
    const uint32_t cellW = 9, glyphH = 11, pitch = 17;
    uint32_t marginX = std::max<uint32_t>(2, width / 12),
             marginY = std::max<uint32_t>(2, height / 16);
    // Getting past this test proves width > 2 * marginX, so `usable` below is at least 1. Images
    // up to 4 pixels wide or high are entirely white, because each margin is at least 2.
    if (x < marginX || y < marginY || x + marginX >= width || y + marginY >= height) return 255;
    uint32_t line = (y - marginY) / pitch, yIn = (y - marginY) % pitch;
    if (yIn >= glyphH) return 255;
    // Hashed without x, so every pixel of a line agrees on whether the line is blank and where it
    // ends.
    uint32_t lineHash = Hash(seed, line, 0xA11);
    if (lineHash % 11 == 0) return 255; // paragraph break
    uint32_t usable = width - 2 * marginX;
    // Shortens the line by up to a third: with 100 usable pixels the cut is 0 to 33, leaving 67 to
    // 100.
    uint32_t lineLength = usable - (lineHash >> 8) % (usable / 3 + 1);
    uint32_t xs = x - marginX;
    if (xs >= lineLength) return 255;
    uint32_t cell = xs / cellW, xIn = xs % cellW;
    // Pixel offsets stay out of this hash, so all pixels of a cell see the same glyph bits and
    // draw the same strokes.
    uint32_t glyph = Hash(seed, line, cell, 0x6C1);
    if (glyph % 6 == 0 || xIn >= cellW - 2) return 255; // word gap, letter spacing
    bool ink = false;
    // The glyph box is 7 columns by 11 rows inside the 9-pixel cell, with its middle row at 5.
    const uint32_t gw = cellW - 2, mid = glyphH / 2;
    // Eight stroke primitives, chosen by the glyph's bits; strokes two pixels wide.
    if ((glyph >> 3) & 1) ink |= xIn < 2;                                          // left stem
    if ((glyph >> 4) & 1) ink |= xIn + 2 >= gw;                                    // right stem
    if ((glyph >> 5) & 1) ink |= yIn < 2;                                          // top bar
    if ((glyph >> 6) & 1) ink |= yIn == mid || yIn == mid + 1;                     // middle bar
    if ((glyph >> 7) & 1) ink |= yIn + 2 >= glyphH;                                // base bar
    // Integer scaling gives one row per column: column 3 maps to 3 * 11 / 7 = 4. This stroke is
    // therefore one pixel wide across and skips some rows.
    if ((glyph >> 8) & 1) ink |= xIn * glyphH / gw == yIn;                         // diagonal
    if ((glyph >> 9) & 1) ink |= (gw - 1 - xIn) * glyphH / gw == yIn;              // other diagonal
    if ((glyph >> 10) & 1) ink |= (xIn == gw / 2 || xIn == gw / 2 + 1) && yIn > 2; // stem
    // Scanner speckle, rare.
    if (Hash(seed, x, y, 0x5EC) % 997 == 0) ink = !ink;
    // Speckle has inverted only pixels that reached the glyph box; margins, gaps and blank lines
    // returned white earlier.
    return ink ? 0 : 255;
}

// Photo-like intensity: two crossing gradients, a few flat discs with hard edges, a vertical
// edge and noise of a few levels.
uint8_t PhotoLevel(uint32_t x, uint32_t y, uint32_t c, uint32_t width, uint32_t height,
                   uint32_t seed) {
    // The lower bound of 1 protects the divisions and remainders below from a zero size. Signed
    // 64-bit values let the disc offsets go negative and their squares fit.
    int64_t w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
    // Channels 0, 1 and 2 get horizontal spans of 160, 190 and 220 and vertical spans of 90, 70
    // and 50, so the samples of a pixel differ.
    int64_t level = (int64_t(x) * (160 + 30 * c)) / w + (int64_t(y) * (90 - 20 * c)) / h;
    for (uint32_t d = 0; d < 4; ++d) {
        uint32_t hs = Hash(seed, d, 0xD15C);
        // Centre and radius come from different bits of one hash. For a 300 x 200 image the radius
        // is 2 + (0 to 66).
        int64_t cx = hs % w, cy = (hs >> 12) % h, r = 2 + (hs >> 20) % (std::min(w, h) / 3 + 1);
        int64_t dx = int64_t(x) - cx, dy = int64_t(y) - cy;
        // Comparing squares avoids a root and any floating-point difference between platforms. The
        // disc's shade is averaged with what is already there, so where discs overlap the result
        // depends on the loop order.
        if (dx * dx + dy * dy < r * r) level = (level + int64_t(Hash(seed, d, c, 0xC0) % 256)) / 2;
    }
    // The last quarter is inverted at half contrast: a level of 100 becomes 205 and 200 becomes
    // 155.
    if (int64_t(x) > w * 3 / 4) level = 255 - level / 2;
    // Adds -3 to 3. Folding c into the y argument gives up to four channels separate noise at the
    // same pixel.
    level += int64_t(Hash(seed, x, y * 4 + c, 0x401) % 7) - 3;
    // Noise can push a level below 0, and without the clamp -3 would wrap to 253.
    return uint8_t(std::clamp<int64_t>(level, 0, 255));
}

} // namespace

// Checks the recipe before touching the disk, then sets the fields, writes the strips and closes.
// After the file has been opened, a refusal is remembered in fieldsOk and thrown only once the
// handle is closed and the partial file removed.
void WriteTiff(const std::string& path, const TiffRecipe& recipe,
               const std::vector<uint8_t>& rows) {
    // Input rows are interleaved even for planar 2; the strip loop below separates the planes.
    const size_t rowBytes =
        PackedRowBytes(recipe.width, recipe.bitsPerSample, recipe.samplesPerPixel);
    if (rows.size() != rowBytes * recipe.height)
        throw std::runtime_error("WriteTiff: " + std::to_string(rows.size()) +
                                 " bytes of rows for " + std::to_string(rowBytes * recipe.height));
    // The size limit comes first so that the shift stays in range. An 8-bit map must have 3 << 8 =
    // 768 values.
    if (!recipe.colorMap.empty() && (recipe.bitsPerSample > 16 ||
                                     recipe.colorMap.size() != (size_t(3) << recipe.bitsPerSample)))
        throw std::runtime_error("WriteTiff: ColorMap needs 3 x 2^BitsPerSample values");
    if (recipe.planar == 2 && recipe.bitsPerSample % 8 != 0 && recipe.samplesPerPixel > 1)
        throw std::runtime_error("WriteTiff: separate planes need whole-byte samples");

    LibtiffMessages messages;
    // In libtiff modes the second letter is the byte order, not text or binary: b writes
    // big-endian, l little-endian.
    TIFF* tif = OpenTiff(path, recipe.bigEndian ? "wb" : "wl", messages);
    if (tif == nullptr) throw std::runtime_error("WriteTiff: cannot create " + path);

    // The chain stops at the first field libtiff refuses. Later steps rely on this group: the
    // codec, the ColorMap length and the default strip size all follow from it.
    bool fieldsOk = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, recipe.width) &&
                    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, recipe.height) &&
                    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, recipe.bitsPerSample) &&
                    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, recipe.samplesPerPixel) &&
                    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, recipe.photometric) &&
                    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, recipe.planar) &&
                    TIFFSetField(tif, TIFFTAG_FILLORDER, recipe.fillOrder) &&
                    TIFFSetField(tif, TIFFTAG_COMPRESSION, recipe.compression);
    // Predictor and, below, Group3Options belong to codecs, so libtiff accepts them only after
    // Compression has selected the codec.
    if (fieldsOk && recipe.predictor != 1)
        fieldsOk = TIFFSetField(tif, TIFFTAG_PREDICTOR, recipe.predictor);
    if (fieldsOk && recipe.compression == COMPRESSION_CCITTFAX3)
        fieldsOk = TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, recipe.t4Options);
    if (fieldsOk && !recipe.colorMap.empty()) {
        // libtiff keeps pointers to the three planes until the directory is written.
        size_t n = recipe.colorMap.size() / 3;
        // libtiff is given no length here; it takes 2^BitsPerSample entries from each pointer, so
        // BitsPerSample has to be set already.
        fieldsOk = TIFFSetField(tif, TIFFTAG_COLORMAP, recipe.colorMap.data(),
                                recipe.colorMap.data() + n, recipe.colorMap.data() + 2 * n);
    }
    uint32_t rowsPerStrip = recipe.rowsPerStrip;
    // The default is computed from the row size, so it can be asked for only after the shape
    // fields are set.
    if (fieldsOk && rowsPerStrip == 0) rowsPerStrip = TIFFDefaultStripSize(tif, 0);
    if (fieldsOk) fieldsOk = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    // libtiff may reverse the bits of the data it is given in place, so each strip is a copy.
    std::vector<uint8_t> strip;
    // Rounds up: 100 rows at 32 per strip give 99 / 32 + 1 = 4 strips, the last holding 4 rows.
    // Height 0 is separate because height - 1 would wrap.
    const uint32_t stripsPerPlane = recipe.height == 0 ? 0 : (recipe.height - 1) / rowsPerStrip + 1;
    const unsigned planes = recipe.planar == 2 ? recipe.samplesPerPixel : 1;
    const size_t planeRowBytes =
        planes == 1 ? rowBytes : PackedRowBytes(recipe.width, recipe.bitsPerSample, 1);
    const size_t sampleBytes = recipe.bitsPerSample / 8;
    for (unsigned p = 0; fieldsOk && p < planes; ++p) {
        for (uint32_t s = 0; fieldsOk && s < stripsPerPlane; ++s) {
            uint32_t first = s * rowsPerStrip;
            uint32_t count = std::min(rowsPerStrip, recipe.height - first);
            strip.assign(size_t(count) * planeRowBytes, 0);
            if (planes == 1) {
                std::memcpy(strip.data(), rows.data() + size_t(first) * rowBytes, strip.size());
            } else {
                // Picks every planes-th sample: for plane 1 of 3 with one-byte samples, pixel 2
                // comes from row byte 2 * 3 + 1 = 7 and lands in strip byte 2.
                for (uint32_t y = 0; y < count; ++y)
                    for (uint32_t x = 0; x < recipe.width; ++x)
                        std::memcpy(strip.data() + y * planeRowBytes + x * sampleBytes,
                                    rows.data() + (first + y) * rowBytes +
                                        (size_t(x) * planes + p) * sampleBytes,
                                    sampleBytes);
            }
            // Strips are numbered plane after plane: with 4 strips per plane, strip 1 of plane 2
            // is number 9.
            if (TIFFWriteEncodedStrip(tif, p * stripsPerPlane + s, strip.data(),
                                      tmsize_t(strip.size())) < 0)
                fieldsOk = false;
        }
    }
    // An image without rows writes no strip, so its directory is written by an explicit call whose
    // result can be checked.
    if (fieldsOk && recipe.height == 0) fieldsOk = TIFFWriteDirectory(tif) != 0;
    // Closing flushes pending data and the directory but returns nothing; a failure there shows
    // only in messages.error, which is why that is tested afterwards.
    TIFFClose(tif);
    if (!fieldsOk || messages.error) {
        std::remove(path.c_str());
        throw std::runtime_error("WriteTiff: libtiff refused " + path + ": " +
                                 (messages.first.empty() ? "a field or strip" : messages.first));
    }
}

LibtiffImage ReadWithLibtiff(const std::string& path) {
    LibtiffImage image;
    LibtiffMessages messages;
    TIFF* tif = OpenTiff(path, "r", messages);
    if (tif == nullptr) return image;

    uint16_t bits = 1, samples = 1, photometric = 1, compression = 1, fillOrder = 1, planar = 1;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // A file without PhotometricInterpretation: libtiff's RGBA interface shows fax-coded images
    // as WhiteIsZero and every other one-channel image as BlackIsZero.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = compression >= COMPRESSION_CCITTRLE && compression <= COMPRESSION_CCITTFAX4
                          ? PHOTOMETRIC_MINISWHITE
                          : PHOTOMETRIC_MINISBLACK;
    image.width = width;
    image.height = height;
    image.bitsPerSample = bits;
    image.samplesPerPixel = samples;
    image.photometric = photometric;
    image.compression = compression;
    image.fillOrder = fillOrder;
    image.planar = planar;
    // Only the codecs that know the Predictor tag answer for it.
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
        compression == COMPRESSION_DEFLATE) {
        uint16_t predictor = 1;
        if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor)) image.predictor = predictor;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (bits <= 16 && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        size_t n = size_t(1) << bits;
        image.colorMap.reserve(3 * n);
        image.colorMap.insert(image.colorMap.end(), red, red + n);
        image.colorMap.insert(image.colorMap.end(), green, green + n);
        image.colorMap.insert(image.colorMap.end(), blue, blue + n);
    }
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    const size_t rowBytes = PackedRowBytes(width, bits, samples);
    const size_t total = rowBytes * height;
    bool ok = width > 0 && height > 0 && bits > 0 && samples > 0 && total <= (size_t(1) << 30) &&
              rowBytes <= UINT32_MAX && (planar == 1 || planar == 2) && !messages.error;
    if (ok) {
        image.rowBytes = uint32_t(rowBytes);
        image.rows.assign(total, 0);
    }
    if (ok && TIFFIsTiled(tif)) {
        uint32_t tileW = 0, tileH = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH);
        tmsize_t tileSize = TIFFTileSize(tif);
        const size_t tileRowBytes = PackedRowBytes(tileW, bits, samples);
        ok = planar == 1 && tileW > 0 && tileH > 0 && tileSize > 0 && tileW % 8 == 0 &&
             size_t(tileSize) >= tileRowBytes * tileH;
        std::vector<uint8_t> tile(ok ? size_t(tileSize) : 0);
        for (uint32_t ty = 0; ok && ty < height; ty += tileH) {
            for (uint32_t tx = 0; ok && tx < width; tx += tileW) {
                ttile_t t = TIFFComputeTile(tif, tx, ty, 0, 0);
                if (TIFFReadEncodedTile(tif, t, tile.data(), tileSize) != tileSize) {
                    ok = false;
                    break;
                }
                // Tile widths are multiples of 16 pixels, so tile columns start on bytes.
                size_t offset = PackedRowBytes(tx, bits, samples);
                size_t span = std::min(tileRowBytes, rowBytes - offset);
                for (uint32_t y = 0; y < tileH && ty + y < height; ++y)
                    std::memcpy(image.rows.data() + (ty + y) * rowBytes + offset,
                                tile.data() + y * tileRowBytes, span);
            }
        }
    } else if (ok) {
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
        const uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
        const unsigned planes = planar == 2 ? samples : 1;
        const size_t planeRowBytes = planes == 1 ? rowBytes : PackedRowBytes(width, bits, 1);
        ok = planes == 1 || bits % 8 == 0 || bits < 8;
        std::vector<uint8_t> strip(ok ? std::max<size_t>(size_t(TIFFStripSize(tif)), 1) : 0);
        std::vector<uint8_t> plane(planes == 1 ? 0 : planeRowBytes * height);
        for (unsigned p = 0; ok && p < planes; ++p) {
            uint8_t* target = planes == 1 ? image.rows.data() : plane.data();
            for (uint32_t s = 0; ok && s < stripsPerPlane; ++s) {
                uint32_t first = s * rowsPerStrip;
                size_t want = size_t(std::min(rowsPerStrip, height - first)) * planeRowBytes;
                if (strip.size() < want) strip.resize(want);
                tmsize_t got = TIFFReadEncodedStrip(tif, p * stripsPerPlane + s, strip.data(),
                                                    tmsize_t(strip.size()));
                // A strip that decodes to fewer rows than it should is a failed decode.
                if (got < tmsize_t(want) || messages.error) {
                    ok = false;
                    break;
                }
                std::memcpy(target + size_t(first) * planeRowBytes, strip.data(), want);
            }
            if (ok && planes > 1)
                InterleavePlane(plane, image.rows, width, height, bits, samples, p);
        }
    }
    TIFFClose(tif);
    image.ok = ok && !messages.error;
    return image;
}

// Works from the row data and shape alone and does not look at image.ok, so a failed decode must
// be caught by the caller. An image without usable rows or of another shape gives depth 0 and no
// rows.
ExpectedBitmap ExpectedPixels(const LibtiffImage& image) {
    ExpectedBitmap out;
    const uint32_t w = image.width, h = image.height;
    const uint16_t bits = image.bitsPerSample, samples = image.samplesPerPixel;
    if (image.rowBytes == 0 || image.rows.size() < size_t(image.rowBytes) * h) return out;
    out.width = w;
    out.height = h;
    const bool whiteIsZero = image.photometric == 0;

    if (samples == 1 && bits == 1) {
        // Bitmaps hold 1 = white. WhiteIsZero samples are inverted, BlackIsZero and palette
        // samples kept. Of the other interpretations, uncompressed and PackBits rows are taken
        // as WhiteIsZero and fax rows as BlackIsZero, as the row decoders take them.
        bool fax = image.compression >= 2 && image.compression <= 4;
        // For example, photometric 2 is inverted with compression 1 but kept with compression 4.
        bool invert = whiteIsZero || (image.photometric != 1 && image.photometric != 3 && !fax);
        out.depth = 1;
        out.rowBytes = (w + 7) / 8;
        out.rows.resize(size_t(out.rowBytes) * h);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* src = image.rows.data() + size_t(y) * image.rowBytes;
            uint8_t* dst = out.rows.data() + size_t(y) * out.rowBytes;
            for (uint32_t i = 0; i < out.rowBytes; ++i)
                dst[i] = invert ? uint8_t(~src[i]) : src[i];
            // Inversion works on whole bytes and turns zero padding into ones, so padding is
            // cleared afterwards. At width 10 only the top two bits of the second byte survive.
            ClearPadBits(dst, out.rowBytes, w);
        }
    } else if (samples == 1 && ((bits >= 4 && bits <= 6) || bits == 8)) {
        // One byte per pixel: palette index when the file has a ColorMap, else the grey level
        // in the top bits; WhiteIsZero inverted after that.
        bool keep = !image.colorMap.empty() || bits == 8;
        uint8_t flip = whiteIsZero ? 0xFF : 0x00;
        out.depth = 8;
        out.rowBytes = w;
        out.rows.resize(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* src = image.rows.data() + size_t(y) * image.rowBytes;
            uint8_t* dst = out.rows.data() + size_t(y) * w;
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v = bits == 8 ? src[x] : GetSample(src, x, bits);
                // A 4-bit grey of 5 becomes 0x50, and with WhiteIsZero the flip then makes it
                // 0xAF. Flipping before the shift would leave the low bits 0 instead.
                if (!keep) v = (v << (8 - bits)) & 0xFF;
                dst[x] = uint8_t(v ^ flip);
            }
        }
    } else if (samples == 3 && bits == 8 && image.planar == 1) {
        out.depth = 24;
        out.rowBytes = 3 * w;
        out.rows.resize(size_t(out.rowBytes) * h);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* src = image.rows.data() + size_t(y) * image.rowBytes;
            uint8_t* dst = out.rows.data() + size_t(y) * out.rowBytes;
            for (uint32_t x = 0; x < w; ++x) {
                // TIFF stores red, green, blue; the bitmap wants blue first, so the outer two
                // bytes change places.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
    } else {
        // A shape the filter does not read: nothing to expect.
        out = ExpectedBitmap{};
    }
    return out;
}

std::vector<uint8_t> MakeRows(Pattern pattern, uint32_t width, uint32_t height,
                              uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t seed) {
    const unsigned bits = bitsPerSample, samples = samplesPerPixel;
    if (bits == 0 || bits > 8 || samples == 0)
        throw std::runtime_error("MakeRows: 1 to 8 bits per sample only");
    const size_t rowBytes = PackedRowBytes(width, bits, samples);
    std::vector<uint8_t> rows(rowBytes * height, 0);
    const uint32_t maxValue = (1u << bits) - 1;
    // Only Noise draws from this generator. Photo and Text hash the coordinates with the seed, and
    // the remaining patterns ignore the seed.
    Random random(seed);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + size_t(y) * rowBytes;
        if (pattern == Pattern::Noise) {
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = uint8_t(random.Next() >> 24);
            // Random bytes also fill the padding; clearing it matches the other patterns, whose
            // padding stays zero from the allocation.
            ClearPadBits(row, rowBytes, size_t(width) * bits * samples);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < samples; ++c) {
                uint32_t v = 0;
                switch (pattern) {
                case Pattern::Photo:
                    // Keeps the top bits of the 8-bit level: 200 at 4 bits becomes 12.
                    v = PhotoLevel(x, y, c, width, height, seed) >> (8 - bits);
                    break;
                case Pattern::Text:
                    // The channel is not passed on, so all samples of a pixel are equal.
                    v = TextLevel(x, y, width, height, seed) ? maxValue : 0;
                    break;
                case Pattern::Checker:
                    v = ((x + y) & 1) ? maxValue : 0;
                    break;
                case Pattern::AllWhite:
                    v = maxValue;
                    break;
                case Pattern::AllBlack:
                    v = 0;
                    break;
                case Pattern::Ramp:
                    // The mask wraps the ramp: x 10, y 2, channel 1 gives 10 + 4 + 85 = 99 at 8
                    // bits and 3 at 4 bits.
                    v = (x + y * (c + 1) + c * 85) & maxValue;
                    break;
                case Pattern::Noise:
                    break;
                }
                size_t n = size_t(x) * samples + c;
                if (bits == 8)
                    row[n] = uint8_t(v);
                else
                    PutSample(row, n, bits, v);
            }
        }
    }
    return rows;
}

// Values are drawn in storage order, the whole red plane first, then green, then blue. The limit
// of 16 matches the one WriteTiff puts on recipes with a ColorMap.
std::vector<uint16_t> MakeColorMap(uint16_t bits, uint32_t seed) {
    if (bits > 16) throw std::runtime_error("MakeColorMap: at most 16 bits");
    std::vector<uint16_t> map(size_t(3) << bits);
    Random random(seed ^ 0xC01042u);
    for (auto& v : map)
        v = uint16_t(random.Next() >> 16);
    return map;
}

} // namespace tbtest
