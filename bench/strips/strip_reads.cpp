// Reads of the strip row sources (uncompressed, PackBits, modified Huffman, T.4 and T.6) of
// tiffbridge against libtiff doing the same work: ReadBitmap of the whole image into a
// bottom-up DIB against TIFFReadEncodedStrip of every strip with its rows placed into the same
// kind of DIB as the filter places them (blue and red swapped, 4-bit samples widened to a byte,
// WhiteIsZero bits inverted) with the filter's own row helpers. Both sides' bitmaps are compared
// once before timing. Buffers are page-aligned on both sides, the files are read once before timing
// so that both find them in the page cache, runs alternate between the two and the median of each
// is reported.
//
//   tb_strip_bench [--runs N] [--only SUBSTRING] [--keep DIR] [--profile ours|theirs]
//   (--keep: the files are made there; --profile: only one side, for a profiler)
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dib.h"
#include "codecs/strip_rows.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"
#include "tiff/row_helpers.h"

namespace {

using tbbench::AlignedBuffer;
using tbbench::PAGE;

struct Picture {
    std::string name;
    uint32_t width, height;
    uint16_t bits, samples, photometric;
    std::vector<uint8_t> rows; // TIFF order: top row first
    std::vector<uint16_t> colorMap;
    size_t RowBytes() const { return (size_t(width) * bits * samples + 7) / 8; }
    uint16_t Depth() const { return samples == 3 ? 24 : bits == 1 ? 1 : 8; }
};

// The filter's bitmap for a picture.
struct Dib : tbbench::Dib {
    explicit Dib(const Picture& p) : tbbench::Dib(p.width, p.height, p.Depth()) {}
};

Picture MakePicture(const char* name, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples,
                    uint16_t photometric, tbtest::Pattern pattern) {
    Picture p{name,
              w,
              h,
              bits,
              samples,
              photometric,
              tbtest::MakeRows(pattern, w, h, bits, samples, 20261222),
              {}};
    if (photometric == 3) p.colorMap = tbtest::MakeColorMap(bits, 5);
    // A fax page is WhiteIsZero: the text pattern's white is 1, so turn it into 0 (pad bits 0).
    if (photometric == 0 && bits == 1) {
        const size_t rb = p.RowBytes();
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = p.rows.data() + y * rb;
            for (size_t i = 0; i < rb; ++i)
                row[i] = uint8_t(~row[i]);
            if (w % 8) row[rb - 1] &= uint8_t(0xFF << (8 - w % 8));
        }
    }
    return p;
}

// One decoded row placed as the filter places it, with the filter's own row helpers (the same
// SIMD swap, widening and inversion on both sides).
void PlaceRow(uint8_t* to, const uint8_t* from, const Picture& p) {
    const uint32_t w = p.width;
    if (p.samples == 3) {
        tb::CopySwappingRedBlue(to, from, w);
    } else if (p.bits == 4) {
        tb::WidenSamples(to, from, (w + 1) / 2, 4, !p.colorMap.empty());
    } else if (p.bits == 1 && p.photometric == 0) {
        const size_t n = (w + 7) / 8;
        std::memcpy(to, from, n);
        tb::InvertBytes(to, n);
    } else {
        std::memcpy(to, from, p.bits == 1 ? (w + 7) / 8 : w);
    }
}

void LibtiffRead(const std::string& path, const Picture& p, Dib& dib, AlignedBuffer& strip) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot open " + path);
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    const size_t rb = p.RowBytes();
    uint32_t y = 0;
    for (tstrip_t s = 0; s < strips; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data, -1);
        if (n < 0) throw std::runtime_error("libtiff cannot decode " + path);
        const uint32_t rows = uint32_t(size_t(n) / rb);
        for (uint32_t r = 0; r < rows && y < p.height; ++r, ++y)
            PlaceRow(dib.Row(y), strip.data + r * rb, p);
    }
    TIFFClose(tif);
}

