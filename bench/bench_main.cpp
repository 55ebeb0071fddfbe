// Speed and memory of tiffbridge against libtiff on the same files, in the same run.
//
// The program makes its pictures once (photos, a noisy photo, a scanned document page, a
// picture of flat 4x4 blocks, a text page), has libtiff encode each into the variants the
// filter reads, and then measures, interleaved by Google Benchmark's random interleaving:
//   read/FILE/tiffbridge      ReadBitmap of the whole image into a bottom-up DIB
//   read/FILE/libtiff         TIFFReadEncodedStrip of every strip into one buffer (bare)
//   read/FILE/libtiff-equal   the same strips, each decoded into one strip buffer and its rows
//                             placed into the same DIB as the filter places them: bottom-up,
//                             red and blue swapped, WhiteIsZero inverted, 4-bit samples
//                             widened to bytes, the ColorMap turned into the DIB's palette
//   write/FILE/tiffbridge     WriteBitmap of the whole DIB (uncompressed or LZW)
//   write/FILE/libtiff        TIFFWriteEncodedStrip of the TIFF-ordered rows (bare)
//   write/FILE/libtiff-equal  the same strips, each gathered from the DIB first: rows turned
//                             top-down, blue and red swapped
// Every buffer either side is handed (the DIBs, libtiff's strip and image buffers) starts on
// a page and is touched before timing, so that neither side pays for page faults or for 4K
// aliasing between source and destination. The files to read lie in a folder on disk and are
// read through once before each measurement, so that they sit in the page cache as after a
// first read; libtiff opens them as it does by default. Written files go to a RAM-backed
// folder. Both sides open and close the file in every operation, and both write strips of as
// many rows as the filter puts in one.
//
// Throughput is the decoded image size as TIFF stores it uncompressed (packed bits for
// bilevel and 4-bit) per second. Each filter benchmark also reports peak_bytes (the most
// memory allocated through the platform layer during one operation), strips (the file's strip
// count: the strip table takes 8 bytes per strip) and file_bytes.
//
//   tb_bench [--short] [--dir FOLDER] [Google Benchmark flags]
// --short makes small pictures; --dir names the folder in which the files to read are made
// (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"

namespace {

using tbtest::FileBlock;

constexpr size_t PAGE_BYTES = 4096;
constexpr uint32_t STRIP_TABLE_BYTES_PER_STRIP = 8; // an offset and a byte count

constexpr int16_t TYPE_FLAG_GREY_RAMP = 1; // the palette is a grey ramp: no ColorMap

// Memory that starts on a page, every byte of it touched once.
struct PageFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using PageBuffer = std::unique_ptr<uint8_t, PageFree>;

PageBuffer AllocPages(size_t bytes) {
    const size_t rounded = (std::max<size_t>(bytes, 1) + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(PAGE_BYTES, rounded));
    if (p == nullptr) throw std::runtime_error("out of memory");
    std::memset(p, 0, rounded);
    return PageBuffer(p);
}

// A page-aligned buffer that grows to the largest size asked of it; shared by benchmarks,
// which run one at a time.
struct SharedBuffer {
    PageBuffer data;
    size_t size = 0;
    void Reserve(size_t bytes) {
        if (bytes > size) {
            data = AllocPages(bytes);
            size = bytes;
        }
    }
};

struct Picture {
    std::string name;
    uint32_t width, height;
    uint16_t bits, samples, photometric;
    PageBuffer rows; // TIFF order: top row first, RGB, packed bits
    std::vector<uint16_t> colorMap;
    size_t RowBytes() const { return (size_t(width) * bits * samples + 7) / 8; }
    size_t Bytes() const { return RowBytes() * height; }
};

// A bottom-up DIB in page-aligned memory, with the descriptor of the whole image as its area.
struct Dib {
    BitmapInfoHeader header{};
    PageBuffer pixels;
    std::vector<RgbQuad> palette = std::vector<RgbQuad>(256, RgbQuad{0, 0, 0, 0});
    ImageDescriptor desc{};
    uint32_t stride = 0;

