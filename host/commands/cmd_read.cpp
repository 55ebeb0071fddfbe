// `tiffbridge read`: TIFF files read through GetBitmapInfo and ReadBitmap into a bottom-up
// bitmap and saved as BMP or PNG files, one at a time or as a batch on several threads.
#include <algorithm>
#include <cstdio>

#include "host/commands/batch.h"
#include "host/pictures/bitmap_size.h"
#include "host/commands/commands.h"
#include "host/filter/description.h"
#include "host/filter/explain.h"
#include "host/filter/filter_calls.h"
#include "host/filter/filter_file.h"
#include "host/pictures/image_file.h"
#include "host/commands/options.h"
#include "host/commands/orientation.h"
#include "host/os/output_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"
#include "interface/host_records.h"

namespace {

const char HELP[] =
    "usage: tiffbridge read IN.tif OUT.bmp|OUT.png [--area X0,Y0,X1,Y1] [--canvas W,H]\n"
    "                       [--auto-orient] [--background COLOR] [--png-level N] [--quiet]\n"
    "       tiffbridge read IN.tif|- - --format bmp|png [options]\n"
    "       tiffbridge read [-j N] IN... --out-dir DIR [--format bmp|png] [--quiet]\n"
    "\n"
    "Reads the first image of a TIFF file through the filter's ReadBitmap and saves the bitmap\n"
    "as a BMP file (with the colour table the read installed) or a PNG file. Which files are\n"
    "read is the filter's answer: strips or tiles, planes together or apart, classic TIFF or\n"
    "BigTIFF, 1- to 16-bit samples, grey, palette, RGB, CMYK and YCbCr, with or without alpha,\n"
    "uncompressed, PackBits, LZW, CCITT and, as the filter was built, Deflate, JPEG,\n"
    "Zstandard, LZMA and WebP; a file it refuses is told as the filter describes it, with\n"
    "its code. The bitmap has the depth GetBitmapInfo names: 1 bit for bilevel images, 8\n"
    "bits for grey and palette ones, 24 bits for colour. The filter reads any number of\n"
    "columns whose bitmap row fits 65535 bytes (21844 at 24 bits, 65532 at 8, 65535 at 1) and\n"
    "up to 65535 rows; a larger area is refused before any memory is taken for it, and\n"
    "--area with --canvas reads a part. A file of several pages gives a note: only the first\n"
    "page is read.\n"
    "The TIFF file's X and Y resolution (in inches or centimetres) becomes the BMP file's\n"
    "pixels per metre (72 dpi when the file gives none) or the PNG file's pHYs chunk.\n"
    "\n"
    "OUT is written to a temporary file in a folder of its own beside it and moved over it\n"
    "only when complete: after a failure, Ctrl-C, SIGTERM or SIGHUP no partial file is left\n"
    "and an existing OUT is kept as it was. An OUT that is a symbolic link is written through\n"
    "to its target; a folder, a device or a FIFO is refused, and so is a name that is not\n"
    ".bmp or .png. IN is a regular file (a FIFO or device is refused at once), read as it was\n"
    "when opened: a file another program renames over it is not read, one it writes meanwhile\n"
    "fails as changed. IN of - reads standard input; OUT of - writes standard output (with\n"
    "--format). A file another program holds open is waited for a moment, then reported as in\n"
    "use. The second form converts every IN into DIR/NAME.bmp (or .png) on N threads\n"
    "(default: one per core) and prints a summary; an IN whose output another IN already\n"
    "takes is skipped and named.\n"
    "\n"
    "  --area X0,Y0,X1,Y1  read into this area of the bitmap, corners inclusive, counted from\n"
    "                      the top-left pixel: the image's top-left pixel lands on X0,Y0 and\n"
    "                      the image is cropped to the area (default: the whole bitmap)\n"
    "  --canvas W,H        a bitmap of W x H pixels, all pixel bytes 0, instead of one the\n"
    "                      image's size\n"
    "  --background COLOR  the colour an alpha channel is composited over (a bitmap has no\n"
    "                      alpha): a name (white, black, red, green, blue, yellow, grey),\n"
    "                      #RRGGBB or R,G,B (default: white); a note names it\n"
    "  --auto-orient       turn the picture as the file's Orientation tag says it is shown,\n"
    "                      as ImageMagick's -auto-orient does (values 5 to 8 swap width and\n"
    "                      height); the read itself, --area and --canvas stay in the order the\n"
    "                      file stores its rows: the whole bitmap is turned after the read\n"
    "  --png-level N       zlib level 0..9 of PNG files (default 1: fast, one row filter\n"
    "                      for the picture; 9: zlib's strongest, libpng choosing each row's\n"
    "                      filter by its estimate, several times slower: usually the smallest\n"
    "                      file, though one of noise may come out a little larger)\n"
    "  -j N                convert N files at once (with --out-dir)\n"
    "  --out-dir DIR       batch mode: write each IN as DIR/NAME.bmp\n"
    "  --format bmp|png    the output format of a batch (default: bmp) or of standard output\n"
    "  --quiet             no progress bar and no notes (the bar is shown only on a terminal)\n"
    "\n"
    "examples:\n"
    "  tiffbridge read scan.tif scan.bmp\n"
    "  tiffbridge read photo.tif corner.bmp --canvas 640,480 --area 100,50,639,479\n"
    "  tiffbridge read -j 8 tiffs/*.tif --out-dir bitmaps --format png\n"
    "  curl -s https://example.org/scan.tif | tiffbridge read - - --format png >scan.png\n";

// What became of an alpha channel: a bitmap holds none, so the read composited it.
std::string AlphaNote(const tbhost::LoadOptions& load) {
    const uint8_t* c = load.background;
    if (!load.haveBackground)
        return "the alpha channel was composited over white (--background names another "
               "colour)";
    return "the alpha channel was composited over " + std::to_string(c[0]) + "," +
           std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// Bitmaps above this size are made only for files whose strips lie within them.
constexpr uint64_t LARGE_BITMAP_BYTES = uint64_t(64) << 20;

int Cancelled(const tbhost::BatchJob& job, std::string* message) {
    *message = job.InputName() + ": cancelled";
    return tbhost::InterruptedStatus();
}

// The size of the bitmap a read makes (the canvas, or the image's size), checked against the
// filter's limits on the area read into (the whole bitmap unless --area gives one) and the
// bitmap's own bounds before any memory is taken for it: "" when it fits, else why not.
std::string BitmapFor(const tbhost::ConvertOptions& o, const InfoRecord& info,
                      const FileDescription* described, uint32_t* width, uint32_t* height) {
    std::string limit, what = "cannot be read whole: ";
    const tbhost::AreaLimits limits = tbhost::ReadAreaLimits(described, info.Depth);
    if (o.haveArea) {
        limit = tbhost::AreaLimitProblem(uint32_t(std::max(o.area[0], o.area[2])) + 1,
                                         uint32_t(std::max(o.area[1], o.area[3])) + 1, info.Depth,
                                         limits);
        what = "the area is too large: ";
    } else if (o.haveCanvas) {
        limit = tbhost::AreaLimitProblem(o.canvas[0], o.canvas[1], info.Depth, limits);
        what = "the canvas is too large without --area: ";
    } else {
        limit = tbhost::AreaLimitProblem(info.Width, info.Height, info.Depth, limits);
    }
    if (!limit.empty())
        return what + limit + " (--area X0,Y0,X1,Y1 with --canvas W,H reads a part)";
    *width = o.haveCanvas ? o.canvas[0] : info.Width;
    *height = o.haveCanvas ? o.canvas[1] : info.Height;
    tbhost::BitmapSize size;
    if (tbhost::SizeBitmap(*width, *height, info.Depth, tbhost::MAX_ROW_BYTES,
                           tbhost::MAX_BITMAP_BYTES, &size) != tbhost::SizeProblem::None)
        return "a " + std::to_string(*width) + " x " + std::to_string(*height) + " bitmap of " +
               std::to_string(info.Depth) +
               " bits is larger than the filter reads into (rows of at most 65535 bytes)";
    return "";
}

// The picture format of a job's output: --format's, else its name's.
tbhost::ImageFormat OutputFormat(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o) {
    return o.format.empty()    ? tbhost::FormatOf(job.output)
           : o.format == "png" ? tbhost::ImageFormat::Png
                               : tbhost::ImageFormat::Bmp;
}

// The bitmap a read filled saved into the output's temporary file (or, made in place there,
// given its headers) and moved into place.
int Save(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o,
         const tbhost::HostBitmap& bitmap, tbhost::BmpInPlace* inPlace, tbhost::OutputFile* out,
         std::string* message) {
    std::string error;
    const bool saved = inPlace != nullptr
                           ? inPlace->Finish(job.OutputName(), bitmap, &error)
                           : tbhost::SaveImage(out->Path(), job.OutputName(), OutputFormat(job, o),
                                               bitmap, o.pngLevel, &error);
    if (!saved) {
        if (tbhost::Interrupted()) return Cancelled(job, message);
        *message = error;
        return tbhost::EXIT_FAILED;
    }
    if (tbhost::Interrupted()) return Cancelled(job, message);
    if (!out->Commit(&error)) {
        *message = job.OutputName() + ": " + error;
        return tbhost::Interrupted() ? tbhost::InterruptedStatus() : tbhost::EXIT_FAILED;
    }
    return tbhost::EXIT_OK;
}

// What the filter says of the input before the read: the probe's answer, its description
// (when the filter has the call) and the size of the bitmap the read makes.
struct Probed {
    InfoRecord info{};
    FileDescription described{};
    bool offered = false;
    uint32_t width = 0, height = 0;
    const FileDescription* Description() const { return offered ? &described : nullptr; }
    // The bytes of the bitmap the read makes, every row padded as a bitmap's rows are.
    uint64_t BitmapBytes() const { return tbhost::PaddedRowBytes(width, info.Depth) * height; }
};

// Probes and describes the input and sizes its bitmap: EXIT_OK, or a failure with the
// message. A size or depth that makes no bitmap, an area beyond the filter's limits and a
// large bitmap for data that cannot fill it are refused before any memory is taken.
int ProbeInput(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o,
               tbhost::FilterFile& filter, const std::string& file, Probed* p,
               std::string* message) {
    const std::string name = job.InputName();
    const int32_t result = filter.Probe(&p->info);
    if (!tbhost::Interrupted()) filter.Describe(&p->described, &p->offered);
    if (result != 0) {
        if (tbhost::Interrupted()) return Cancelled(job, message);
        *message = name + ": " + tbhost::ExplainReadResult(file, result, p->Description());
        return tbhost::EXIT_FAILED;
    }
    const std::string problem = tbhost::BitmapProblem(p->info);
    if (!problem.empty()) {
        *message =
            name + ": " + (p->offered && p->described.Why[0] != 0 ? p->described.Why : problem);
        return tbhost::EXIT_FAILED;
    }
    const std::string tooLarge = BitmapFor(o, p->info, p->Description(), &p->width, &p->height);
    if (!tooLarge.empty()) {
        *message = name + ": " + tooLarge;
        return tbhost::EXIT_FAILED;
    }
    if (p->BitmapBytes() > LARGE_BITMAP_BYTES &&
        (p->described.Flags & TB_DESCRIBED_DATA_SHORT) != 0) {
        *message = name + ": " + p->described.Why + " (the " + std::to_string(p->width) + " x " +
                   std::to_string(p->height) + " bitmap is not made for it)";
        return tbhost::EXIT_FAILED;
    }
    return tbhost::EXIT_OK;
}

// The bitmap the read fills: a large BMP output's mapped rows (`*mapped`), unless the picture
// is turned after the read, else memory. EXIT_OK, or a failure with the message.
int MakeBitmap(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o, const Probed& p,
               bool turned, tbhost::OutputFile& out, tbhost::BmpInPlace& inPlace,
               tbhost::HostBitmap* bitmap, bool* mapped, std::string* message) {
    *mapped = false;
    if (OutputFormat(job, o) == tbhost::ImageFormat::Bmp && !turned &&
        p.BitmapBytes() >= tbhost::BmpInPlace::FROM_BYTES) {
        std::string reason;
        switch (inPlace.Begin(out.Path(), int32_t(p.width), int32_t(p.height), p.info.Depth, bitmap,
                              &reason)) {
        case tbhost::MappedFile::Outcome::Mapped:
            *mapped = true;
            break;
        case tbhost::MappedFile::Outcome::Failed:
            *message = job.OutputName() + ": cannot be written: " + reason;
            return tbhost::EXIT_FAILED;
        case tbhost::MappedFile::Outcome::Unavailable:
            break;
        }
    }
    if (!*mapped) bitmap->Allocate(int32_t(p.width), int32_t(p.height), p.info.Depth);
    return tbhost::EXIT_OK;
}

// The read into the descriptor's area, with the progress bar and the background colour
// (`*composited`: false when the filter has no call for it and composites over white).
int32_t ReadArea(tbhost::FilterFile& filter, const tbhost::ConvertOptions& o,
                 const std::string& name, bool showBar, ImageDescriptor* d, bool* composited) {
    tbhost::ProgressBar bar(name, showBar);
    ProgressRecord record = bar.Record();
    // Set for every read: the colour is this thread's until it is set again.
    const uint8_t* background = o.load.background;
    *composited = tbhost::SetReadBackground(background[0], background[1], background[2]);
    return filter.Read(d, &record);
}

// A failed read in the user's words: an area the filter refused, or what the result means.
std::string ReadFailure(const tbhost::ConvertOptions& o, const std::string& file, int32_t result,
                        const ImageDescriptor& d, const Probed& p) {
    if (result == ERR_BAD_DESCRIPTOR && o.haveArea)
        return "the area " + std::to_string(d.StartX) + "," + std::to_string(d.StartY) + "," +
               std::to_string(d.EndX) + "," + std::to_string(d.EndY) + " is not inside the " +
               std::to_string(p.width) + " x " + std::to_string(p.height) + " bitmap (" +
               std::to_string(result) + ")";
    return tbhost::ExplainReadResult(file, result, p.Description());
}

// The notes of a read that succeeded: the alpha composited, the pages left, what a filter
// without the description could not tell.
std::string ReadNotes(const tbhost::ConvertOptions& o, const Probed& p, bool composited) {
    std::vector<std::string> notes;
    if ((p.described.Flags & TB_DESCRIBED_ALPHA) != 0)
        notes.push_back(composited ? AlphaNote(o.load)
                                   : "the alpha channel was composited over white (this filter "
                                     "exports no TbSetReadBackground for --background)");
    if (p.described.Pages > 1)
        notes.push_back(std::to_string(p.described.Pages) + " pages; only the first was read");
    if (!p.offered)
        notes.push_back(std::string("this filter exports no TbDescribeFile: the file's pages, "
                                    "resolution and alpha are not known") +
                        (o.autoOrient ? ", and --auto-orient cannot see its orientation" : ""));
    std::string text;
    for (size_t i = 0; i < notes.size(); ++i)
        text += (i == 0 ? "" : "; ") + notes[i];
    return text;
}

// The read bitmap as it is saved: the colours the read installed, the file's resolution from
// the filter's description, and turned as the file's orientation says when asked.
void FinishBitmap(const Probed& p, const ImageDescriptor& d, bool turned,
                  tbhost::HostBitmap* bitmap) {
    bitmap->colors = d.Colors;
    bitmap->header.biClrUsed = uint32_t(d.Colors);
    const FileDescription& f = p.described;
    bitmap->header.biXPelsPerMeter =
        tbhost::PelsPerMeter(f.XResolution[0], f.XResolution[1], f.ResolutionUnit);
    bitmap->header.biYPelsPerMeter =
        tbhost::PelsPerMeter(f.YResolution[0], f.YResolution[1], f.ResolutionUnit);
    // The filter places rows in the order the file stores them; the picture is turned after.
    if (turned) tbhost::ApplyOrientation(f.Orientation, bitmap);
}

int ReadOne(const tbhost::BatchJob& job, const tbhost::ConvertOptions& o, bool showBar,
            std::string* message) {
    const std::string name = job.InputName();
    // The input is held open from the probe to the end of the read, and the filter reaches it
    // through the open file's own name: a file renamed over it meanwhile is never read. One
    // the host cannot open is left to the filter, which says why with its code.
    tbhost::InputFile input;
    std::string error;
    bool notAFile = false;
    const bool opened = input.Open(job.inputFile, &error, &notAFile);
    if (notAFile) {
        *message = name + ": " + error;
        return tbhost::EXIT_FAILED;
    }
    const std::string file = opened ? input.FilterName() : job.inputFile;
    tbhost::FilterFile filter(file);
    if (!filter.Made()) {
        *message = name + ": out of memory";
        return tbhost::EXIT_FAILED;
    }
    Probed p;
    int status = ProbeInput(job, o, filter, file, &p, message);
    if (status != tbhost::EXIT_OK) return status;
    // The output's temporary file first: a folder that cannot take it fails before the read.
    tbhost::OutputFile out;
    if (!out.Begin(job.output, &error)) {
        *message = job.OutputName() + ": " + error;
        return tbhost::Interrupted() ? tbhost::InterruptedStatus() : tbhost::EXIT_FAILED;
    }
    const bool turned = o.autoOrient && tbhost::Turns(p.described.Orientation);
    tbhost::BmpInPlace inPlace;
    tbhost::HostBitmap bitmap;
    bool mapped = false;
    status = MakeBitmap(job, o, p, turned, out, inPlace, &bitmap, &mapped, message);
    if (status != tbhost::EXIT_OK) return status;
    uint16_t area[4];
    tbhost::AreaOf(o, p.width, p.height, area);
    ImageDescriptor d = bitmap.Descriptor(area[0], area[1], area[2], area[3]);
    bool composited = true;
    const int32_t result = ReadArea(filter, o, name, showBar, &d, &composited);
    // A signal also stops a read that ended before its next progress report: nothing is saved.
    if ((result == ERR_CANCELLED || result == 0) && tbhost::Interrupted())
        return Cancelled(job, message);
    // Rows of a file written or cut in place during the read may be of neither version.
    const bool changed = input.Changed();
    if (changed || result != 0) {
        *message = name + ": " +
                   (changed ? tbhost::CHANGED_WHILE_READ : ReadFailure(o, file, result, d, p));
        return tbhost::EXIT_FAILED;
    }
    FinishBitmap(p, d, turned, &bitmap);
    status = Save(job, o, bitmap, mapped ? &inPlace : nullptr, &out, message);
    if (status != tbhost::EXIT_OK) return status;
    const std::string notes = ReadNotes(o, p, composited);
    if (!notes.empty()) *message = name + ": " + notes;
    return tbhost::EXIT_OK;
}

int RunRead(const std::vector<std::string>& args) {
    tbhost::ConvertOptions o;
    std::string error;
    if (!tbhost::ParseConvertOptions(args, false, &o, &error)) {
        std::fprintf(stderr, "tiffbridge read: %s\n", error.c_str());
        return tbhost::EXIT_USAGE;
    }
    if (o.outDir.empty() && o.paths.size() == 2 && tbhost::IsStandardStream(o.paths[1]) &&
        o.format.empty()) {
        std::fprintf(stderr, "tiffbridge read: standard output (-) needs --format bmp|png\n");
        return tbhost::EXIT_USAGE;
    }
    if (o.outDir.empty() && o.paths.size() == 2 && !tbhost::IsStandardStream(o.paths[1]) &&
        tbhost::FormatOf(o.paths[1]) == tbhost::ImageFormat::Unknown) {
        std::fprintf(stderr,
                     "tiffbridge read: %s: BMP and PNG files are written: name the output .bmp or "
                     ".png (or - with --format)\n",
                     o.paths[1].c_str());
        return tbhost::EXIT_USAGE;
    }
    return tbhost::RunConversions(
        "read", o, o.format == "png" ? ".png" : ".bmp", ".tif",
        [&o](const tbhost::BatchJob& job, bool showBar, std::string* message) {
            return ReadOne(job, o, showBar, message);
        });
}

const tbhost::CommandRegistration registration({"read", "read a TIFF file into a BMP or PNG file",
                                                HELP, RunRead});

} // namespace