int32_t FilterRead(const std::string& path, Dib& dib) {
    tbtest::FileBlock block(path);
    ProgressRecord progress{nullptr, 0};
    return ReadBitmap(block, &dib.desc, &progress);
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

void Compare(const std::string& label, size_t bytes, int runs, const std::function<void()>& ours,
             const std::function<void()>& theirs) {
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(Seconds(ours));
        b.push_back(Seconds(theirs));
    }
    const double ta = Median(a), tb = Median(b);
    std::printf(
        "%-22s tiffbridge %8.2f ms %7.0f MB/s   libtiff %8.2f ms %7.0f MB/s   ratio %5.2f\n",
        label.c_str(), ta * 1e3, bytes / ta / 1e6, tb * 1e3, bytes / tb / 1e6, tb / ta);
    std::fflush(stdout);
}

struct Scheme {
    const char* name;
    uint16_t compression;
    uint32_t t4Options;
};

} // namespace

int main(int argc, char** argv) {
    int runs = 11;
    std::string only;
    std::string keep;
    std::string profile; // "ours" or "theirs": only that side, `runs` times, for a profiler
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
        else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc)
            profile = argv[++i];
    }
    TIFFSetWarningHandler(nullptr);
    try {
        tbtest::TempDir temp;
        auto file = [&](const std::string& name) {
            return keep.empty() ? temp.File(name) : keep + "/" + name;
        };
        using tbtest::Pattern;
        struct Spec {
            const char* name;
            uint32_t width, height;
            uint16_t bits, samples, photometric;
            Pattern pattern;
        };
        const Spec specs[] = {
            {"grey", 4000, 8000, 8, 1, 1, Pattern::Photo},
            {"palette", 4000, 8000, 8, 1, 3, Pattern::Photo},
            {"grey4", 4000, 8000, 4, 1, 1, Pattern::Photo},
            {"rgb", 4000, 3000, 8, 3, 2, Pattern::Photo},
            {"bilevel", 8000, 10000, 1, 1, 0, Pattern::Text},
        };
        const std::vector<Scheme> bytes = {{"none", 1, 0}, {"packbits", 32773, 0}};
        const std::vector<Scheme> rgb = {{"none", 1, 0}};
        const std::vector<Scheme> bilevel = {
            {"none", 1, 0}, {"packbits", 32773, 0}, {"mh", 2, 0}, {"t4", 3, 4}, {"t6", 4, 0}};
        for (const Spec& spec : specs) {
            const auto& schemes = spec.samples == 3 ? rgb : spec.bits == 1 ? bilevel : bytes;
            const auto wanted = [&](const Scheme& s) {
                return only.empty() ||
                       (std::string(spec.name) + "-" + s.name).find(only) != std::string::npos;
            };
            if (std::none_of(schemes.begin(), schemes.end(), wanted)) continue;
            const Picture p = MakePicture(spec.name, spec.width, spec.height, spec.bits,
                                          spec.samples, spec.photometric, spec.pattern);
            Dib dib(p);
            Dib theirs(p);
            AlignedBuffer strip(1u << 20);
            for (const Scheme& s : schemes) {
                if (!wanted(s)) continue;
                const std::string label = p.name + "-" + s.name;
                const std::string path = file(label + ".tif");
                tbtest::TiffRecipe recipe = tbtest::MakeRecipe(p.width, p.height, p.bits, p.samples,
                                                               p.photometric, s.compression);
                recipe.t4Options = s.t4Options;
                recipe.colorMap = p.colorMap;
                tbtest::WriteTiff(path, recipe, p.rows);
                tbtest::ReadFile(path); // into the page cache
                const int32_t result = FilterRead(path, dib);
                if (result != 0)
                    throw std::runtime_error("ReadBitmap answers " + std::to_string(result) +
                                             " for " + path);
                LibtiffRead(path, p, theirs, strip);
                if (std::memcmp(dib.pixels.data, theirs.pixels.data,
                                size_t(dib.rowBytes) * p.height) != 0)
                    throw std::runtime_error("the bitmaps differ for " + path);
                if (profile == "ours" || profile == "theirs") {
                    for (int i = 0; i < runs; ++i)
                        if (profile == "ours")
                            FilterRead(path, dib);
                        else
                            LibtiffRead(path, p, theirs, strip);
                    continue;
                }
                Compare(
                    label, p.RowBytes() * p.height, runs, [&] { FilterRead(path, dib); },
                    [&] { LibtiffRead(path, p, theirs, strip); });
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tb_strip_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
