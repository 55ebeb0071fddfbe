// The Linux side of the Windows DLL test. Two jobs:
//
//   win_oracle expect SAMPLES-DIR OUT-FILE
//     writes one line per sample file: what the native library answers to GetBitmapInfo, a
//     checksum of the pixels that libtiff decodes, in the bitmap layout a read must deliver,
//     and what the native library's ReadBitmap answers.
//     The Windows host test reads this file and compares the DLL's answers with it.
//
//   win_oracle writes FOLDER
//     checks every FOLDER/NAME.tif that a Windows test wrote from the bitmap it dumped to
//     FOLDER/NAME.dib: libtiff must decode the file to the bitmap's image area, and the
//     native library must write the very same bytes from the same bitmap and options.
//
// Both end with "N passed, M failed" and a non-zero exit when anything failed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interface/tiffbridge.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

int passed = 0, failed = 0;

bool Check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
    return ok;
}

int Finish() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

// FNV-1a, 64 bits: the Windows host test computes the same over the rows it reads.
uint64_t Checksum(const uint8_t* bytes, size_t n, uint64_t hash = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

int Expect(const std::string& samples, const std::string& out) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(samples))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::ofstream lines(out);
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        if (name.find_first_of(" \t") != std::string::npos) continue;
        HostFileBlock block = TbCreateFileBlock(file.c_str());
        InfoRecord info{};
        const int32_t probe = GetBitmapInfo(block, &info);
        TbFreeFileBlock(block);
        // What the native library's ReadBitmap answers, into a bitmap the probe describes.
        int32_t read = probe;
        if (probe == 0 && info.Width != 0 && info.Height != 0) {
            tbtest::TestBitmap bitmap(info.Width, info.Height, info.Depth);
            tbtest::FileBlock readBlock(file.string());
            ProgressRecord record{nullptr, 0};
            read = ReadBitmap(readBlock, &bitmap.desc, &record);
        }
        // The pixels only for files the filter accepts and libtiff decodes.
        int decoded = 0;
        uint64_t sum = 0xcbf29ce484222325ull;
        if (probe == 0) {
            const tbtest::LibtiffImage image = tbtest::ReadWithLibtiff(file.string());
            const tbtest::ExpectedBitmap expected =
                image.ok ? tbtest::ExpectedPixels(image) : tbtest::ExpectedBitmap{};
            if (expected.depth == info.Depth && expected.width == info.Width &&
                expected.height == info.Height) {
                decoded = 1;
                const size_t rowBytes = (size_t(expected.width) * expected.depth + 7) / 8;
                for (uint32_t r = 0; r < expected.height; ++r)
                    sum = Checksum(expected.Row(r), rowBytes, sum);
            }
        }
        lines << name << ' ' << probe << ' ' << info.Width << ' ' << info.Height << ' '
              << info.Depth << ' ' << decoded << ' ' << sum << ' ' << read << '\n';
        ++passed;
    }
    return lines.good() ? Finish() : 1;
}

// A bitmap as the Windows tests dump it (little-endian, packed): compress (i32), StartX,
// StartY, EndX, EndY (u16), TypeFlags (i16), has palette (u16), the WriteOptions' Compression
// and Level (u16 each; Compression 0: written by WriteBitmap), the 40-byte header, 256
// palette entries, then the pixel rows, 4-byte aligned, bottom row first.
struct Dump {
    int32_t compress = 0;
    uint16_t area[4] = {};
    int16_t typeFlags = 0;
    uint16_t hasPalette = 0;
    WriteOptions options{};
    BitmapInfoHeader header{};
    RgbQuad palette[256] = {};
    std::vector<uint8_t> pixels;
    uint32_t rowBytes = 0;
};

bool LoadDump(const std::string& path, Dump& d) {
    const std::vector<uint8_t> bytes = tbtest::ReadFile(path);
    const size_t head = 4 + 8 + 2 + 2 + 4 + 40 + 1024;
    if (bytes.size() < head) return false;
    const uint8_t* p = bytes.data();
    std::memcpy(&d.compress, p, 4);
    std::memcpy(d.area, p + 4, 8);
    std::memcpy(&d.typeFlags, p + 12, 2);
    std::memcpy(&d.hasPalette, p + 14, 2);
    std::memcpy(&d.options.Compression, p + 16, 2);
    std::memcpy(&d.options.Level, p + 18, 2);
    std::memcpy(&d.header, p + 20, 40);
    std::memcpy(d.palette, p + 60, 1024);
    if (d.header.biWidth <= 0 || d.header.biHeight <= 0) return false;
    d.rowBytes = ((uint32_t(d.header.biWidth) * d.header.biBitCount + 31) / 32) * 4;
    if (bytes.size() != head + size_t(d.rowBytes) * uint32_t(d.header.biHeight)) return false;
    d.pixels.assign(bytes.begin() + head, bytes.end());
    return true;
}