    Dib(uint32_t width, uint32_t height, uint16_t depth) {
        header.biSize = sizeof(BitmapInfoHeader);
        header.biWidth = int32_t(width);
        header.biHeight = int32_t(height);
        header.biPlanes = 1;
        header.biBitCount = depth;
        stride = (width * depth + 31) / 32 * 4;
        pixels = AllocPages(size_t(stride) * height);
        desc.Buffer = pixels.get();
        desc.RowBytes = uint16_t(stride);
        desc.Palette = depth == 24 ? nullptr : palette.data();
        desc.Header = &header;
        desc.StartX = 0;
        desc.StartY = 0;
        desc.EndX = uint16_t(width - 1);
        desc.EndY = uint16_t(height - 1);
    }
    uint8_t* Row(uint32_t topRow) {
        return pixels.get() + size_t(stride) * (uint32_t(header.biHeight) - 1 - topRow);
    }
};

uint16_t DibDepth(const Picture& p) {
    return p.samples == 3 ? 24 : p.bits == 1 ? 1 : 8;
}

struct Variant {
    const char* name;
    uint16_t compression, predictor;
    uint32_t t4Options;
};

struct BenchFile {
    std::string label; // picture-variant
    std::string path;
    const Picture* picture;
    Dib* dib;
    size_t fileBytes;
};

uint32_t Hash(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

Picture NewPicture(const std::string& name, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples,
                   uint16_t photometric) {
    Picture p{name, w, h, bits, samples, photometric, nullptr, {}};
    p.rows = AllocPages(p.Bytes());
    return p;
}

Picture FromPattern(const std::string& name, uint32_t w, uint32_t h, uint16_t bits,
                    uint16_t samples, uint16_t photometric, tbtest::Pattern pattern) {
    Picture p = NewPicture(name, w, h, bits, samples, photometric);
    const std::vector<uint8_t> rows = tbtest::MakeRows(pattern, w, h, bits, samples, 20261222);
    std::memcpy(p.rows.get(), rows.data(), rows.size());
    if (photometric == PHOTOMETRIC_PALETTE) p.colorMap = tbtest::MakeColorMap(bits, 5);
    // The text pattern's white is 1; WhiteIsZero pages store it as 0.
    if (photometric == PHOTOMETRIC_MINISWHITE) {
        const size_t rb = p.RowBytes();
        const uint32_t tail = w % 8;
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = p.rows.get() + y * rb;
            for (size_t i = 0; i < rb; ++i)
                row[i] = uint8_t(~row[i]);
            if (tail) row[rb - 1] &= uint8_t(0xFF << (8 - tail));
        }
    }
    return p;
}

// A photo with the sensor noise of a high sensitivity: each sample moved by up to +-40 levels,
// which LZW cannot model (the file comes out larger than the image).
Picture NoisyPhoto(uint32_t w, uint32_t h) {
    Picture p = FromPattern("noisy", w, h, 8, 3, PHOTOMETRIC_RGB, tbtest::Pattern::Photo);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    uint8_t* s = p.rows.get();
    for (size_t i = 0; i < p.Bytes(); ++i)
        s[i] = uint8_t(std::clamp(int(s[i]) + noise(random) + noise(random), 0, 255));
    return p;
}

// A scanned page at 300 dpi as 8-bit grey: paper white at 255 (the scanner clips it) and
// text of 10-point size, its ink at darker levels that vary from pixel to pixel.
Picture DocumentPage(uint32_t w, uint32_t h) {
    constexpr uint32_t SCALE = 3; // the text pattern's glyphs, 11 pixels high, at 300 dpi
    const uint32_t tw = (w + SCALE - 1) / SCALE, th = (h + SCALE - 1) / SCALE;
    const std::vector<uint8_t> text =
        tbtest::MakeRows(tbtest::Pattern::Text, tw, th, 8, 1, 20261222);
    Picture p = NewPicture("document", w, h, 8, 1, PHOTOMETRIC_MINISBLACK);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool paper = text[size_t(y / SCALE) * tw + x / SCALE] != 0;
            p.rows.get()[size_t(y) * w + x] = paper ? 255 : uint8_t(20 + Hash(x, y) % 48);
        }
    return p;
}

// An RGB picture of flat 4x4 blocks, each the colour of the photo at its corner (as an
// enlarged or block-coded picture has).
Picture FlatBlocks(uint32_t w, uint32_t h) {
    Picture p = FromPattern("blocks", w, h, 8, 3, PHOTOMETRIC_RGB, tbtest::Pattern::Photo);
    constexpr uint32_t BLOCK = 4;
    uint8_t* s = p.rows.get();
    const size_t rb = p.RowBytes();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                s[y * rb + 3 * x + c] = s[(y / BLOCK * BLOCK) * rb + 3 * (x / BLOCK * BLOCK) + c];
    return p;
}

