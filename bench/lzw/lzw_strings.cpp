// LZW reads and writes of tiffbridge against libtiff doing the same work, on pictures whose
// LZW strings differ in length: a scanned document page (long runs of white), a text page of
// black on white only (longer runs still), a picture of flat 4x4 blocks (repeated multi-byte
// strings), grey and RGB photos (short strings), each encoded by tiffcp with LZW and with LZW
// and the horizontal predictor; the document also with one row a strip (many small strips).
//
// A read is ReadBitmap of the whole image into a bottom-up DIB against TIFFReadEncodedStrip of
// every strip with the rows placed into the same kind of DIB (blue and red swapped for RGB);
// a write is WriteBitmap with LZW against libtiff's LZW encoding of the same rows, fetched from
// the DIB as the filter fetches them, in strips of the filter's size. Buffers are page-aligned
// on both sides; runs alternate between the two and the median of each is reported.
//
//   tb_lzw_bench [--runs N] [--only SUBSTRING] [--keep DIR]   (--keep: the files are made there)
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dib.h"
#include "interface/host_records.h"
#include "tiff/row_helpers.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace {

using tbbench::AlignedBuffer;
using tbbench::PAGE;

constexpr uint32_t STRIP_BUDGET = 12144; // the filter's uncompressed bytes per written strip

struct Picture {
    std::string name;
    uint32_t width, height;
    uint16_t samples;
    std::vector<uint8_t> rows; // top row first, RGB
    size_t RowBytes() const { return size_t(width) * samples; }
};

// The filter's bitmap for a picture.
struct Dib : tbbench::Dib {
    explicit Dib(const Picture& p) : tbbench::Dib(p.width, p.height, uint16_t(p.samples * 8)) {}
};

// A white A4 page at 300 dpi with text marks in a few dark levels and grey edges, as a scanner
// delivers it: the text pattern drawn at a third of the size, enlarged three times.
Picture DocumentPage() {
    const uint32_t w = 2480, h = 3508, f = 3;
    const std::vector<uint8_t> small =
        tbtest::MakeRows(tbtest::Pattern::Text, w / f + 1, h / f + 1, 8, 1, 7);
    std::vector<uint8_t> marks(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            marks[size_t(y) * w + x] = small[size_t(y / f) * (w / f + 1) + x / f];
    Picture p{"document", w, h, 1, marks};
    for (uint32_t y = 0; y < p.height; ++y) {
        uint8_t* row = p.rows.data() + y * p.width;
        const uint8_t* ink = marks.data() + y * p.width;
        for (uint32_t x = 0; x < p.width; ++x) {
            if (ink[x] == 0)
                row[x] = uint8_t(16 + ((x * 7 + y * 13) >> 2) % 48);
            else if ((x > 0 && ink[x - 1] == 0) || (x + 1 < p.width && ink[x + 1] == 0))
                row[x] = 176;
        }
    }
    return p;
}

// A page of black text on white, nothing else: the text pattern enlarged three times.
Picture TextPage() {
    const uint32_t w = 2480, h = 3508, f = 3;
    const std::vector<uint8_t> small =
        tbtest::MakeRows(tbtest::Pattern::Text, w / f + 1, h / f + 1, 8, 1, 7);
    Picture p{"text", w, h, 1, std::vector<uint8_t>(size_t(w) * h)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.rows[size_t(y) * w + x] = small[size_t(y / f) * (w / f + 1) + x / f] ? 255 : 0;
    return p;
}

// A photo enlarged four times by repeating pixels: every 4x4 block one colour.
Picture FlatBlocks() {
    const uint32_t w = 2000, h = 2000, f = 4;
    const std::vector<uint8_t> small =
        tbtest::MakeRows(tbtest::Pattern::Photo, w / f, h / f, 8, 3, 11);
    Picture p{"blocks-rgb", w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(&p.rows[(size_t(y) * w + x) * 3],
                        &small[(size_t(y / f) * (w / f) + x / f) * 3], 3);
    return p;
}

Picture Photo(const char* name, uint32_t w, uint32_t h, uint16_t samples) {
    return Picture{name, w, h, samples,
                   tbtest::MakeRows(tbtest::Pattern::Photo, w, h, 8, samples, 20261222)};
}

void PlaceRow(uint8_t* to, const uint8_t* from, uint32_t width, uint16_t samples) {
    if (samples == 3) {
        tb::CopySwappingRedBlue(to, from, width); // the filter's own SIMD swap
    } else {
        std::memcpy(to, from, width);
    }
}

void FetchRow(uint8_t* to, const uint8_t* from, uint32_t width, uint16_t samples) {
    PlaceRow(to, from, width, samples); // the swap is its own inverse
}

void LibtiffRead(const std::string& path, const Picture& p, Dib& dib, AlignedBuffer& strip) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot open " + path);
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    uint32_t y = 0;
    for (tstrip_t s = 0; s < strips; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data, -1);
        if (n < 0) throw std::runtime_error("libtiff cannot decode " + path);
        const uint32_t rows = uint32_t(size_t(n) / p.RowBytes());
        for (uint32_t r = 0; r < rows && y < p.height; ++r, ++y)
            PlaceRow(dib.Row(y), strip.data + r * p.RowBytes(), p.width, p.samples);
    }
    TIFFClose(tif);
}

void LibtiffWrite(const std::string& path, const Picture& p, Dib& dib, AlignedBuffer& strip) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("libtiff cannot create " + path);
    const size_t rb = p.RowBytes();
    const uint32_t rowsPerStrip = uint32_t(std::max<size_t>(1, STRIP_BUDGET / rb));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.samples == 3 ? 2 : 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (uint32_t y = 0, s = 0; y < p.height; y += rowsPerStrip, ++s) {
        const uint32_t n = std::min(rowsPerStrip, p.height - y);
        for (uint32_t r = 0; r < n; ++r)
            FetchRow(strip.data + r * rb, dib.Row(y + r), p.width, p.samples);
        if (TIFFWriteEncodedStrip(tif, s, strip.data, tmsize_t(n * rb)) < 0)
            throw std::runtime_error("libtiff cannot write " + path);
    }
    TIFFClose(tif);
}

