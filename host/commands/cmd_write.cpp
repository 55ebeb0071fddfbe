// `tiffbridge write`: BMP or PNG files written as TIFF files through WriteBitmap (or, for a
// compression it does not choose, TbWriteBitmapWithOptions), one at a time or as a batch on several
// threads.
#include <algorithm>
#include <cstdio>

#include "host/commands/batch.h"
#include "host/commands/commands.h"
#include "host/filter/explain.h"
#include "host/filter/filter_calls.h"
#include "host/pictures/image_file.h"
#include "host/commands/options.h"
#include "host/os/output_file.h"
#include "host/os/system.h"
#include "host/filter/description.h"
#include "host/os/progress.h"
#include "interface/host_records.h"

namespace {

const char HELP[] =
    "usage: tiffbridge write IN.bmp|IN.png|- OUT.tif|- [COMPRESSION] [--area X0,Y0,X1,Y1]\n"
    "                        [--background COLOR] [--quiet]\n"
    "       tiffbridge write [-j N] IN... --out-dir DIR [COMPRESSION] [--background COLOR]\n"
    "                        [--quiet]\n"
    "       COMPRESSION: --lzw | --g4 | --packbits | --deflate [--level N] (default: none)\n"
    "\n"
    "Writes a picture as a TIFF file through the filter's WriteBitmap. BMP files of every\n"
    "common kind are taken: OS/2 and Windows headers (BITMAPCOREHEADER, BITMAPINFOHEADER and\n"
    "its v2 to v5 successors), 1, 4, 8, 16, 24 and 32 bits, uncompressed, RLE8, RLE4 or bit\n"
    "fields, bottom-up or top-down; and PNG files (16-bit samples are reduced to 8 with a\n"
    "note). Pictures of 4 and 8 bits become 8-bit ones, 16 and 32 bits 24-bit ones. A 1-bit\n"
    "picture keeps its look: white-first colour tables are written black-first with every\n"
    "pixel inverted, and two colours other than black and white make an 8-bit palette image\n"
    "(with a note). An alpha channel that leaves every pixel opaque is dropped; real\n"
    "transparency is refused unless --background names a colour to place the picture on.\n"
    "\n"
    "OUT.tif is written to a temporary file in a folder of its own beside it and moved over it\n"
    "only when complete: a write that fails (a full disk, say) or is stopped by Ctrl-C,\n"
    "SIGTERM or SIGHUP leaves an existing OUT.tif as it was and no partial file. An OUT that\n"
    "is a symbolic link is written through to its target; a folder, a device or a FIFO is\n"
    "refused, and so is a name that is not .tif or .tiff. IN is a regular file (a FIFO or\n"
    "device is refused at once); one another program writes while it loads fails as changed.\n"
    "IN of - reads standard input, OUT of - writes standard output. The second form converts\n"
    "every IN into DIR/NAME.tif on N threads (default: one per core) and prints a summary; an\n"
    "IN whose output another IN already takes is skipped and named.\n"
    "\n"
    "  --lzw               LZW compression of 8- and 24-bit pictures (a 1-bit picture is\n"
    "                      then written uncompressed, with a note)\n"
    "  --g4                CCITT Group 4 (T.6) compression of 1-bit pictures\n"
    "  --packbits          PackBits compression, at every depth\n"
    "  --deflate           Deflate compression (with the horizontal predictor) of 8- and\n"
    "                      24-bit pictures, in a build with libdeflate\n"
    "  --level N           the Deflate level: 1 (fastest) to 12 (smallest), default 6\n"
    "                      (--g4, --packbits and --deflate go through the filter's\n"
    "                      TbWriteBitmapWithOptions: a filter without it refuses them, and\n"
    "                      `tiffbridge version` lists the writes this one makes)\n"
    "  --area X0,Y0,X1,Y1  write only this area, corners inclusive, counted from the\n"
    "                      top-left pixel (default: the whole picture)\n"
    "  --background COLOR  place transparent pictures on this colour: a name (white, black,\n"
    "                      red, green, blue, yellow, grey), #RRGGBB or R,G,B\n"
    "  -j N                convert N files at once (with --out-dir)\n"
    "  --out-dir DIR       batch mode: write each IN as DIR/NAME.tif\n"
    "  --quiet             no progress bar and no notes (the bar is shown only on a terminal)\n"
    "\n"
    "An 8-bit picture whose colour table is the 256-entry grey ramp (a grey PNG) is written as\n"
    "a greyscale image without a colour map; any other 8-bit picture as a palette image.\n"
    "The picture's resolution (a BMP's pixels per metre, a PNG's pHYs chunk in metres) becomes\n"
    "the TIFF file's X and Y resolution; a picture without one is written at 75 dpi.\n"
    "\n"
    "examples:\n"
    "  tiffbridge write photo.png photo.tif --lzw\n"
    "  tiffbridge write scan.png scan.tif --g4\n"
    "  tiffbridge write photo.png photo.tif --deflate --level 9\n"
    "  tiffbridge write logo.png logo.tif --background white\n"
    "  tiffbridge write -j 8 scans/*.bmp --out-dir tiffs\n";

// What a refused descriptor most likely means for a user: an area outside the picture, or a
// picture larger than TIFF writing takes (rows that fit 16-bit RowBytes, at most 65535 rows);
// "" when it is neither.
std::string AreaHint(int32_t result, const tbhost::HostBitmap& bitmap, const ImageDescriptor& d) {
    if (result != ERR_BAD_DESCRIPTOR) return "";
    const int32_t width = bitmap.header.biWidth, height = bitmap.header.biHeight;
    const int x0 = std::min(d.StartX, d.EndX), x1 = std::max(d.StartX, d.EndX);
    const int y0 = std::min(d.StartY, d.EndY), y1 = std::max(d.StartY, d.EndY);
    if (x1 >= width || y1 >= height)
        return "the area " + std::to_string(x0) + "," + std::to_string(y0) + "," +
               std::to_string(x1) + "," + std::to_string(y1) + " is not inside the " +
               std::to_string(width) + " x " + std::to_string(height) + " picture";
    const tbhost::AreaLimits limits = tbhost::DescriptorAreaLimits(bitmap.header.biBitCount);
    const int columns = int(limits.columns), rows = int(limits.rows);
    if (x1 >= columns || y1 >= rows)
        return "at most " + std::to_string(columns) + " x " + std::to_string(rows) +
               " pixels of a " + std::to_string(bitmap.header.biBitCount) +
               "-bit picture are written (use --area)";
    return "";
}

// Why the filter answered ERR_UNSUPPORTED for a compression asked of a `bits`-bit picture:
// a pairing it does not write, or Deflate in a build without libdeflate.
std::string CompressionRefusal(uint16_t compression, int bits) {
    const std::string depth = "this picture is " + std::to_string(bits) + "-bit";
    switch (compression) {
    case TB_COMPRESSION_CCITT_T6:
        return "Group 4 (--g4) compresses 1-bit pictures only and " + depth +
               " (--packbits, --lzw or --deflate compress it)";
    case TB_COMPRESSION_DEFLATE:
        if (bits == 1)
            return "Deflate (--deflate) compresses 8- and 24-bit pictures only and " + depth +
                   " (--g4 or --packbits compress it)";
        return "this build of the filter writes no Deflate: it was built without libdeflate "
               "(--lzw or --packbits compress the picture)";
    default:
        return "the filter does not write this compression for a " + std::to_string(bits) +
               "-bit picture";
    }
}

// The input picture loaded, its messages naming the input as the user did, not its temporary
// copy: EXIT_OK, or a failure with the message.
int LoadInput(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o,
              tbhost::HostBitmap* bitmap, std::string* note, std::string* message) {
    std::string error;
    if (tbhost::LoadImage(job.inputFile, o.load, bitmap, note, &error)) return tbhost::EXIT_OK;
    if (job.inputFile != job.input && error.compare(0, job.inputFile.size(), job.inputFile) == 0)
        error = job.InputName() + error.substr(job.inputFile.size());
    *message = error;
    return tbhost::Interrupted() ? tbhost::InterruptedStatus() : tbhost::EXIT_FAILED;
}

// The filter's write of the descriptor's area into the block's file, with the progress bar:
// its result, and in `*offered` whether the filter has the call a compression option takes.
int32_t WriteArea(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o, bool showBar,
                  HostFileBlock block, ImageDescriptor* d, bool* offered) {
    tbhost::ProgressBar bar(job.OutputName(), showBar);
    ProgressRecord record = bar.Record(o.lzw);
    *offered = true;
    if (o.compression == 0) return WriteBitmap(d, block, &record);
    const WriteOptions options = {o.compression, o.level};
    return tbhost::WriteBitmapWithOptions(d, block, &record, &options, offered);
}

// A failed write in the user's words, the code after them: a compression refused, a picture
// or area the filter cannot write (the input's), or what the output's file system refused.
std::string WriteFailure(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o,
                         int32_t result, bool offered, const tbhost::HostBitmap& bitmap,
                         const ImageDescriptor& d, const std::string& path, uint64_t freeBefore) {
    if (result == ERR_UNSUPPORTED && o.compression != 0)
        return job.InputName() + ": " +
               (offered ? CompressionRefusal(o.compression, bitmap.header.biBitCount)
                        : "this filter exports no TbWriteBitmapWithOptions: only --lzw or no "
                          "compression is written") +
               " (" + std::to_string(result) + ")";
    const std::string hint = AreaHint(result, bitmap, d);
    if (!hint.empty()) return job.InputName() + ": " + hint + " (" + std::to_string(result) + ")";
    const uint64_t bytes = uint64_t(bitmap.rowBytes) * uint32_t(bitmap.header.biHeight);
    return job.OutputName() + ": " + tbhost::ExplainWriteResult(path, result, freeBefore, bytes);
}

int WriteOne(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o, bool showBar,
             std::string* message) {
    tbhost::HostBitmap bitmap;
    std::string note, error;
    const int loaded = LoadInput(job, o, &bitmap, &note, message);
    if (loaded != tbhost::EXIT_OK) return loaded;
    uint16_t area[4];
    tbhost::AreaOf(o, uint32_t(bitmap.header.biWidth), uint32_t(bitmap.header.biHeight), area);
    // A picture too large for the filter's 16-bit sizes is refused by the filter itself.
    ImageDescriptor d = bitmap.Descriptor(area[0], area[1], area[2], area[3]);
    if (tbhost::IsGreyRamp(bitmap)) d.TypeFlags = 1;
    if (tbhost::Interrupted()) {
        *message = job.OutputName() + ": cancelled";
        return tbhost::InterruptedStatus();
    }
    // The filter writes a temporary file beside the output, never the output itself: it
    // deletes its file as it starts and after a failure, which must not cost the user's old
    // one.
    tbhost::OutputFile out;
    if (!out.Begin(job.output, &error)) {
        *message = job.OutputName() + ": " + error;
        return tbhost::Interrupted() ? tbhost::InterruptedStatus() : tbhost::EXIT_FAILED;
    }
    HostFileBlock block = TbCreateFileBlock(out.Path().c_str());
    if (block == nullptr) {
        *message = job.OutputName() + ": out of memory";
        return tbhost::EXIT_FAILED;
    }
    const uint64_t freeBefore = tbhost::FreeSpaceFor(out.Path());
    bool offered = true;
    const int32_t result = WriteArea(job, o, showBar, block, &d, &offered);
    TbFreeFileBlock(block);
    if ((result == ERR_CANCELLED || result == 0) && tbhost::Interrupted()) {
        *message = job.OutputName() + ": cancelled";
        return tbhost::InterruptedStatus();
    }
    if (result != 0) {
        *message = WriteFailure(job, o, result, offered, bitmap, d, out.Path(), freeBefore);
        return tbhost::EXIT_FAILED;
    }
    if (!out.Commit(&error)) {
        *message = job.OutputName() + ": " + error;
        return tbhost::Interrupted() ? tbhost::InterruptedStatus() : tbhost::EXIT_FAILED;
    }
    // WriteBitmap compresses only 8- and 24-bit bitmaps: a 1-bit one asked for LZW is written
    // uncompressed, which the user should hear of.
    if (o.lzw && bitmap.header.biBitCount == 1)
        note += std::string(note.empty() ? "" : "; ") +
                "LZW is written for 8- and 24-bit pictures only: this 1-bit picture was "
                "written uncompressed (--g4 or --packbits compress it)";
    if (!note.empty()) *message = job.InputName() + ": " + note;
    return tbhost::EXIT_OK;
}

int RunWrite(const std::vector<std::string>& args) {
    tbhost::ConvertOptions o;
    std::string error;
    if (!tbhost::ParseConvertOptions(args, true, &o, &error)) {
        std::fprintf(stderr, "tiffbridge write: %s\n", error.c_str());
        return tbhost::EXIT_USAGE;
    }
    // A picture's name as OUT is a slip (IN and OUT swapped, or read meant): the picture would
    // be replaced by a TIFF file.
    if (o.outDir.empty() && o.paths.size() == 2 &&
        tbhost::FormatOf(o.paths[1]) != tbhost::ImageFormat::Unknown) {
        std::fprintf(stderr,
                     "tiffbridge write: %s: the output is a TIFF file, not a picture file\n",
                     o.paths[1].c_str());
        return tbhost::EXIT_USAGE;
    }
    // Any other extension would name TIFF data as something else.
    if (o.outDir.empty() && o.paths.size() == 2 && !tbhost::IsStandardStream(o.paths[1])) {
        const std::string ext = tbhost::ExtensionOf(o.paths[1]);
        if (!ext.empty() && ext != "tif" && ext != "tiff") {
            std::fprintf(stderr,
                         "tiffbridge write: %s: TIFF files are written: name the output .tif or "
                         ".tiff (or - for standard output)\n",
                         o.paths[1].c_str());
            return tbhost::EXIT_USAGE;
        }
    }
    return tbhost::RunConversions(
        "write", o, ".tif", ".partial",
        [&o](const tbhost::BatchJob& job, bool showBar, std::string* message) {
            return WriteOne(job, o, showBar, message);
        });
}

const tbhost::CommandRegistration registration({"write", "write a BMP or PNG file as a TIFF file",
                                                HELP, RunWrite});

} // namespace
