// Speed and memory of tiffbridge against libtiff on the same files, in the same run.
//
// The program makes three deterministic pictures once (a grey photo, an RGB photo and a
// scanned text page), has libtiff encode each into every variant the filter reads, and then
// measures, interleaved by Google Benchmark's random interleaving:
//   read/FILE/tiffbridge   ReadBitmap of the whole image into a bottom-up DIB
//   read/FILE/libtiff      TIFFReadEncodedStrip of every strip into one buffer
//   write/FILE/tiffbridge  WriteBitmap of the whole DIB (uncompressed or LZW)
//   write/FILE/libtiff     TIFFWriteEncodedStrip of the same rows, same compression
// Throughput is the decoded image size (packed bits for bilevel) per second. Each filter
// benchmark also reports peak_bytes: the most memory allocated through the platform layer
// during one operation.
//
//   tb_bench [--short] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace {

using tbtest::FileBlock;
using tbtest::TestBitmap;

constexpr uint32_t STRIP_BUDGET = 12144;

struct Picture {
    std::string name;
    uint32_t width, height;
    uint16_t bits, samples, photometric;
    std::vector<uint8_t> rows; // TIFF order: top row first, RGB, packed bits
    size_t RowBytes() const { return (size_t(width) * bits * samples + 7) / 8; }
    size_t Bytes() const { return RowBytes() * height; }
};

struct Variant {
    const char* name;
    uint16_t compression, predictor;
    uint32_t t4Options;
};

struct BenchFile {
    std::string label; // picture-variant
    std::string path;
    const Picture* picture;
    uint16_t compression, predictor;
};

Picture MakePicture(const std::string& name, uint32_t w, uint32_t h, uint16_t bits,
                    uint16_t samples, uint16_t photometric, tbtest::Pattern pattern) {
    Picture p{name,
              w,
              h,
              bits,
              samples,
              photometric,
              tbtest::MakeRows(pattern, w, h, bits, samples, 20261222)};
    // Fax pages are WhiteIsZero: the text pattern's white is 1, so turn it into 0.
    if (photometric == 0)
        for (auto& b : p.rows)
            b = uint8_t(~b);
    if (photometric == 0 && w % 8) {
        const size_t rb = p.RowBytes();
        const uint8_t pad = uint8_t(0xFF >> (w % 8));
        for (uint32_t y = 0; y < h; ++y)
            p.rows[y * rb + rb - 1] &= uint8_t(~pad);
    }
    return p;
}

