// `tiffbridge write`: BMP or PNG files written as TIFF files through WriteBitmap, one at a
// time or as a batch on several threads.
#include <cstdio>
#include <filesystem>

#include "host/batch.h"
#include "host/commands.h"
#include "host/image_file.h"
#include "host/options.h"
#include "host/progress.h"
#include "interface/host_records.h"

namespace {

const char HELP[] =
    "usage: tiffbridge write IN.bmp|IN.png OUT.tif [--lzw] [--area X0,Y0,X1,Y1] [--quiet]\n"
    "       tiffbridge write [-j N] IN... --out-dir DIR [--lzw] [--quiet]\n"
    "\n"
    "Writes a 1-, 8- or 24-bit picture (uncompressed BMP, or PNG) as a TIFF file through the\n"
    "filter's WriteBitmap. OUT.tif is replaced whole; after a failure or Ctrl-C no OUT.tif is\n"
    "left. The second form converts every IN into DIR/NAME.tif on N threads (default: one per\n"
    "core) and prints a summary.\n"
    "\n"
    "  --lzw               ask for LZW compression (used for 8- and 24-bit bitmaps)\n"
    "  --area X0,Y0,X1,Y1  write only this area, corners inclusive, counted from the\n"
    "                      top-left pixel (default: the whole picture)\n"
    "  -j N                convert N files at once (with --out-dir)\n"
    "  --out-dir DIR       batch mode: write each IN as DIR/NAME.tif\n"
    "  --quiet             no progress bar (it is shown only on a terminal anyway)\n"
    "\n"
    "An 8-bit picture whose colour table is the 256-entry grey ramp (a grey PNG) is written as\n"
    "a greyscale image without a colour map; any other 8-bit picture as a palette image.\n"
    "PNG files with 16-bit samples or transparency are refused.\n"
    "\n"
    "examples:\n"
    "  tiffbridge write photo.png photo.tif --lzw\n"
    "  tiffbridge write -j 8 scans/*.bmp --out-dir tiffs\n";

// A size of 640 gives 639. Sizes above 65536 are held at 65535, because plain narrowing would turn
// 70000 into 4463, which looks like a valid smaller area.
uint16_t LastIndex(int32_t size) {
    return uint16_t(size > 65536 ? 65535 : size - 1);
}

int WriteOne(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o, bool showBar,
             std::string* message) {
    tbhost::HostBitmap bitmap;
    std::string note, error;
    if (!tbhost::LoadImage(job.input, &bitmap, &note, &error)) {
        *message = error;
        return tbhost::EXIT_FAILED;
    }
    if (!note.empty() && !o.quiet)
        std::fprintf(stderr, "tiffbridge write: %s: %s\n", job.input.c_str(), note.c_str());
    if (bitmap.rowBytes > 65535) {
        *message = job.input + ": rows longer than 65535 bytes";
        return tbhost::EXIT_FAILED;
    }
    uint16_t area[4] = {0, 0, LastIndex(bitmap.header.biWidth), LastIndex(bitmap.header.biHeight)};
    if (o.haveArea)
        for (int i = 0; i < 4; ++i)
            area[i] = o.area[i];
    // A picture too large for the filter's 16-bit sizes is refused by the filter itself.
    ImageDescriptor d = bitmap.Descriptor(area[0], area[1], area[2], area[3]);
    if (tbhost::IsGreyRamp(bitmap)) d.TypeFlags = 1;

    HostFileBlock block = TbCreateFileBlock(job.output.c_str());
    if (block == nullptr) {
        *message = job.output + ": out of memory";
        return tbhost::EXIT_FAILED;
    }
    tbhost::ProgressBar bar(job.output, showBar);
    ProgressRecord record = bar.Record(o.lzw);
    const int32_t result = WriteBitmap(&d, block, &record);
    TbFreeFileBlock(block);
    if (result == ERR_CANCELLED && tbhost::Interrupted()) {
        *message = job.output + ": cancelled";
        return tbhost::EXIT_INTERRUPTED;
    }
    if (result != 0) {
        *message = job.output + ": " + tbhost::DescribeResult(result);
        return tbhost::EXIT_FAILED;
    }
    return tbhost::EXIT_OK;
}

int RunWrite(const std::vector<std::string>& args) {
    tbhost::ConvertOptions o;
    std::string error;
    if (!tbhost::ParseConvertOptions(args, true, &o, &error)) {
        std::fprintf(stderr, "tiffbridge write: %s\n", error.c_str());
        return tbhost::EXIT_USAGE;
    }
    tbhost::InstallInterruptHandler();
    const bool terminal = !o.quiet && tbhost::StderrIsTerminal();
    if (!o.outDir.empty()) {
        if (o.paths.empty() || o.haveArea) {
            std::fprintf(stderr, "tiffbridge write: a batch takes inputs and no --area\n");
            return tbhost::EXIT_USAGE;
        }
        std::error_code ec;
        std::filesystem::create_directories(o.outDir, ec);
        std::vector<tbhost::BatchJob> jobs;
        if (!tbhost::PlanOutputs(o.paths, o.outDir, ".tif", &jobs, &error)) {
            std::fprintf(stderr, "tiffbridge write: %s\n", error.c_str());
            return tbhost::EXIT_USAGE;
        }
        return tbhost::RunBatch(
            jobs, o.jobs,
            [&o](const tbhost::BatchJob& job, std::string* message) {
                return WriteOne(job, o, false, message);
            },
            terminal);
    }
    if (o.paths.size() != 2) {
        std::fputs(HELP, stderr);
        return tbhost::EXIT_USAGE;
    }
    std::string message;
    const int status = WriteOne({o.paths[0], o.paths[1]}, o, terminal, &message);
    if (status != tbhost::EXIT_OK) std::fprintf(stderr, "tiffbridge write: %s\n", message.c_str());
    return status;
}

// Makes RunWrite available under the name write, with HELP as its help text.
const tbhost::CommandRegistration registration({"write", "write a BMP or PNG file as a TIFF file",
                                                HELP, RunWrite});

} // namespace