// The filter's DIB for a picture: bottom-up rows, blue-green-red, 1 = white, one byte per
// pixel below 8 bits; the palette as the filter fills it.
std::unique_ptr<Dib> MakeDib(const Picture& p) {
    const uint16_t depth = DibDepth(p);
    auto dib = std::make_unique<Dib>(p.width, p.height, depth);
    const size_t rb = p.RowBytes();
    for (uint32_t y = 0; y < p.height; ++y) {
        uint8_t* dst = dib->Row(y);
        const uint8_t* src = p.rows.get() + y * rb;
        if (depth == 24) {
            for (uint32_t x = 0; x < p.width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else if (depth == 1 && p.photometric == PHOTOMETRIC_MINISWHITE) {
            for (size_t i = 0; i < rb; ++i)
                dst[i] = uint8_t(~src[i]);
        } else {
            std::memcpy(dst, src, rb);
        }
    }
    if (depth == 8) {
        for (int i = 0; i < 256; ++i)
            dib->palette[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        dib->desc.Colors = 256;
        dib->desc.TypeFlags = TYPE_FLAG_GREY_RAMP;
    } else if (depth == 1) {
        dib->palette[1] = RgbQuad{255, 255, 255, 0};
        dib->desc.Colors = 2;
    }
    return dib;
}

// Peak bytes allocated through the platform layer while `op` runs.
template <typename Op> size_t PeakBytes(Op op) {
    const size_t before = tb::platform::GetMemoryCounters().liveBytes;
    tb::platform::ResetPeakMemory();
    op();
    const size_t peak = tb::platform::GetMemoryCounters().peakBytes;
    return peak > before ? peak - before : 0;
}

void Check(int32_t result, const std::string& what) {
    if (result != 0) throw std::runtime_error(what + " failed with " + std::to_string(result));
}

// Reads the file through once, so that it sits in the page cache.
void Recache(const std::string& path) {
    static std::vector<char> sink(1 << 20);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    while (::read(fd, sink.data(), sink.size()) > 0) {
    }
    ::close(fd);
}

TIFF* OpenTiff(const std::string& path, const char* mode) {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif) throw std::runtime_error("libtiff cannot open " + path);
    return tif;
}

struct TiffShape {
    uint32_t strips = 0, rowsPerStrip = 0;
    size_t stripBytes = 0;
};

TiffShape ShapeOf(const std::string& path) {
    TIFF* tif = OpenTiff(path, "r");
    TiffShape s;
    s.strips = TIFFNumberOfStrips(tif);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
    s.stripBytes = size_t(TIFFStripSize(tif));
    TIFFClose(tif);
    return s;
}

int32_t FilterRead(const BenchFile& f) {
    FileBlock block(f.path);
    ProgressRecord progress{nullptr, 0};
    return ReadBitmap(block, &f.dib->desc, &progress);
}

// Every strip decoded into `out`, one after the other.
void LibtiffReadBare(const BenchFile& f, uint8_t* out) {
    TIFF* tif = OpenTiff(f.path, "r");
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    size_t offset = 0;
    for (tstrip_t s = 0; s < strips; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, out + offset, -1);
        if (n < 0) throw std::runtime_error("libtiff cannot decode " + f.path);
        offset += size_t(n);
    }
    TIFFClose(tif);
}

// Red and blue swapped between a TIFF row and a DIB row (either way).
void SwapRedBlue(const uint8_t* __restrict src, uint8_t* __restrict dst, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
    }
}