// The filter's bitmap for a picture: bottom-up rows, blue-green-red, 1 = white.
std::unique_ptr<TestBitmap> MakeBitmap(const Picture& p) {
    const uint16_t depth = p.samples == 3 ? 24 : p.bits == 1 ? 1 : 8;
    auto bmp = std::make_unique<TestBitmap>(int32_t(p.width), int32_t(p.height), depth);
    const size_t rb = p.RowBytes();
    for (uint32_t y = 0; y < p.height; ++y) {
        uint8_t* dst = bmp->Row(y);
        const uint8_t* src = p.rows.data() + y * rb;
        if (depth == 24) {
            for (uint32_t x = 0; x < p.width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else if (depth == 1 && p.photometric == 0) {
            for (size_t i = 0; i < rb; ++i)
                dst[i] = uint8_t(~src[i]);
        } else {
            std::memcpy(dst, src, rb);
        }
    }
    if (depth == 8) {
        for (int i = 0; i < 256; ++i)
            bmp->palette[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        bmp->desc.Colors = 256;
        bmp->desc.TypeFlags = 1; // a grey ramp: no ColorMap in the file
    } else if (depth == 1) {
        bmp->palette[1] = RgbQuad{255, 255, 255, 0};
        bmp->desc.Colors = 2;
    }
    return bmp;
}

// Peak bytes allocated through the platform layer while `op` runs.
template <typename Op> size_t PeakBytes(Op op) {
    const size_t before = tb::platform::GetMemoryCounters().liveBytes;
    tb::platform::ResetPeakMemory();
    op();
    const size_t peak = tb::platform::GetMemoryCounters().peakBytes;
    return peak > before ? peak - before : 0;
}

void Check(int32_t result, const char* what) {
    if (result != 0)
        throw std::runtime_error(std::string(what) + " failed with " + std::to_string(result));
}

int32_t FilterRead(const BenchFile& f, TestBitmap& bmp) {
    FileBlock block(f.path);
    ProgressRecord progress{nullptr, 0};
    bmp.SetArea(0, 0, uint16_t(f.picture->width - 1), uint16_t(f.picture->height - 1));
    return ReadBitmap(block, &bmp.desc, &progress);
}

void LibtiffRead(const BenchFile& f, std::vector<uint8_t>& out) {
    TIFF* tif = TIFFOpen(f.path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot open " + f.path);
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    size_t offset = 0;
    for (tstrip_t s = 0; s < strips; ++s) {
        tmsize_t n = TIFFReadEncodedStrip(tif, s, out.data() + offset, -1);
        if (n < 0) throw std::runtime_error("libtiff cannot decode " + f.path);
        offset += size_t(n);
    }
    TIFFClose(tif);
}

int32_t FilterWrite(const std::string& path, TestBitmap& bmp, bool lzw) {
    FileBlock block(path);
    ProgressRecord progress{nullptr, lzw ? 1 : 0};
    return WriteBitmap(&bmp.desc, block, &progress);
}

void LibtiffWrite(const std::string& path, const Picture& p, uint16_t compression) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("libtiff cannot create " + path);
    const size_t rb = p.RowBytes();
    const uint32_t rowsPerStrip = uint32_t(std::max<size_t>(1, STRIP_BUDGET / rb));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.samples == 3 ? 2 : 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (uint32_t y = 0, s = 0; y < p.height; y += rowsPerStrip, ++s) {
        const uint32_t n = std::min(rowsPerStrip, p.height - y);
        if (TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(p.rows.data() + y * rb),
                                  tmsize_t(n * rb)) < 0)
            throw std::runtime_error("libtiff cannot write " + path);
    }
    TIFFClose(tif);
}

struct Setup {
    tbtest::TempDir dir;
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<BenchFile> files;
};

void Build(Setup& s, bool shortMode) {
    const uint32_t k = shortMode ? 10 : 1;
    s.pictures.push_back(std::make_unique<Picture>(
        MakePicture("grey", 4000 / k, 8000 / k, 8, 1, 1, tbtest::Pattern::Photo)));
    s.pictures.push_back(std::make_unique<Picture>(
        MakePicture("rgb", 4000 / k, 4000 / k, 8, 3, 2, tbtest::Pattern::Photo)));
    s.pictures.push_back(std::make_unique<Picture>(
        MakePicture("bilevel", 8000 / k, 10000 / k, 1, 1, 0, tbtest::Pattern::Text)));
    const std::vector<Variant> grey = {
        {"none", 1, 1, 0}, {"packbits", 32773, 1, 0}, {"lzw", 5, 1, 0}, {"lzw-pred", 5, 2, 0}};
    const std::vector<Variant> rgb = {{"none", 1, 1, 0}, {"lzw", 5, 1, 0}, {"lzw-pred", 5, 2, 0}};
    const std::vector<Variant> bilevel = {{"none", 1, 1, 0},
                                          {"packbits", 32773, 1, 0},
                                          {"mh", 2, 1, 0},
                                          {"t4", 3, 1, GROUP3OPT_FILLBITS},
                                          {"t6", 4, 1, 0}};
    for (const auto& p : s.pictures) {
        const auto& variants = p->name == "grey" ? grey : p->name == "rgb" ? rgb : bilevel;
        for (const Variant& v : variants) {
            tbtest::TiffRecipe recipe = tbtest::MakeRecipe(p->width, p->height, p->bits, p->samples,
                                                           p->photometric, v.compression);
            recipe.predictor = v.predictor;
            recipe.t4Options = v.t4Options;
            BenchFile f{p->name + "-" + v.name, s.dir.File(p->name + "-" + v.name + ".tif"),
                        p.get(), v.compression, v.predictor};
            tbtest::WriteTiff(f.path, recipe, p->rows);
            s.files.push_back(f);
        }
    }
}

void Register(Setup& s) {
    for (const BenchFile& f : s.files) {
        const Picture& p = *f.picture;
        auto bmp = std::shared_ptr<TestBitmap>(MakeBitmap(p).release());
        // A variant the filter refuses is reported and left out of the table.
        if (const int32_t result = FilterRead(f, *bmp); result != 0) {
            std::fprintf(stderr, "tb_bench: ReadBitmap of %s answers %d: not measured\n",
                         f.label.c_str(), int(result));
            continue;
        }
        const size_t readPeak = PeakBytes([&] { FilterRead(f, *bmp); });
        benchmark::RegisterBenchmark(("read/" + f.label + "/tiffbridge").c_str(),
                                     [f, bmp, readPeak](benchmark::State& state) {
                                         for (auto _ : state)
                                             if (FilterRead(f, *bmp) != 0)
                                                 state.SkipWithError("ReadBitmap failed");
                                         state.SetBytesProcessed(int64_t(state.iterations()) *
                                                                 int64_t(f.picture->Bytes()));
                                         state.counters["peak_bytes"] = double(readPeak);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        auto buffer = std::make_shared<std::vector<uint8_t>>(p.Bytes() + 65536);
        benchmark::RegisterBenchmark(("read/" + f.label + "/libtiff").c_str(),
                                     [f, buffer](benchmark::State& state) {
                                         for (auto _ : state)
                                             LibtiffRead(f, *buffer);
                                         state.SetBytesProcessed(int64_t(state.iterations()) *
                                                                 int64_t(f.picture->Bytes()));
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // Writing: every picture uncompressed, and the grey and RGB pictures with LZW.
    for (const auto& picture : s.pictures) {
        const Picture* p = picture.get();
        auto bmp = std::shared_ptr<TestBitmap>(MakeBitmap(*p).release());
        for (bool lzw : {false, true}) {
            if (lzw && p->bits == 1) continue;
            const std::string label = p->name + (lzw ? "-lzw" : "-none");
            const std::string ours = s.dir.File("out-" + label + ".tif");
            const std::string theirs = s.dir.File("out-libtiff-" + label + ".tif");
            Check(FilterWrite(ours, *bmp, lzw), ("WriteBitmap of " + label).c_str());
            const size_t writePeak = PeakBytes([&] { FilterWrite(ours, *bmp, lzw); });
            benchmark::RegisterBenchmark(("write/" + label + "/tiffbridge").c_str(),
                                         [ours, bmp, lzw, p, writePeak](benchmark::State& state) {
                                             for (auto _ : state)
                                                 if (FilterWrite(ours, *bmp, lzw) != 0)
                                                     state.SkipWithError("WriteBitmap failed");
                                             state.SetBytesProcessed(int64_t(state.iterations()) *
                                                                     int64_t(p->Bytes()));
                                             state.counters["peak_bytes"] = double(writePeak);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            const uint16_t compression = lzw ? 5 : 1;
            benchmark::RegisterBenchmark(("write/" + label + "/libtiff").c_str(),
                                         [theirs, p, compression](benchmark::State& state) {
                                             for (auto _ : state)
                                                 LibtiffWrite(theirs, *p, compression);
                                             state.SetBytesProcessed(int64_t(state.iterations()) *
                                                                     int64_t(p->Bytes()));
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    bool shortMode = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            shortMode = true;
        else
            args.push_back(argv[i]);
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    TIFFSetWarningHandler(nullptr);
    try {
        Setup setup;
        Build(setup, shortMode);
        Register(setup);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tb_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
