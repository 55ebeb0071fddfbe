// `tiffbridge write`: a BMP file written as a TIFF file through WriteBitmap.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/bmp_file.h"
#include "host/commands.h"
#include "interface/host_records.h"

namespace {

const char HELP[] =
    "usage: tiffbridge write IN.bmp OUT.tif [--lzw] [--area X0,Y0,X1,Y1]\n"
    "\n"
    "Writes an uncompressed 1-, 8- or 24-bit BMP file as a TIFF file through the filter's\n"
    "WriteBitmap. OUT.tif is replaced whole; after a failure no OUT.tif is left.\n"
    "\n"
    "  --lzw               ask for LZW compression (used for 8- and 24-bit bitmaps)\n"
    "  --area X0,Y0,X1,Y1  write only this area, corners inclusive, counted from the\n"
    "                      top-left pixel (default: the whole bitmap)\n"
    "\n"
    "An 8-bit bitmap whose colour table is the 256-entry grey ramp is written as a greyscale\n"
    "image without a colour map; any other 8-bit bitmap as a palette image.\n";

// Four numbers 0..65535 separated by commas.
bool ParseArea(const std::string& text, uint16_t corners[4]) {
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 10);
        if (value > 65535) return false;
        corners[i] = uint16_t(value);
        p = end;
        if (i < 3) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return *p == '\0';
}

// The palette the filter may leave out of the file: entry i is grey level i, all 256 of them.
bool IsGreyRamp(const tbhost::HostBitmap& bitmap) {
    if (bitmap.header.biBitCount != 8 || bitmap.colors != 256) return false;
    for (int i = 0; i < 256; ++i) {
        const RgbQuad& q = bitmap.palette[size_t(i)];
        if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
    }
    return true;
}

uint16_t LastIndex(int32_t size) {
    return uint16_t(size > 65536 ? 65535 : size - 1);
}

int RunWrite(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    bool lzw = false;
    bool haveArea = false;
    uint16_t area[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--lzw") {
            lzw = true;
        } else if (args[i] == "--area") {
            if (i + 1 >= args.size() || !ParseArea(args[i + 1], area)) {
                std::fprintf(stderr, "tiffbridge write: --area takes X0,Y0,X1,Y1 (0..65535)\n");
                return tbhost::EXIT_USAGE;
            }
            haveArea = true;
            ++i;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            std::fprintf(stderr, "tiffbridge write: unknown option '%s'\n", args[i].c_str());
            return tbhost::EXIT_USAGE;
        } else {
            paths.push_back(args[i]);
        }
    }
    if (paths.size() != 2) {
        std::fputs(HELP, stderr);
        return tbhost::EXIT_USAGE;
    }

    tbhost::HostBitmap bitmap;
    std::string error;
    if (!tbhost::LoadBmp(paths[0], &bitmap, &error)) {
        std::fprintf(stderr, "tiffbridge write: %s\n", error.c_str());
        return tbhost::EXIT_FAILED;
    }
    if (!haveArea) {
        // A bitmap too large for the filter's 16-bit sizes is refused by the filter itself.
        area[2] = LastIndex(bitmap.header.biWidth);
        area[3] = LastIndex(bitmap.header.biHeight);
    }
    if (bitmap.rowBytes > 65535) {
        std::fprintf(stderr, "tiffbridge write: %s: rows longer than 65535 bytes\n",
                     paths[0].c_str());
        return tbhost::EXIT_FAILED;
    }
    ImageDescriptor d = bitmap.Descriptor(area[0], area[1], area[2], area[3]);
    if (IsGreyRamp(bitmap)) d.TypeFlags = 1;

    HostFileBlock block = TbCreateFileBlock(paths[1].c_str());
    if (block == nullptr) {
        std::fprintf(stderr, "tiffbridge write: out of memory\n");
        return tbhost::EXIT_FAILED;
    }
    ProgressRecord record{nullptr, lzw ? 1 : 0};
    const int32_t result = WriteBitmap(&d, block, &record);
    TbFreeFileBlock(block);
    if (result != 0) {
        std::fprintf(stderr, "tiffbridge write: %s: %s\n", paths[1].c_str(),
                     tbhost::DescribeResult(result).c_str());
        return tbhost::EXIT_FAILED;
    }
    return tbhost::EXIT_OK;
}

const tbhost::CommandRegistration registration({"write", "write a BMP file as a TIFF file", HELP,
                                                RunWrite});

} // namespace