// The image area of the bitmap, top row first, in the layout ExpectedPixels gives.
std::vector<uint8_t> AreaRows(const Dump& d) {
    const uint16_t x0 = std::min(d.area[0], d.area[2]), x1 = std::max(d.area[0], d.area[2]);
    const uint16_t y0 = std::min(d.area[1], d.area[3]), y1 = std::max(d.area[1], d.area[3]);
    const uint32_t width = x1 - x0 + 1u, bits = d.header.biBitCount;
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    std::vector<uint8_t> rows;
    for (uint32_t y = y0; y <= y1; ++y) {
        const uint8_t* src = d.pixels.data() + size_t(d.header.biHeight - 1 - y) * d.rowBytes;
        std::vector<uint8_t> row(rowBytes, 0);
        if (bits == 1) {
            for (uint32_t x = 0; x < width; ++x)
                if (src[(x0 + x) / 8] & (0x80 >> ((x0 + x) % 8))) row[x / 8] |= 0x80 >> (x % 8);
        } else {
            std::memcpy(row.data(), src + size_t(x0) * bits / 8, rowBytes);
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

int CheckWrites(const std::string& folder) {
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".dib") dumps.push_back(entry.path());
    std::sort(dumps.begin(), dumps.end());
    Check(!dumps.empty(), "the Windows tests dumped their written bitmaps in " + folder);
    for (const fs::path& dumpPath : dumps) {
        fs::path written = dumpPath;
        written.replace_extension(".tif");
        const std::string name = written.filename().string();
        Dump d;
        if (!Check(LoadDump(dumpPath.string(), d), name + ": the bitmap dump is readable"))
            continue;
        const std::vector<uint8_t> windowsBytes = tbtest::ReadFile(written.string());
        if (!Check(!windowsBytes.empty(), name + ": the DLL wrote it")) continue;

        // libtiff decodes the DLL's file to the bitmap's area.
        const tbtest::LibtiffImage image = tbtest::ReadWithLibtiff(written.string());
        Check(image.ok, name + ": libtiff decodes it");
        if (image.ok) {
            const tbtest::ExpectedBitmap got = tbtest::ExpectedPixels(image);
            Check(got.depth == d.header.biBitCount && got.rows == AreaRows(d),
                  name + ": libtiff's pixels are the bitmap's area");
        }

        // The native library writes the same bytes from the same bitmap.
        ImageDescriptor desc{};
        desc.Buffer = d.pixels.data();
        desc.StartX = d.area[0];
        desc.StartY = d.area[1];
        desc.EndX = d.area[2];
        desc.EndY = d.area[3];
        desc.RowBytes = static_cast<uint16_t>(d.rowBytes);
        desc.Palette = d.hasPalette ? d.palette : nullptr;
        desc.TypeFlags = d.typeFlags;
        desc.Header = &d.header;
        ProgressRecord record{nullptr, d.compress};
        fs::path native = dumpPath;
        native.replace_extension(".native.tif");
        HostFileBlock block = TbCreateFileBlock(native.c_str());
        const int32_t result = d.options.Compression == TB_COMPRESSION_AS_RECORD
                                   ? WriteBitmap(&desc, block, &record)
                                   : TbWriteBitmapWithOptions(&desc, block, &record, &d.options);
        TbFreeFileBlock(block);
        Check(result == 0,
              name + ": the native library writes it too, result " + std::to_string(result));
        Check(tbtest::ReadFile(native.string()) == windowsBytes,
              name + ": the DLL's file is byte for byte the native library's");
    }
    return Finish();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "expect") == 0) return Expect(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "writes") == 0) return CheckWrites(argv[2]);
    std::fprintf(stderr, "usage: win_oracle expect SAMPLES-DIR OUT-FILE\n"
                         "       win_oracle writes FOLDER\n");
    return 2;
}
