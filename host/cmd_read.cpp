// `tiffbridge read`: TIFF files read through GetBitmapInfo and ReadBitmap into a bottom-up
// bitmap and saved as BMP or PNG files, one at a time or as a batch on several threads.
#include <cstdio>

#include "host/batch.h"
#include "host/commands.h"
#include "host/image_file.h"
#include "host/options.h"
#include "host/progress.h"
#include "interface/host_records.h"

namespace {

const char HELP[] =
    "usage: tiffbridge read IN.tif OUT.bmp|OUT.png [--area X0,Y0,X1,Y1] [--canvas W,H]\n"
    "                       [--quiet]\n"
    "       tiffbridge read [-j N] IN... --out-dir DIR [--format bmp|png] [--quiet]\n"
    "\n"
    "Reads the first image of a TIFF file through the filter's ReadBitmap and saves the bitmap\n"
    "as a BMP file (with the colour table the read installed) or a PNG file. The bitmap has\n"
    "the depth GetBitmapInfo names: 1 bit for bilevel images, 8 bits for 4- to 8-bit grey and\n"
    "palette images, 24 bits for RGB images. OUT is written only when the read succeeds: after\n"
    "a failure or Ctrl-C no partial file is left and an existing OUT is kept as it was. The\n"
    "second form converts every IN into DIR/NAME.bmp (or .png) on N threads (default: one per\n"
    "core) and prints a summary.\n"
    "\n"
    "  --area X0,Y0,X1,Y1  read into this area of the bitmap, corners inclusive, counted from\n"
    "                      the top-left pixel: the image's top-left pixel lands on X0,Y0 and\n"
    "                      the image is cropped to the area (default: the whole bitmap)\n"
    "  --canvas W,H        a bitmap of W x H pixels, all pixel bytes 0, instead of one the\n"
    "                      image's size\n"
    "  -j N                convert N files at once (with --out-dir)\n"
    "  --out-dir DIR       batch mode: write each IN as DIR/NAME.bmp\n"
    "  --format bmp|png    the batch's output format (default: bmp)\n"
    "  --quiet             no progress bar (it is shown only on a terminal anyway)\n"
    "\n"
    "examples:\n"
    "  tiffbridge read scan.tif scan.bmp\n"
    "  tiffbridge read photo.tif corner.bmp --canvas 640,480 --area 100,50,639,479\n"
    "  tiffbridge read -j 8 tiffs/*.tif --out-dir bitmaps --format png\n";

// A size of 640 gives 639, and 0 gives 0 instead of wrapping to 65535. A canvas too large for 16
// bits gets this far only with --area, whose corners then replace these values.
uint16_t LastIndex(uint32_t size) {
    return uint16_t(size == 0 ? 0 : size - 1);
}

// Larger bitmaps are refused before anything is allocated for them.
constexpr uint64_t MAX_PIXEL_BYTES = uint64_t(1) << 31;

int ReadOne(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o, bool showBar,
            std::string* message) {
    HostFileBlock block = TbCreateFileBlock(job.input.c_str());
    if (block == nullptr) {
        *message = job.input + ": out of memory";
        return tbhost::EXIT_FAILED;
    }
    InfoRecord info{};
    int32_t result = GetBitmapInfo(block, &info);
    const bool depthKnown = info.Depth == 1 || info.Depth == 8 || info.Depth == 24;
    if (result == 0 && (info.Width == 0 || info.Height == 0 || !depthKnown)) result = ERR_BAD_FILE;
    if (result != 0) {
        TbFreeFileBlock(block);
        *message = job.input + ": " + tbhost::DescribeResult(result);
        return tbhost::EXIT_FAILED;
    }
    const uint32_t width = o.haveCanvas ? o.canvas[0] : info.Width;
    const uint32_t height = o.haveCanvas ? o.canvas[1] : info.Height;
    const uint64_t rowBytes = ((uint64_t(width) * info.Depth + 31) / 32) * 4;
    if (rowBytes > 65535 || rowBytes * height > MAX_PIXEL_BYTES) {
        TbFreeFileBlock(block);
        *message = job.input + ": a " + std::to_string(width) + " x " + std::to_string(height) +
                   " bitmap of " + std::to_string(info.Depth) +
                   " bits is larger than the filter reads into (rows of at most 65535 bytes)";
        return tbhost::EXIT_FAILED;
    }
    tbhost::HostBitmap bitmap;
    bitmap.Allocate(int32_t(width), int32_t(height), info.Depth, 0);
    uint16_t area[4] = {0, 0, LastIndex(width), LastIndex(height)};
    if (o.haveArea)
        for (int i = 0; i < 4; ++i)
            area[i] = o.area[i];
    ImageDescriptor d = bitmap.Descriptor(area[0], area[1], area[2], area[3]);
    {
        tbhost::ProgressBar bar(job.input, showBar);
        ProgressRecord record = bar.Record();
        result = ReadBitmap(block, &d, &record);
    }
    TbFreeFileBlock(block);
    // Ctrl-C also stops a read that ended before its next progress report: nothing is saved.
    if ((result == ERR_CANCELLED || result == 0) && tbhost::Interrupted()) {
        *message = job.input + ": cancelled";
        return tbhost::EXIT_INTERRUPTED;
    }
    if (result != 0) {
        *message = job.input + ": " + tbhost::DescribeResult(result);
        return tbhost::EXIT_FAILED;
    }
    bitmap.colors = d.Colors;
    bitmap.header.biClrUsed = uint32_t(d.Colors);
    std::string error;
    if (!tbhost::SaveImage(job.output, bitmap, &error)) {
        *message = error;
        return tbhost::EXIT_FAILED;
    }
    return tbhost::EXIT_OK;
}

int RunRead(const std::vector<std::string>& args) {
    tbhost::ConvertOptions o;
    std::string error;
    if (!tbhost::ParseConvertOptions(args, false, &o, &error)) {
        std::fprintf(stderr, "tiffbridge read: %s\n", error.c_str());
        return tbhost::EXIT_USAGE;
    }
    if (o.outDir.empty() && o.paths.size() == 2 &&
        tbhost::FormatOf(o.paths[1]) == tbhost::ImageFormat::Unknown) {
        std::fprintf(stderr, "tiffbridge read: %s: not a .bmp or .png file name\n",
                     o.paths[1].c_str());
        return tbhost::EXIT_USAGE;
    }
    return tbhost::RunConversions(
        "read", o, o.format == "png" ? ".png" : ".bmp",
        [&o](const tbhost::BatchJob& job, bool showBar, std::string* message) {
            return ReadOne(job, o, showBar, message);
        });
}

// Makes RunRead available under the name read, with HELP as its help text.
const tbhost::CommandRegistration registration({"read", "read a TIFF file into a BMP or PNG file",
                                                HELP, RunRead});

} // namespace
