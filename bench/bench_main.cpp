// Speed of tiffbridge against libtiff doing the same work on the same files, with the floor of
// the machine beside each ratio.
//
// Each row of the table is one case from CASES below: a picture, the way the file stores it
// (strips or tiles, compression, predictor, sample size) and an operation:
//   read   ReadBitmap of the whole image into a bottom-up bitmap, against libtiff decoding
//          every strip or tile (TIFFReadEncodedStrip/Tile into one page-aligned buffer) and
//          placing its rows into the same kind of bitmap with the same steps the filter takes:
//          bottom-up, red and blue swapped, WhiteIsZero inverted, 4-bit samples widened,
//          16-bit samples reduced, the ColorMap turned into the palette. The steps are the
//          filter's own row helpers (tiff/row_helpers.h, codecs/strip_rows.h), so the SIMD
//          swap, inversion and widening are the same code on both sides. Both bitmaps are
//          compared once before timing ("check": same, or the largest difference of a byte).
//   write  WriteBitmap of the whole bitmap, against libtiff writing the same compression and
//          strips from the same bitmap, each strip gathered first (rows top-down, red and blue
//          swapped back) with the same helpers. Both files are read back once by libtiff and
//          compared ("check").
// While the filter refuses a case, its column says "refused (-NNN)" with the result; a write
// whose option the filter does not have yet says "not built". libtiff's side and the floors are
// measured either way, so the rows work before and after the filter gains the kind.
//
// Timing: one run of one side at a time, the sides interleaved round by round (the order turned
// each round), the median of the rounds. Before every run the CPU's caches are emptied by
// reading a buffer twice the size of the last-level cache, while the file stays in the page
// cache (it is read through once when it is made): each run is a single read of a file a user
// has opened before, not a loop that keeps file and bitmap in the cache (--hot leaves the
// caches as they are, for comparison). libtiff's side is timed both with its default mapped
// reads and with plain reads ("rm"), and the faster of the two counts. Every buffer either side
// is handed starts on a page and is touched before timing.
//
// Floors beside each ratio, timed in the same rounds: a memcpy of the bitmap, and one read() of
// the whole file into a page-aligned buffer (reads) or one write() of the file the filter writes
// (writes). Files to read lie in a folder on disk; written files go to a RAM-backed one.
//
// Pictures are what users have: a camera photo of 6000 x 4000 (a public sample picture enlarged
// by ImageMagick, with a little sensor noise), a 4000 x 3000 part of it in RGB, grey, 256 and 16
// colours and 4-bit grey, the same with heavy noise, an enlarged picture of flat 4 x 4 blocks,
// the photo at 16 bits a sample, a scanned A4 page at 300 dpi in 8-bit grey and the same page
// in black and white.
//
//   tb_bench [--short] [--runs N] [--only SUBSTRING] [--hot] [--dir FOLDER] [--photo FILE]
// --short: pictures a tenth of the size, one round (only checks that it runs); --only: the
// cases whose label holds SUBSTRING; --dir: the folder for the files to read (default: the
// system's temporary folder); --photo: the picture to enlarge (default: the public sample).
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dib.h"
#include "codecs/strip_rows.h"
#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"
#include "tiff/row_helpers.h"
#if __has_include("reader/sample_steps.h")
#include "reader/sample_steps.h" // the reader's 16-bit reduction, where the reader has one
#define TB_BENCH_READER_REDUCES 1
#endif