// One decoded row into the DIB's row, as the filter places it.
void PlaceRow(const Picture& p, bool invert, const uint8_t* __restrict src,
              uint8_t* __restrict dst) {
    const uint32_t w = p.width;
    if (p.samples == 3) {
        SwapRedBlue(src, dst, w);
    } else if (p.bits == 8) {
        if (invert) {
            for (uint32_t x = 0; x < w; ++x)
                dst[x] = uint8_t(~src[x]);
        } else {
            std::memcpy(dst, src, w);
        }
    } else if (p.bits == 4) {
        // Palette indexes as they are; grey levels in the byte's top bits.
        const unsigned shift = p.photometric == PHOTOMETRIC_PALETTE ? 0 : 4;
        const uint8_t flip = invert ? 0xFF : 0x00;
        for (uint32_t i = 0; i < w / 2; ++i) {
            const uint8_t b = src[i];
            dst[2 * i] = uint8_t(((b >> 4) << shift) ^ flip);
            dst[2 * i + 1] = uint8_t(((b & 0x0F) << shift) ^ flip);
        }
        if (w % 2) dst[w - 1] = uint8_t(((src[w / 2] >> 4) << shift) ^ flip);
    } else {
        const size_t n = (w + 7) / 8;
        if (invert) {
            for (size_t i = 0; i < n; ++i)
                dst[i] = uint8_t(~src[i]);
        } else {
            std::memcpy(dst, src, n);
        }
        if (w % 8) dst[n - 1] &= uint8_t(0xFF << (8 - w % 8));
    }
}

// Every strip decoded into one strip buffer and its rows placed into the DIB; a palette
// image's ColorMap turned into the DIB's palette first.
void LibtiffReadPlaced(const BenchFile& f, uint8_t* strip) {
    const Picture& p = *f.picture;
    Dib& dib = *f.dib;
    TIFF* tif = OpenTiff(f.path, "r");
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
    const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const size_t rowBytes = size_t(TIFFScanlineSize(tif));
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    for (tstrip_t s = 0; s < strips; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip, -1);
        if (n < 0) throw std::runtime_error("libtiff cannot decode " + f.path);
        const uint32_t first = s * rowsPerStrip;
        const uint32_t rows = std::min<uint32_t>(uint32_t(size_t(n) / rowBytes), p.height - first);
        for (uint32_t r = 0; r < rows; ++r)
            PlaceRow(p, invert, strip + r * rowBytes, dib.Row(first + r));
    }
    TIFFClose(tif);
}

int32_t FilterWrite(const std::string& path, Dib& dib, bool lzw) {
    FileBlock block(path);
    ProgressRecord progress{nullptr, lzw ? 1 : 0};
    return WriteBitmap(&dib.desc, block, &progress);
}

TIFF* StartLibtiffWrite(const std::string& path, const Picture& p, uint16_t photometric,
                        uint16_t compression, uint32_t rowsPerStrip) {
    TIFF* tif = OpenTiff(path, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    return tif;
}

// The picture's TIFF-ordered rows, straight.
void LibtiffWriteBare(const std::string& path, const Picture& p, const uint8_t* rows,
                      uint16_t compression, uint32_t rowsPerStrip) {
    TIFF* tif = StartLibtiffWrite(path, p, p.photometric, compression, rowsPerStrip);
    const size_t rb = p.RowBytes();
    for (uint32_t y = 0, s = 0; y < p.height; y += rowsPerStrip, ++s) {
        const uint32_t n = std::min(rowsPerStrip, p.height - y);
        if (TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(rows + y * rb), tmsize_t(n * rb)) <
            0)
            throw std::runtime_error("libtiff cannot write " + path);
    }
    TIFFClose(tif);
}

// Each strip gathered from the DIB into one strip buffer (rows top-down, red and blue in
// TIFF's order), then written as the filter writes it (a bilevel page BlackIsZero, with the
// DIB's 1 = white).
void LibtiffWriteGathered(const std::string& path, const Picture& p, Dib& dib, uint8_t* strip,
                          uint16_t compression, uint32_t rowsPerStrip) {
    const uint16_t photometric = p.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFF* tif = StartLibtiffWrite(path, p, photometric, compression, rowsPerStrip);
    const size_t rb = p.RowBytes();
    for (uint32_t y = 0, s = 0; y < p.height; y += rowsPerStrip, ++s) {
        const uint32_t n = std::min(rowsPerStrip, p.height - y);
        for (uint32_t r = 0; r < n; ++r) {
            const uint8_t* src = dib.Row(y + r);
            uint8_t* dst = strip + r * rb;
            if (p.samples == 3)
                SwapRedBlue(src, dst, p.width);
            else
                std::memcpy(dst, src, rb);
        }
        if (TIFFWriteEncodedStrip(tif, s, strip, tmsize_t(n * rb)) < 0)
            throw std::runtime_error("libtiff cannot write " + path);
    }
    TIFFClose(tif);
}