int32_t FilterRead(const std::string& path, Dib& dib) {
    tbtest::FileBlock block(path);
    ProgressRecord progress{nullptr, 0};
    return ReadBitmap(block, &dib.desc, &progress);
}

int32_t FilterWrite(const std::string& path, Dib& dib) {
    tbtest::FileBlock block(path);
    ProgressRecord progress{nullptr, 1};
    return WriteBitmap(&dib.desc, block, &progress);
}

double Seconds(const std::function<void()>& op) {
    const auto start = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs both sides `runs` times, alternating, and prints their medians.
void Compare(const std::string& label, size_t bytes, int runs, const std::function<void()>& ours,
             const std::function<void()>& theirs) {
    ours();
    theirs();
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(Seconds(ours));
        b.push_back(Seconds(theirs));
    }
    const double ta = Median(a), tb = Median(b);
    std::printf(
        "%-26s tiffbridge %8.2f ms %7.0f MB/s   libtiff %8.2f ms %7.0f MB/s   ratio %5.2f\n",
        label.c_str(), ta * 1e3, bytes / ta / 1e6, tb * 1e3, bytes / tb / 1e6, tb / ta);
    std::fflush(stdout);
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 9;
    std::string only;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
    }
    TIFFSetWarningHandler(nullptr);
    try {
        tbtest::TempDir temp;
        auto file = [&](const std::string& name) {
            return keep.empty() ? temp.File(name) : keep + "/" + name;
        };
        std::vector<Picture> pictures;
        pictures.push_back(DocumentPage());
        pictures.push_back(TextPage());
        pictures.push_back(FlatBlocks());
        pictures.push_back(Photo("photo-grey", 2000, 3000, 1));
        pictures.push_back(Photo("photo-rgb", 2000, 1500, 3));
        for (const Picture& p : pictures) {
            const std::string plain = file(p.name + ".tif");
            tbtest::WriteTiff(
                plain,
                tbtest::MakeRecipe(p.width, p.height, 8, p.samples, p.samples == 3 ? 2 : 1, 1),
                p.rows);
            const size_t bytes = p.rows.size();
            Dib dib(p);
            AlignedBuffer strip(bytes + PAGE);
            struct Variant {
                const char* suffix;
                const char* options; // of tiffcp
            };
            std::vector<Variant> variants{{"", "-c lzw"}, {"-pred", "-c lzw:2"}};
            if (p.name == "document") variants.push_back({"-rows", "-c lzw -r 1"});
            for (const Variant& v : variants) {
                const std::string label = "read " + p.name + v.suffix;
                if (!only.empty() && label.find(only) == std::string::npos) continue;
                const std::string path = file(p.name + "-lzw" + v.suffix + ".tif");
                Run("tiffcp " + std::string(v.options) + " " + plain + " " + path);
                if (FilterRead(path, dib) != 0)
                    throw std::runtime_error("ReadBitmap refuses " + path);
                Compare(
                    label, bytes, runs, [&] { FilterRead(path, dib); },
                    [&] { LibtiffRead(path, p, dib, strip); });
            }
            const std::string label = "write " + p.name;
            if (!only.empty() && label.find(only) == std::string::npos) continue;
            FilterRead(plain, dib);
            const std::string ours = file("out-" + p.name + ".tif");
            const std::string theirs = file("out-libtiff-" + p.name + ".tif");
            if (FilterWrite(ours, dib) != 0) throw std::runtime_error("WriteBitmap fails");
            Compare(
                label, bytes, runs, [&] { FilterWrite(ours, dib); },
                [&] { LibtiffWrite(theirs, p, dib, strip); });
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tb_lzw_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