namespace {

using tbbench::AlignedBuffer;
using tbbench::Dib;

constexpr uint32_t TABLE_BYTES_PER_STRIP = 8; // the filter's strip table: offset and count

// ---------------------------------------------------------------------------------------------
// Pictures

struct Picture {
    std::string name;
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    std::unique_ptr<AlignedBuffer> rows; // TIFF order: top row first, packed, native byte order
    std::vector<uint16_t> colorMap;      // 3 x 2^bits values for a palette picture
    size_t RowBytes() const { return (size_t(width) * bits * samples + 7) / 8; }
    size_t Bytes() const { return RowBytes() * height; }
    uint16_t Depth() const { return samples == 3 ? 24 : bits == 1 ? 1 : 8; }
    uint8_t* Row(uint32_t y) const { return rows->data + RowBytes() * y; }
};

Picture NewPicture(const std::string& name, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples,
                   uint16_t photometric) {
    Picture p;
    p.name = name;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.rows = std::make_unique<AlignedBuffer>(p.Bytes());
    return p;
}

uint32_t Hash(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// The source picture enlarged by ImageMagick to w x h RGB with a little Gaussian noise, as a
// camera's sensor leaves it; the synthetic photo pattern when ImageMagick is not there.
Picture EnlargedPhoto(const std::string& source, uint32_t w, uint32_t h) {
    Picture p = NewPicture("photo6k", w, h, 8, 3, PHOTOMETRIC_RGB);
    const std::string command = "convert '" + source + "' -resize " + std::to_string(w) + "x" +
                                std::to_string(h) +
                                "! -attenuate 0.1 +noise Gaussian -depth 8 rgb:- 2>/dev/null";
    size_t got = 0;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        got = std::fread(p.rows->data, 1, p.Bytes(), pipe);
        ::pclose(pipe);
    }
    if (got != p.Bytes()) {
        std::fprintf(stderr, "tb_bench: ImageMagick could not enlarge %s: a synthetic photo\n",
                     source.c_str());
        const std::vector<uint8_t> rows =
            tbtest::MakeRows(tbtest::Pattern::Photo, w, h, 8, 3, 20261222);
        std::memcpy(p.rows->data, rows.data(), rows.size());
    }
    return p;
}

// The top left w x h of an RGB picture.
Picture Crop(const Picture& from, const std::string& name, uint32_t w, uint32_t h) {
    Picture p = NewPicture(name, w, h, 8, 3, PHOTOMETRIC_RGB);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(p.Row(y), from.Row(y), p.RowBytes());
    return p;
}

uint8_t Luma(const uint8_t* rgb) {
    return uint8_t((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8);
}

// 8-bit grey, or 4-bit grey levels packed two to a byte.
Picture Grey(const Picture& rgb, const std::string& name, uint16_t bits) {
    Picture p = NewPicture(name, rgb.width, rgb.height, bits, 1, PHOTOMETRIC_MINISBLACK);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t v = Luma(rgb.Row(y) + 3 * x);
            if (bits == 8)
                p.Row(y)[x] = v;
            else
                p.Row(y)[x / 2] |= uint8_t(x % 2 ? v >> 4 : v & 0xF0);
        }
    return p;
}

// Through a fixed colour cube: 6 x 6 x 6 levels at 8 bits (a web palette), 2 x 4 x 2 at 4 bits.
Picture Palette(const Picture& rgb, const std::string& name, uint16_t bits) {
    Picture p = NewPicture(name, rgb.width, rgb.height, bits, 1, PHOTOMETRIC_PALETTE);
    const uint32_t levels[3] = {bits == 8 ? 6u : 2u, bits == 8 ? 6u : 4u, bits == 8 ? 6u : 2u};
    const size_t colors = size_t(1) << bits;
    p.colorMap.assign(3 * colors, 0);
    for (uint32_t r = 0; r < levels[0]; ++r)
        for (uint32_t g = 0; g < levels[1]; ++g)
            for (uint32_t b = 0; b < levels[2]; ++b) {
                const size_t i = (r * levels[1] + g) * levels[2] + b;
                p.colorMap[i] = uint16_t(r * 65535 / (levels[0] - 1));
                p.colorMap[colors + i] = uint16_t(g * 65535 / (levels[1] - 1));
                p.colorMap[2 * colors + i] = uint16_t(b * 65535 / (levels[2] - 1));
            }
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t* s = rgb.Row(y) + 3 * x;
            uint32_t i = 0;
            for (int c = 0; c < 3; ++c)
                i = i * levels[c] + (s[c] * (levels[c] - 1) + 127) / 255;
            if (bits == 8)
                p.Row(y)[x] = uint8_t(i);
            else
                p.Row(y)[x / 2] |= uint8_t(x % 2 ? i : i << 4);
        }
    return p;
}

// Each sample moved by up to +-40 levels, as a photo of a high sensitivity has it: LZW cannot
// model it (the file comes out larger than the image).
Picture Noisy(const Picture& rgb) {
    Picture p = Crop(rgb, "noisy", rgb.width, rgb.height);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (size_t i = 0; i < p.Bytes(); ++i)
        p.rows->data[i] =
            uint8_t(std::clamp(int(p.rows->data[i]) + noise(random) + noise(random), 0, 255));
    return p;
}

// Flat 4 x 4 blocks, each the colour of the photo at its corner (an enlarged or block-coded
// picture).
Picture Blocks(const Picture& rgb) {
    Picture p = Crop(rgb, "blocks", rgb.width, rgb.height);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            std::memcpy(p.Row(y) + 3 * x, rgb.Row(y / 4 * 4) + 3 * (x / 4 * 4), 3);
    return p;
}

// The photo at 16 bits a sample, the low byte filled as a scanner fills it: each sample
// reduces to the 8-bit photo's ((v + 128) / 257).
Picture Sixteen(const Picture& rgb) {
    Picture p = NewPicture("photo6k16", rgb.width, rgb.height, 16, 3, PHOTOMETRIC_RGB);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t i = 0; i < 3 * p.width; ++i) {
            const int jitter = int(Hash(i, y) % 129) - 64; // reduces away: |jitter| < 128
            const auto v = uint16_t(std::clamp(rgb.Row(y)[i] * 257 + jitter, 0, 65535));
            std::memcpy(p.Row(y) + 2 * i, &v, 2);
        }
    return p;
}

