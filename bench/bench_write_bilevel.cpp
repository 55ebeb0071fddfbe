// 1-bit writes compressed: the filter's CCITT T.6 and PackBits writes of a text page against
// libtiff writing the same page with the same compression and strips of as many rows.
//   write-bilevel/COMPRESSION/tiffbridge  TbWriteBitmapWithOptions of the whole DIB
//   write-bilevel/COMPRESSION/libtiff     TIFFWriteEncodedStrip of the page's TIFF rows
// Both open and close the file in every operation, in a RAM-backed folder when there is one.
// Counters: file_bytes of each side's file.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_dib.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"

namespace {

constexpr uint32_t PAGE_WIDTH = 4960; // A4 at 600 dpi
constexpr uint32_t PAGE_HEIGHT = 7016;
constexpr uint32_t STRIP_BUDGET_BYTES = 12144;

struct Page {
    Page()
        : rowLength((PAGE_WIDTH + 7) / 8),
          rows(tbtest::MakeRows(tbtest::Pattern::Text, PAGE_WIDTH, PAGE_HEIGHT, 1, 1, 11)),
          dib(PAGE_WIDTH, PAGE_HEIGHT, 1) {
        for (uint32_t y = 0; y < PAGE_HEIGHT; ++y)
            std::memcpy(dib.Row(y), rows.data() + size_t(y) * rowLength, rowLength);
        const char* shm = "/dev/shm";
        folder = std::filesystem::is_directory(shm) ? std::string(shm) : dir.File("");
        // WhiteIsZero rows for libtiff's T.6 file, so both sides code the same runs.
        inverted = rows;
        for (uint8_t& b : inverted)
            b = uint8_t(~b);
    }
    uint32_t rowLength;
    std::vector<uint8_t> rows, inverted;
    tbbench::Dib dib;
    tbtest::TempDir dir;
    std::string folder;
};

Page& ThePage() {
    static Page page;
    return page;
}

size_t FileBytes(const std::string& path) {
    return size_t(std::filesystem::file_size(path));
}

void Filter(benchmark::State& state, uint16_t compression, const char* label) {
    Page& p = ThePage();
    const std::string path = p.folder + "/tb-bilevel-" + label + ".tif";
    const WriteOptions options{compression, 0};
    for (auto _ : state) {
        tbtest::FileBlock block(path);
        ProgressRecord record{nullptr, 0};
        if (TbWriteBitmapWithOptions(&p.dib.desc, block, &record, &options) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.rows.size()));
    state.counters["file_bytes"] = double(FileBytes(path));
    std::filesystem::remove(path);
}

void Libtiff(benchmark::State& state, uint16_t compression, const char* label) {
    Page& p = ThePage();
    const std::string path = p.folder + "/libtiff-bilevel-" + label + ".tif";
    const bool fax = compression == COMPRESSION_CCITTFAX4;
    const std::vector<uint8_t>& rows = fax ? p.inverted : p.rows;
    const uint32_t rowsPerStrip = STRIP_BUDGET_BYTES / p.rowLength;
    for (auto _ : state) {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, PAGE_WIDTH);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, PAGE_HEIGHT);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t y = 0, s = 0; y < PAGE_HEIGHT; y += rowsPerStrip, ++s) {
            const uint32_t n = std::min(rowsPerStrip, PAGE_HEIGHT - y);
            TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(rows.data()) + size_t(y) * p.rowLength,
                                  tmsize_t(n) * p.rowLength);
        }
        TIFFClose(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.rows.size()));
    state.counters["file_bytes"] = double(FileBytes(path));
    std::filesystem::remove(path);
}

void FilterT6(benchmark::State& s) {
    Filter(s, TB_COMPRESSION_CCITT_T6, "t6");
}
void LibtiffT6(benchmark::State& s) {
    Libtiff(s, COMPRESSION_CCITTFAX4, "t6");
}
void FilterPackBits(benchmark::State& s) {
    Filter(s, TB_COMPRESSION_PACKBITS, "packbits");
}
void LibtiffPackBits(benchmark::State& s) {
    Libtiff(s, COMPRESSION_PACKBITS, "packbits");
}

BENCHMARK(FilterT6)
    ->Name("write-bilevel/t6/tiffbridge")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(LibtiffT6)
    ->Name("write-bilevel/t6/libtiff")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FilterPackBits)
    ->Name("write-bilevel/packbits/tiffbridge")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(LibtiffPackBits)
    ->Name("write-bilevel/packbits/libtiff")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