// A folder of its own under the system's temporary folder (on disk, unlike tbtest::TempDir's
// RAM-backed one), removed with its files.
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

struct Setup {
    explicit Setup(const std::string& parent) : readDir(parent) {}
    DiskDir readDir;
    tbtest::TempDir writeDir;
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<std::unique_ptr<Dib>> dibs;
    std::vector<BenchFile> files;
    SharedBuffer image, strip;
};

void AddPicture(Setup& s, Picture picture, const std::vector<Variant>& variants) {
    s.pictures.push_back(std::make_unique<Picture>(std::move(picture)));
    const Picture& p = *s.pictures.back();
    s.dibs.push_back(MakeDib(p));
    const std::vector<uint8_t> rows(p.rows.get(), p.rows.get() + p.Bytes());
    for (const Variant& v : variants) {
        tbtest::TiffRecipe recipe =
            tbtest::MakeRecipe(p.width, p.height, p.bits, p.samples, p.photometric, v.compression);
        recipe.predictor = v.predictor;
        recipe.t4Options = v.t4Options;
        recipe.colorMap = p.colorMap;
        const std::string label = p.name + "-" + v.name;
        const std::string path = s.readDir.File(label + ".tif");
        tbtest::WriteTiff(path, recipe, rows);
        s.files.push_back(
            BenchFile{label, path, &p, s.dibs.back().get(), std::filesystem::file_size(path)});
    }
}

void Build(Setup& s, bool shortMode) {
    const uint32_t k = shortMode ? 10 : 1;
    const Variant none{"none", COMPRESSION_NONE, PREDICTOR_NONE, 0};
    const Variant packbits{"packbits", COMPRESSION_PACKBITS, PREDICTOR_NONE, 0};
    const Variant lzw{"lzw", COMPRESSION_LZW, PREDICTOR_NONE, 0};
    const Variant lzwPred{"lzw-pred", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 0};
    using tbtest::Pattern;
    AddPicture(
        s, FromPattern("grey", 4000 / k, 8000 / k, 8, 1, PHOTOMETRIC_MINISBLACK, Pattern::Photo),
        {none, packbits, lzw, lzwPred});
    AddPicture(
        s, FromPattern("palette", 4000 / k, 4000 / k, 8, 1, PHOTOMETRIC_PALETTE, Pattern::Photo),
        {none, packbits, lzw, lzwPred});
    // The filter reads 4-bit images uncompressed and PackBits-compressed, not LZW-compressed.
    AddPicture(
        s, FromPattern("grey4", 4000 / k, 4000 / k, 4, 1, PHOTOMETRIC_MINISBLACK, Pattern::Photo),
        {none, packbits});
    AddPicture(
        s, FromPattern("palette4", 4000 / k, 4000 / k, 4, 1, PHOTOMETRIC_PALETTE, Pattern::Photo),
        {none, packbits});
    AddPicture(s, FromPattern("rgb", 4000 / k, 4000 / k, 8, 3, PHOTOMETRIC_RGB, Pattern::Photo),
               {none, lzw, lzwPred});
    AddPicture(s, NoisyPhoto(4000 / k, 3000 / k), {lzw, lzwPred});
    AddPicture(s, DocumentPage(2480 / k, 3508 / k), {packbits, lzw});
    AddPicture(s, FlatBlocks(4000 / k, 4000 / k), {lzw});
    AddPicture(
        s, FromPattern("bilevel", 8000 / k, 10000 / k, 1, 1, PHOTOMETRIC_MINISWHITE, Pattern::Text),
        {none,
         packbits,
         {"mh", COMPRESSION_CCITTRLE, PREDICTOR_NONE, 0},
         {"t4", COMPRESSION_CCITTFAX3, PREDICTOR_NONE, GROUP3OPT_FILLBITS},
         {"t6", COMPRESSION_CCITTFAX4, PREDICTOR_NONE, 0}});
}

template <typename Body> void Register(const std::string& name, Body body) {
    benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void SetCounters(benchmark::State& state, const Picture& p, size_t peak, uint32_t strips,
                 size_t fileBytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.Bytes()));
    state.counters["peak_bytes"] = double(peak);
    state.counters["strips"] = double(strips);
    state.counters["strip_table_bytes"] = double(size_t(strips) * STRIP_TABLE_BYTES_PER_STRIP);
    state.counters["file_bytes"] = double(fileBytes);
    state.counters["raw_bytes"] = double(p.Bytes());
}