// An A4 page at 300 dpi: 10-point text (the text pattern's glyphs, 11 pixels high, three times
// enlarged) on paper. In grey the paper is 255 (the scanner clips it) and the ink varies from
// pixel to pixel; in black and white (WhiteIsZero, as fax pages are) the paper is 0.
Picture Page(const std::string& name, uint32_t w, uint32_t h, uint16_t bits) {
    constexpr uint32_t SCALE = 3;
    const uint32_t tw = (w + SCALE - 1) / SCALE, th = (h + SCALE - 1) / SCALE;
    const std::vector<uint8_t> text =
        tbtest::MakeRows(tbtest::Pattern::Text, tw, th, 8, 1, 20261222);
    Picture p = NewPicture(name, w, h, bits, 1,
                           bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool paper = text[size_t(y / SCALE) * tw + x / SCALE] != 0;
            if (bits == 8)
                p.Row(y)[x] = paper ? 255 : uint8_t(20 + Hash(x, y) % 48);
            else if (!paper)
                p.Row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    return p;
}

// The pictures by name, each made once when a case first needs it.
class Pictures {
  public:
    Pictures(std::string source, uint32_t divisor) : source_(std::move(source)), k_(divisor) {}
    const Picture& Get(const std::string& name) {
        auto it = made_.find(name);
        if (it == made_.end())
            it = made_.emplace(name, std::make_unique<Picture>(Make(name))).first;
        return *it->second;
    }

  private:
    Picture Make(const std::string& name) {
        if (name == "photo6k") return EnlargedPhoto(source_, 6000 / k_, 4000 / k_);
        if (name == "photo6k16") return Sixteen(Get("photo6k"));
        if (name == "document") return Page(name, 2480 / k_, 3508 / k_, 8);
        if (name == "bilevel") return Page(name, 2480 / k_, 3508 / k_, 1);
        if (name == "photo") return Crop(Get("photo6k"), name, 4000 / k_, 3000 / k_);
        if (name == "grey") return Grey(Get("photo"), name, 8);
        if (name == "grey4") return Grey(Get("photo"), name, 4);
        if (name == "palette") return Palette(Get("photo"), name, 8);
        if (name == "palette4") return Palette(Get("photo"), name, 4);
        if (name == "noisy") return Noisy(Get("photo"));
        if (name == "blocks") return Blocks(Get("photo"));
        throw std::runtime_error("no picture " + name);
    }
    std::string source_;
    uint32_t k_;
    std::map<std::string, std::unique_ptr<Picture>> made_;
};

// ---------------------------------------------------------------------------------------------
// The cases

enum class Op { Read, Write };

// How a file is stored.
struct Storage {
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    uint32_t t4Options = 0;
    uint32_t tile = 0; // tiles of tile x tile pixels; 0: strips of libtiff's default size
};

struct Case {
    Op op;
    const char* picture;
    const char* variant;
    Storage storage;
    double target; // the ratio tiffbridge / libtiff the filter is built to reach; 0: none
};

constexpr Storage NONE{};
constexpr Storage PACKBITS{COMPRESSION_PACKBITS};
constexpr Storage LZW{COMPRESSION_LZW};
constexpr Storage LZW_PRED{COMPRESSION_LZW, PREDICTOR_HORIZONTAL};
constexpr Storage DEFLATE{COMPRESSION_ADOBE_DEFLATE};
constexpr Storage DEFLATE_PRED{COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL};
constexpr Storage JPEG{COMPRESSION_JPEG};
constexpr Storage MH{COMPRESSION_CCITTRLE};
constexpr Storage T4{COMPRESSION_CCITTFAX3, PREDICTOR_NONE, GROUP3OPT_FILLBITS};
constexpr Storage G4{COMPRESSION_CCITTFAX4};
constexpr Storage TILES{COMPRESSION_NONE, PREDICTOR_NONE, 0, 256};
constexpr Storage JPEG_TILES{COMPRESSION_JPEG, PREDICTOR_NONE, 0, 256};

const Case CASES[] = {
    {Op::Read, "photo", "none", NONE, 1.4},
    {Op::Read, "photo", "lzw", LZW, 2.0},
    {Op::Read, "photo", "lzw-pred", LZW_PRED, 2.5},
    {Op::Read, "grey", "none", NONE, 1.4},
    {Op::Read, "grey", "packbits", PACKBITS, 1.5},
    {Op::Read, "grey", "lzw", LZW, 2.0},
    {Op::Read, "grey", "lzw-pred", LZW_PRED, 2.5},
    {Op::Read, "palette", "none", NONE, 1.4},
    {Op::Read, "palette", "packbits", PACKBITS, 1.5},
    {Op::Read, "palette", "lzw", LZW, 2.0},
    {Op::Read, "grey4", "none", NONE, 1.4},
    {Op::Read, "grey4", "packbits", PACKBITS, 1.5},
    {Op::Read, "palette4", "none", NONE, 1.4},
    {Op::Read, "palette4", "packbits", PACKBITS, 1.5},
    {Op::Read, "noisy", "lzw", LZW, 2.0},
    {Op::Read, "noisy", "lzw-pred", LZW_PRED, 2.5},
    {Op::Read, "blocks", "lzw", LZW, 1.1},
    {Op::Read, "document", "packbits", PACKBITS, 1.5},
    {Op::Read, "document", "lzw", LZW, 1.8},
    {Op::Read, "bilevel", "none", NONE, 1.3},
    {Op::Read, "bilevel", "packbits", PACKBITS, 1.25},
    {Op::Read, "bilevel", "mh", MH, 2.0},
    {Op::Read, "bilevel", "t4", T4, 2.0},
    {Op::Read, "bilevel", "t6", G4, 1.6},
    // Kinds the reader gains: its own codecs on more kinds, wide photos, tiles, 16-bit
    // samples, Deflate, JPEG.
    {Op::Read, "photo", "packbits", PACKBITS, 1.5},
    {Op::Read, "bilevel", "lzw", LZW, 1.0},
    {Op::Read, "photo6k", "none", NONE, 1.4},
    {Op::Read, "photo6k", "lzw-pred", LZW_PRED, 2.5},
    {Op::Read, "photo6k", "tiles", TILES, 1.0},
    {Op::Read, "photo6k16", "none", NONE, 1.0},
    {Op::Read, "photo6k", "deflate", DEFLATE, 1.2},
    {Op::Read, "photo6k", "deflate-pred", DEFLATE_PRED, 1.2},
    {Op::Read, "document", "deflate", DEFLATE, 1.2},
    {Op::Read, "document", "deflate-pred", DEFLATE_PRED, 1.2},
    {Op::Read, "photo6k", "jpeg", JPEG, 1.0},
    {Op::Read, "photo6k", "jpeg-tiles", JPEG_TILES, 1.0},
    // Writes: what the contract writes, then what the writer gains.
    {Op::Write, "grey", "none", NONE, 1.15},
    {Op::Write, "grey", "lzw", LZW, 1.4},
    {Op::Write, "photo", "none", NONE, 1.15},
    {Op::Write, "photo", "lzw", LZW, 1.4},
    {Op::Write, "bilevel", "none", NONE, 1.15},
    {Op::Write, "bilevel", "g4", G4, 0},
    {Op::Write, "bilevel", "packbits", PACKBITS, 0},
    {Op::Write, "photo6k", "lzw", LZW, 1.4},
    {Op::Write, "photo", "deflate-pred", DEFLATE_PRED, 1.0},
};

std::string Label(const Case& c) {
    return std::string(c.picture) + "-" + c.variant;
}

// ---------------------------------------------------------------------------------------------
// Files

TIFF* OpenTiff(const std::string& path, const char* mode) {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif) throw std::runtime_error("libtiff cannot open " + path);
    return tif;
}

// The picture stored as `storage` says, by libtiff. JPEG files are YCbCr 4:2:0 at quality 90
// (what the tools write for a photo).
void MakeFile(const std::string& path, const Picture& p, const Storage& storage) {
    TIFF* tif = OpenTiff(path, "w");
    const bool jpeg = storage.compression == COMPRESSION_JPEG;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, storage.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, jpeg ? PHOTOMETRIC_YCBCR : p.photometric);
    if (jpeg) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (storage.predictor != PREDICTOR_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, storage.predictor);
    if (storage.t4Options) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, storage.t4Options);
    if (!p.colorMap.empty()) {
        const size_t n = p.colorMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.colorMap.data(), p.colorMap.data() + n,
                     p.colorMap.data() + 2 * n);
    }
    const size_t rb = p.RowBytes();
    bool ok = true;
    if (storage.tile) {
        const uint32_t t = storage.tile;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t);
        const size_t tileRow = size_t(t) * p.bits * p.samples / 8;
        std::vector<uint8_t> tile(tileRow * t);
        for (uint32_t ty = 0; ty < p.height && ok; ty += t)
            for (uint32_t tx = 0; tx < p.width && ok; tx += t) {
                std::fill(tile.begin(), tile.end(), 0);
                const size_t from = size_t(tx) * p.bits * p.samples / 8;
                const size_t bytes = std::min(tileRow, rb - from);
                for (uint32_t r = 0; r < t && ty + r < p.height; ++r)
                    std::memcpy(tile.data() + r * tileRow, p.Row(ty + r) + from, bytes);
                ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
    } else {
        const uint32_t rowsPerStrip = TIFFDefaultStripSize(tif, 0);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t y = 0, s = 0; y < p.height && ok; y += rowsPerStrip, ++s) {
            const uint32_t n = std::min(rowsPerStrip, p.height - y);
            ok = TIFFWriteEncodedStrip(tif, s, p.Row(y), tmsize_t(n * rb)) >= 0;
        }
    }
    TIFFClose(tif);
    if (!ok) throw std::runtime_error("libtiff cannot write " + path);
}

struct Layout {
    uint32_t chunks = 0;       // strips or tiles
    uint32_t rowsPerStrip = 0; // 0 for tiles
    size_t chunkBytes = 0;     // the largest decoded strip or tile
};