void RegisterReads(Setup& s) {
    for (const BenchFile& f : s.files) {
        const Picture& p = *f.picture;
        // A variant the filter refuses is reported and left out of the table.
        if (const int32_t result = FilterRead(f); result != 0) {
            std::fprintf(stderr, "tb_bench: ReadBitmap of %s answers %d: not measured\n",
                         f.label.c_str(), int(result));
            continue;
        }
        const size_t peak = PeakBytes([&] { FilterRead(f); });
        const TiffShape shape = ShapeOf(f.path);
        s.image.Reserve(shape.stripBytes * shape.strips);
        s.strip.Reserve(shape.stripBytes);
        SharedBuffer* image = &s.image;
        SharedBuffer* strip = &s.strip;
        Register("read/" + f.label + "/tiffbridge", [f, peak, shape](benchmark::State& state) {
            Recache(f.path);
            for (auto _ : state)
                if (FilterRead(f) != 0) state.SkipWithError("ReadBitmap failed");
            SetCounters(state, *f.picture, peak, shape.strips, f.fileBytes);
        });
        Register("read/" + f.label + "/libtiff", [f, image, &p](benchmark::State& state) {
            Recache(f.path);
            for (auto _ : state)
                LibtiffReadBare(f, image->data.get());
            state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.Bytes()));
        });
        Register("read/" + f.label + "/libtiff-equal", [f, strip, &p](benchmark::State& state) {
            Recache(f.path);
            for (auto _ : state)
                LibtiffReadPlaced(f, strip->data.get());
            state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.Bytes()));
        });
    }
}

// Writing: the photos and the text page uncompressed, the photos with LZW too.
void RegisterWrites(Setup& s) {
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        const Picture* p = s.pictures[i].get();
        if (p->name != "grey" && p->name != "rgb" && p->name != "bilevel") continue;
        // A DIB of its own: the reads of the same picture, interleaved with the writes, set
        // the palette and flags of theirs.
        s.dibs.push_back(MakeDib(*p));
        Dib* dib = s.dibs.back().get();
        for (bool lzw : {false, true}) {
            if (lzw && p->bits == 1) continue;
            const std::string label = p->name + (lzw ? "-lzw" : "-none");
            const std::string ours = s.writeDir.File("out-" + label + ".tif");
            const std::string theirs = s.writeDir.File("out-libtiff-" + label + ".tif");
            Check(FilterWrite(ours, *dib, lzw), "WriteBitmap of " + label);
            const size_t peak = PeakBytes([&] { FilterWrite(ours, *dib, lzw); });
            const TiffShape shape = ShapeOf(ours);
            const size_t fileBytes = std::filesystem::file_size(ours);
            const uint16_t compression = lzw ? COMPRESSION_LZW : COMPRESSION_NONE;
            s.strip.Reserve(p->RowBytes() * shape.rowsPerStrip);
            SharedBuffer* strip = &s.strip;
            Register("write/" + label + "/tiffbridge",
                     [ours, dib, lzw, p, peak, shape, fileBytes](benchmark::State& state) {
                         for (auto _ : state)
                             if (FilterWrite(ours, *dib, lzw) != 0)
                                 state.SkipWithError("WriteBitmap failed");
                         SetCounters(state, *p, peak, shape.strips, fileBytes);
                     });
            Register("write/" + label + "/libtiff", [theirs, p, compression,
                                                     shape](benchmark::State& state) {
                for (auto _ : state)
                    LibtiffWriteBare(theirs, *p, p->rows.get(), compression, shape.rowsPerStrip);
                state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p->Bytes()));
            });
            Register("write/" + label + "/libtiff-equal",
                     [theirs, p, dib, strip, compression, shape](benchmark::State& state) {
                         for (auto _ : state)
                             LibtiffWriteGathered(theirs, *p, *dib, strip->data.get(), compression,
                                                  shape.rowsPerStrip);
                         state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p->Bytes()));
                     });
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    bool shortMode = false;
    std::string dir;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            shortMode = true;
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else
            args.push_back(argv[i]);
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    TIFFSetWarningHandler(nullptr);
    try {
        Setup setup(dir);
        Build(setup, shortMode);
        RegisterReads(setup);
        RegisterWrites(setup);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tb_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