// libtiff decodes a JPEG file's YCbCr into RGB, as the filter's bitmap needs it.
void AskForRgb(TIFF* tif) {
    uint16_t photometric = 0, compression = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

Layout LayoutOf(const std::string& path) {
    TIFF* tif = OpenTiff(path, "r");
    AskForRgb(tif);
    Layout l;
    if (TIFFIsTiled(tif)) {
        l.chunks = TIFFNumberOfTiles(tif);
        l.chunkBytes = size_t(TIFFTileSize(tif));
    } else {
        l.chunks = TIFFNumberOfStrips(tif);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
        l.chunkBytes = size_t(TIFFStripSize(tif));
    }
    TIFFClose(tif);
    return l;
}

// Reads the file through once, so that it sits in the page cache.
void Recache(const std::string& path) {
    std::vector<char> sink(1 << 20);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    while (::read(fd, sink.data(), sink.size()) > 0) {
    }
    ::close(fd);
}

// A folder of its own under the given one (default: the system's temporary folder, on disk,
// unlike tbtest::TempDir's RAM-backed one), removed with its files.
class DiskDir {
  public:
    explicit DiskDir(std::string parent) {
        if (parent.empty()) parent = std::filesystem::temp_directory_path().string();
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/tb_bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~DiskDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    DiskDir(const DiskDir&) = delete;
    DiskDir& operator=(const DiskDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// ---------------------------------------------------------------------------------------------
// The filter's side

int32_t FilterRead(const std::string& path, Dib& dib) {
    tbtest::FileBlock block(path);
    ProgressRecord progress{nullptr, 0};
    return ReadBitmap(block, &dib.desc, &progress);
}

int32_t FilterWrite(const std::string& path, Dib& dib, const Storage& storage) {
    tbtest::FileBlock block(path);
    if (storage.compression == COMPRESSION_NONE || storage.compression == COMPRESSION_LZW) {
        ProgressRecord progress{nullptr, storage.compression == COMPRESSION_LZW ? 1 : 0};
        return WriteBitmap(&dib.desc, block, &progress);
    }
    // The other compressions go through the additive write-options export; one it does not
    // write at the bitmap's depth is refused there, and the row says so.
    ProgressRecord progress{nullptr, 0};
    const WriteOptions options{storage.compression, 0};
    return TbWriteBitmapWithOptions(&dib.desc, block, &progress, &options);
}

// Peak bytes allocated through the platform layer while `op` runs.
template <typename Op> size_t PeakBytes(Op op) {
    const size_t before = tb::platform::GetMemoryCounters().liveBytes;
    tb::platform::ResetPeakMemory();
    op();
    const size_t peak = tb::platform::GetMemoryCounters().peakBytes;
    return peak > before ? peak - before : 0;
}

// ---------------------------------------------------------------------------------------------
// libtiff's side: the same steps with the filter's own row helpers

// n pixels of a decoded row placed into the bitmap as the filter places them.
void Place(const Picture& p, const uint8_t* src, uint8_t* dst, uint32_t n) {
    const bool invert = p.photometric == PHOTOMETRIC_MINISWHITE;
    if (p.samples == 3 && p.bits == 16) {
        // Each sample reduced to 8 bits as the RGBA interface reduces it ((v + 128) / 257,
        // libtiff handing the samples over in this machine's byte order), then red and blue
        // swapped in place. The reduction is the reader's own where it has one, else a plain
        // loop the compiler vectorises.
#if defined(TB_BENCH_READER_REDUCES)
        tb::SamplesTo8(src, 3 * n, 16, std::endian::native == std::endian::big,
                       tb::SampleScale::Reduce, dst);
#else
        for (size_t i = 0; i < size_t(3) * n; ++i) {
            uint16_t v;
            std::memcpy(&v, src + 2 * i, 2);
            dst[i] = uint8_t((uint32_t(v) + 128) / 257);
        }
#endif
        tb::SwapRedBlue(dst, n);
    } else if (p.samples == 3) {
        tb::CopySwappingRedBlue(dst, src, n);
    } else if (p.bits == 4) {
        tb::WidenSamples(dst, src, (n + 1) / 2, 4, p.photometric == PHOTOMETRIC_PALETTE);
        if (invert) tb::InvertBytes(dst, n);
    } else {
        const size_t bytes = p.bits == 1 ? (size_t(n) + 7) / 8 : n;
        std::memcpy(dst, src, bytes);
        if (invert) tb::InvertBytes(dst, bytes);
        if (p.bits == 1 && n % 8) dst[bytes - 1] &= uint8_t(0xFF << (8 - n % 8));
    }
}

// Every strip or tile decoded into `work` and its rows placed into the bitmap; a palette
// picture's ColorMap turned into the bitmap's palette first. `mode` is libtiff's open mode.
void LibtiffRead(const std::string& path, const char* mode, const Picture& p, Dib& dib,
                 uint8_t* work) {
    TIFF* tif = OpenTiff(path, mode);
    AskForRgb(tif);
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            const int colors = 1 << p.bits;
            for (int i = 0; i < colors; ++i)
                dib.palette[i] =
                    RgbQuad{uint8_t(blue[i] >> 8), uint8_t(green[i] >> 8), uint8_t(red[i] >> 8), 0};
            dib.desc.Colors = int16_t(colors);
        }
    }
    const size_t rb = p.RowBytes();
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        const size_t tileRow = size_t(tw) * p.bits * p.samples / 8;
        const size_t pixelBytes = size_t(p.Depth()) / 8; // tiles hold 8- and 24-bit kinds here
        for (uint32_t ty = 0; ty < p.height; ty += tl)
            for (uint32_t tx = 0; tx < p.width; tx += tw) {
                if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), work, -1) < 0)
                    throw std::runtime_error("libtiff cannot decode " + path);
                const uint32_t n = std::min(tw, p.width - tx);
                for (uint32_t r = 0; r < tl && ty + r < p.height; ++r)
                    Place(p, work + r * tileRow, dib.Row(ty + r) + tx * pixelBytes, n);
            }
    } else {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        const tstrip_t strips = TIFFNumberOfStrips(tif);
        for (tstrip_t s = 0; s < strips; ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(tif, s, work, -1);
            if (got < 0) throw std::runtime_error("libtiff cannot decode " + path);
            const uint32_t first = s * rowsPerStrip;
            const uint32_t rows = std::min<uint32_t>(uint32_t(size_t(got) / rb), p.height - first);
            for (uint32_t r = 0; r < rows; ++r)
                Place(p, work + r * rb, dib.Row(first + r), p.width);
        }
    }
    TIFFClose(tif);
}

// The filter's bitmap of a picture, made with libtiff's side's steps.
std::unique_ptr<Dib> MakeDib(const Picture& p) {
    auto dib = std::make_unique<Dib>(p.width, p.height, p.Depth());
    for (uint32_t y = 0; y < p.height; ++y)
        Place(p, p.Row(y), dib->Row(y), p.width);
    if (p.Depth() == 1) dib->palette[1] = RgbQuad{255, 255, 255, 0};
    return dib;
}

// Each strip gathered from the bitmap into `work` (rows top-down, red and blue swapped back),
// then written with the compression and strips given; a bilevel page BlackIsZero (the
// bitmap's 1 = white), as the filter writes it.
void LibtiffWrite(const std::string& path, const Picture& p, const Dib& dib, const Storage& storage,
                  uint32_t rowsPerStrip, uint8_t* work) {
    TIFF* tif = OpenTiff(path, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 p.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, storage.compression);
    if (storage.predictor != PREDICTOR_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, storage.predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const size_t rb = p.RowBytes();
    for (uint32_t y = 0, s = 0; y < p.height; y += rowsPerStrip, ++s) {
        const uint32_t n = std::min(rowsPerStrip, p.height - y);
        for (uint32_t r = 0; r < n; ++r) {
            if (p.samples == 3)
                tb::CopySwappingRedBlue(work + r * rb, dib.Row(y + r), p.width);
            else
                std::memcpy(work + r * rb, dib.Row(y + r), rb);
        }
        if (TIFFWriteEncodedStrip(tif, s, work, tmsize_t(n * rb)) < 0)
            throw std::runtime_error("libtiff cannot write " + path);
    }
    TIFFClose(tif);
}

// ---------------------------------------------------------------------------------------------
// The floors

void ReadWhole(const std::string& path, uint8_t* into, size_t bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::read(fd, into, bytes) != ssize_t(bytes))
        throw std::runtime_error("cannot read " + path);
    ::close(fd);
}

void WriteWhole(const std::string& path, const uint8_t* from, size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, from, bytes) != ssize_t(bytes))
        throw std::runtime_error("cannot write " + path);
    ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Timing

// The last-level cache's bytes as the kernel describes the first core's (a virtual machine's
// sysconf may give another figure); 32 MiB when it says nothing.
size_t LastLevelCacheBytes() {
    size_t bytes = 0;
    if (FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cache/index3/size", "r")) {
        unsigned long n = 0;
        char unit = 0;
        if (std::fscanf(f, "%lu%c", &n, &unit) >= 1)
            bytes = unit == 'K' ? n << 10 : unit == 'M' ? n << 20 : n;
        std::fclose(f);
    }
    return bytes ? bytes : size_t(32) << 20;
}

// Empties the CPU's caches by reading a buffer twice the size of the last-level cache.
class CacheEvictor {
  public:
    explicit CacheEvictor(bool enabled) {
        if (!enabled) return;
        buffer_ = std::make_unique<AlignedBuffer>(
            std::max<size_t>(LastLevelCacheBytes() * 2, size_t(64) << 20));
        for (size_t i = 0; i < buffer_->size; i += 64)
            buffer_->data[i] = uint8_t(i >> 6);
    }
    void Evict() const {
        if (!buffer_) return;
        uint32_t sum = 0;
        for (size_t i = 0; i < buffer_->size; i += 64)
            sum += buffer_->data[i];
        sink_ = sum;
    }

  private:
    std::unique_ptr<AlignedBuffer> buffer_;
    mutable volatile uint32_t sink_ = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs each side once a round, one run at a time with the caches emptied before it, the order
// turned by one each round so that no side always follows the same one; gives each side's
// median in seconds (0 for a side without a body).
std::vector<double> MedianSeconds(const std::vector<std::function<void()>>& sides, int rounds,
                                  const CacheEvictor& caches) {
    std::vector<std::vector<double>> times(sides.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = (k + size_t(round)) % sides.size();
            if (!sides[i]) continue;
            caches.Evict();
            const auto start = std::chrono::steady_clock::now();
            sides[i]();
            times[i].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    std::vector<double> medians;
    for (const auto& t : times)
        medians.push_back(t.empty() ? 0 : Median(t));
    return medians;
}

// ---------------------------------------------------------------------------------------------
// The table

struct Row {
    std::string label;
    Op op;
    int32_t result = 0;   // the filter's: 0 or its refusal
    double ours = 0;      // seconds
    double theirs = 0;    // libtiff's, the faster open mode
    const char* how = ""; // libtiff's open mode that was faster
    double plain = 0;     // libtiff's with plain reads (a read, not a mapping, of the file)
    double copy = 0;      // memcpy of the bitmap
    double io = 0;        // one read() or write() of the file
    double target = 0;
    size_t rawBytes = 0;   // the image as TIFF stores it uncompressed
    size_t fileBytes = 0;  // the file read, or the file the filter writes
    size_t theirBytes = 0; // the file libtiff writes
    size_t peak = 0;       // the filter's peak memory
    uint32_t chunks = 0;   // strips or tiles
    std::string check;
};

// The machine as the run found it: its cores, its last-level cache and how busy it was.
void PrintMachine() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    std::printf("# %ld cores online, last-level cache %zu MiB, load average %.1f at the start\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), LastLevelCacheBytes() >> 20, load);
}

void PrintHeader(int rounds, bool hot) {
    PrintMachine();
    std::printf("# tiffbridge against libtiff doing the same work (the filter's row helpers on\n"
                "# libtiff's rows); median ms of %d single runs interleaved, %s.\n"
                "# ratio = libtiff / tiffbridge time (above 1: the filter is faster); '*' below "
                "target.\n"
                "# floors: memcpy of the bitmap and one read() (write()) of the whole file; "
                "'tb/io' = tiffbridge / that read() or write().\n",
                rounds,
                hot ? "caches left warm between runs"
                    : "files in the page cache, CPU caches emptied before each run");
    std::printf(
        "# 'rm' = the ratio against libtiff reading the file as the filter does, by read()\n"
        "# (mode \"rm\") rather than through a mapping.\n");
    std::printf("%-5s %-22s %16s %9s %-3s %6s %7s %6s | %8s %8s %6s | %8s %8s %6s %s\n", "op",
                "case", "tiffbridge", "libtiff", "", "ratio", "target", "rm", "memcpy", "read()",
                "tb/io", "file/raw", "work KiB", "chunks", "check");
}

void PrintRow(const Row& r) {
    char ours[32], ratio[16], target[16], tbio[16];
    if (r.result != 0) {
        std::snprintf(ours, sizeof ours, "refused (%d)", int(r.result));
    } else {
        std::snprintf(ours, sizeof ours, "%7.2f %5.0fMB/s", r.ours * 1e3,
                      double(r.rawBytes) / r.ours / 1e6);
    }
    const bool measured = r.result == 0 && r.ours > 0;
    const double q = measured ? r.theirs / r.ours : 0;
    if (measured)
        std::snprintf(ratio, sizeof ratio, "%5.2fx", q);
    else
        std::snprintf(ratio, sizeof ratio, "%s", "-");
    if (r.target > 0)
        std::snprintf(target, sizeof target, "%4.2fx%s", r.target,
                      measured && q < r.target ? "*" : " ");
    else
        std::snprintf(target, sizeof target, "%s", "-");
    if (measured)
        std::snprintf(tbio, sizeof tbio, "%5.2f", r.ours / r.io);
    else
        std::snprintf(tbio, sizeof tbio, "%s", "-");
    char plain[16] = "-";
    if (measured && r.plain > 0) std::snprintf(plain, sizeof plain, "%5.2fx", r.plain / r.ours);
    char work[16] = "-", chunks[16] = "-";
    if (measured) {
        const size_t table = size_t(r.chunks) * TABLE_BYTES_PER_STRIP;
        std::snprintf(work, sizeof work, "%.1f",
                      double(r.peak > table ? r.peak - table : 0) / 1024);
    }
    std::snprintf(chunks, sizeof chunks, "%u", r.chunks);
    const size_t fileBytes = r.fileBytes ? r.fileBytes : r.theirBytes;
    std::printf("%-5s %-22s %16s %9.2f %-3s %6s %7s %6s | %8.2f %8.2f %6s | %8.3f %8s %6s %s\n",
                r.op == Op::Read ? "read" : "write", r.label.c_str(), ours, r.theirs * 1e3, r.how,
                ratio, target, plain, r.copy * 1e3, r.io * 1e3, tbio,
                double(fileBytes) / double(r.rawBytes), work, chunks, r.check.c_str());
    std::fflush(stdout);
}

// The largest difference between two bitmaps' bytes, as the check column says it.
std::string Compare(const Dib& a, const Dib& b, const Picture& p) {
    int most = 0;
    for (size_t i = 0; i < a.Bytes(); ++i)
        most = std::max(most, std::abs(int(a.pixels.data[i]) - int(b.pixels.data[i])));
    std::string text = most == 0 ? "same" : "differs by " + std::to_string(most);
    if (p.photometric == PHOTOMETRIC_PALETTE &&
        std::memcmp(a.palette.data(), b.palette.data(), sizeof(RgbQuad) << p.bits) != 0)
        text += ", palettes differ";
    return text;
}

// What the benchmark keeps between cases: the folders and the buffers it hands out.
struct Bench {
    Bench(const std::string& readParent, bool hot) : readDir(readParent), caches(!hot) {}
    DiskDir readDir;
    tbtest::TempDir writeDir;
    CacheEvictor caches;
    int rounds = 11;
};

Row RunRead(Bench& b, const Case& c, const Picture& p) {
    Row row;
    row.label = Label(c);
    row.op = Op::Read;
    row.target = c.target;
    row.rawBytes = p.Bytes();
    const std::string path = b.readDir.File(row.label + ".tif");
    MakeFile(path, p, c.storage);
    Recache(path);
    row.fileBytes = std::filesystem::file_size(path);
    const Layout layout = LayoutOf(path);
    row.chunks = layout.chunks;

    Dib ours(p.width, p.height, p.Depth()), theirs(p.width, p.height, p.Depth());
    AlignedBuffer work(layout.chunkBytes), file(row.fileBytes), copy(ours.Bytes());
    row.result = FilterRead(path, ours);
    LibtiffRead(path, "r", p, theirs, work.data);
    if (row.result == 0) {
        row.check = Compare(ours, theirs, p);
        row.peak = PeakBytes([&] { FilterRead(path, ours); });
    }
    std::vector<std::function<void()>> sides = {
        [&] { FilterRead(path, ours); },
        [&] { LibtiffRead(path, "r", p, theirs, work.data); },
        [&] { LibtiffRead(path, "rm", p, theirs, work.data); },
        [&] { std::memcpy(copy.data, ours.pixels.data, ours.Bytes()); },
        [&] { ReadWhole(path, file.data, row.fileBytes); },
    };
    if (row.result != 0) sides[0] = nullptr;
    const std::vector<double> t = MedianSeconds(sides, b.rounds, b.caches);
    row.ours = t[0];
    row.theirs = std::min(t[1], t[2]);
    row.how = t[1] <= t[2] ? "map" : "rm";
    row.plain = t[2];
    row.copy = t[3];
    row.io = t[4];
    std::filesystem::remove(path);
    return row;
}

Row RunWrite(Bench& b, const Case& c, const Picture& p) {
    Row row;
    row.label = Label(c);
    row.op = Op::Write;
    row.target = c.target;
    row.rawBytes = p.Bytes();
    row.how = "";
    const std::string ours = b.writeDir.File("ours-" + row.label + ".tif");
    const std::string theirs = b.writeDir.File("libtiff-" + row.label + ".tif");
    const std::string floor = b.writeDir.File("floor.bin");
    std::unique_ptr<Dib> dib = MakeDib(p);

    // libtiff writes the strips the filter writes; where the filter does not write the case,
    // those of its uncompressed file (which `tiffcp -c g4` or `-c packbits` of it keeps), and
    // where it writes neither, libtiff's default strips of about 8 KiB.
    row.result = FilterWrite(ours, *dib, c.storage);
    uint32_t rowsPerStrip = uint32_t(std::max<size_t>(1, 8192 / p.RowBytes()));
    if (row.result == 0 || FilterWrite(ours, *dib, NONE) == 0) {
        const Layout layout = LayoutOf(ours);
        rowsPerStrip = layout.rowsPerStrip;
        row.chunks = layout.chunks;
    }
    if (row.result == 0) {
        row.fileBytes = std::filesystem::file_size(ours);
        row.peak = PeakBytes([&] { FilterWrite(ours, *dib, c.storage); });
    } else {
        row.chunks = (p.height + rowsPerStrip - 1) / rowsPerStrip;
    }
    AlignedBuffer work(p.RowBytes() * rowsPerStrip), copy(dib->Bytes());
    LibtiffWrite(theirs, p, *dib, c.storage, rowsPerStrip, work.data);
    row.theirBytes = std::filesystem::file_size(theirs);
    if (row.result == 0) {
        const tbtest::LibtiffImage a = tbtest::ReadWithLibtiff(ours);
        const tbtest::LibtiffImage e = tbtest::ReadWithLibtiff(theirs);
        // The same look: a bilevel file may store its pixels WhiteIsZero (as Group 4 files
        // are written) where libtiff was handed them BlackIsZero.
        std::vector<uint8_t> ourRows = a.rows, theirRows = e.rows;
        if (a.bitsPerSample == 1 && a.photometric != e.photometric && a.rowBytes != 0) {
            for (uint8_t& byte : ourRows)
                byte = uint8_t(~byte);
            // The pad bits after each row's last pixel carry no pixel.
            const uint8_t pad = uint8_t(0xFFu >> (a.width % 8 == 0 ? 8 : a.width % 8));
            for (size_t end = a.rowBytes; end <= ourRows.size() && end <= theirRows.size();
                 end += a.rowBytes) {
                ourRows[end - 1] &= uint8_t(~pad);
                theirRows[end - 1] &= uint8_t(~pad);
            }
        }
        const bool same = a.ok && e.ok && ourRows == theirRows;
        char size[64];
        std::snprintf(size, sizeof size, ", file %.3fx libtiff's",
                      double(row.fileBytes) / double(row.theirBytes));
        row.check = (same ? "same" : "pixels differ") + std::string(size);
    }
    const size_t ioBytes = row.fileBytes ? row.fileBytes : row.theirBytes;
    AlignedBuffer file(ioBytes);
    std::vector<std::function<void()>> sides = {
        [&] { FilterWrite(ours, *dib, c.storage); },
        [&] { LibtiffWrite(theirs, p, *dib, c.storage, rowsPerStrip, work.data); },
        [&] { std::memcpy(copy.data, dib->pixels.data, dib->Bytes()); },
        [&] { WriteWhole(floor, file.data, ioBytes); },
    };
    if (row.result != 0) sides[0] = nullptr;
    const std::vector<double> t = MedianSeconds(sides, b.rounds, b.caches);
    row.ours = t[0];
    row.theirs = t[1];
    row.copy = t[2];
    row.io = t[3];
    for (const std::string& f : {ours, theirs, floor}) {
        std::error_code ignored;
        std::filesystem::remove(f, ignored);
    }
    return row;
}

} // namespace

int main(int argc, char** argv) {
    bool shortMode = false, hot = false;
    int rounds = 11;
    std::string dir, only, photo = std::string(TB_SAMPLES_ORIGIN) + "/rgb-3c-8b.tiff";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--short")
            shortMode = true;
        else if (a == "--hot")
            hot = true;
        else if (a == "--runs" && more)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && more)
            only = argv[++i];
        else if (a == "--dir" && more)
            dir = argv[++i];
        else if (a == "--photo" && more)
            photo = argv[++i];
        else {
            std::fprintf(stderr, "usage: tb_bench [--short] [--runs N] [--only SUBSTRING] [--hot] "
                                 "[--dir FOLDER] [--photo FILE]\n");
            return 2;
        }
    }
    if (shortMode) rounds = 1;
    TIFFSetWarningHandler(nullptr);
    try {
        Bench bench(dir, hot);
        bench.rounds = rounds;
        Pictures pictures(photo, shortMode ? 10 : 1);
        PrintHeader(rounds, hot);
        for (const Case& c : CASES) {
            if (!only.empty() && Label(c).find(only) == std::string::npos) continue;
            const Picture& p = pictures.Get(c.picture);
            PrintRow(c.op == Op::Read ? RunRead(bench, c, p) : RunWrite(bench, c, p));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tb_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
