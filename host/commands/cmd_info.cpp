// `tiffbridge info FILE... [--json]`: probes each file with GetBitmapInfo and prints its size
// and bitmap depth, or what the result code means.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/filter/description.h"
#include "host/filter/explain.h"
#include "host/filter/filter_file.h"
#include "host/os/output_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"
#include "interface/host_records.h"

namespace {

// A text as the inside of a JSON string.
std::string JsonEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", unsigned(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    out += JsonEscaped(text);
    out += '"';
    return out;
}

// What `info` says of one file.
struct Description {
    bool asked = false; // the filter was asked (what is no file is never handed to it)
    int32_t result = 0; // its answer
    InfoRecord record{};
    bool described = false; // the filter described the file (TbDescribeFile)
    FileDescription file{};
    std::string why;   // why the file cannot be read; "" when it can
    std::string limit; // why it cannot be read whole; "" when it can
};

// The probe's answer and the filter's description of the file.
void AskFilter(const std::string& path, Description& d) {
    tbhost::FilterFile filter(path);
    if (!filter.Made()) {
        d.result = ERR_NO_MEMORY;
        return;
    }
    d.result = filter.Probe(&d.record);
    filter.Describe(&d.file, &d.described);
}

// Why a file the filter answered 0 for is not read after all: the description's reason, or
// (from a filter without the call) the host's own look at the record.
std::string NotReadAfterAll(const Description& d) {
    if (!d.described) return tbhost::BitmapProblem(d.record);
    if ((d.file.Flags & TB_DESCRIBED_READ) != 0) return "";
    // An image of no pixels is said as such; any other reason follows what the file is.
    if (d.file.Width == 0 || d.file.Height == 0) return d.file.Why;
    return tbhost::DescribedRefusal(d.file, 0);
}

Description Describe(std::string path) {
    // Held open while it is looked at, and reached through its own name (as `read` does);
    // what is no file is never opened, nor handed to the filter.
    Description d;
    tbhost::InputFile input;
    bool notAFile = false;
    std::string error;
    if (input.Open(path, &error, &notAFile)) path = input.FilterName();
    d.asked = !notAFile;
    if (d.asked) AskFilter(path, d);
    if (!d.asked)
        d.why = error;
    else if (input.Changed())
        d.why = tbhost::CHANGED_WHILE_READ;
    else if (d.result != 0)
        d.why = tbhost::ExplainReadResult(path, d.result, d.described ? &d.file : nullptr);
    else
        d.why = NotReadAfterAll(d);
    if (d.why.empty())
        d.limit = tbhost::AreaLimitProblem(
            d.record.Width, d.record.Height, d.record.Depth,
            tbhost::ReadAreaLimits(d.described ? &d.file : nullptr, d.record.Depth));
    return d;
}

const char* KindName(uint16_t kind) {
    static const char* const NAMES[] = {"none", "bilevel", "grey",  "palette",
                                        "rgb",  "cmyk",    "ycbcr", "other"};
    return kind < sizeof NAMES / sizeof NAMES[0] ? NAMES[kind] : "other";
}

// The description's fields as JSON members after the probe's: what the file is, its samples,
// layout, pages, resolution and orientation (null where the file gives none).
std::string DescriptionJson(const FileDescription& f) {
    // Appended piece by piece: GCC 12 may take "literal" + std::string for an overlapping copy.
    std::string out;
    const auto member = [&out](const char* name, const std::string& value) {
        out.append(", \"").append(name).append("\": ").append(value);
    };
    const auto number = [](uint64_t v) { return std::to_string(v); };
    member("pages", number(f.Pages));
    if (f.What[0] != 0) member("what", JsonString(f.What));
    if ((f.Flags & TB_DESCRIBED_IMAGE) == 0) return out;
    member("kind", JsonString(KindName(f.Kind)));
    member("alpha", (f.Flags & TB_DESCRIBED_ALPHA) != 0 ? "true" : "false");
    member("bits", number(f.BitsPerSample));
    member("samples", number(f.SamplesPerPixel));
    member("compression", number(f.Compression));
    member("layout", JsonString(f.Layout == TB_LAYOUT_TILES    ? "tiles"
                                : f.Layout == TB_LAYOUT_STRIPS ? "strips"
                                                               : "none"));
    member("planes", number(f.Planes));
    member("orientation", f.Orientation != 0 ? number(f.Orientation) : "null");
    const bool resolution = f.XResolution[1] != 0 && f.YResolution[1] != 0;
    const char* unit = f.ResolutionUnit == 3   ? "centimetre"
                       : f.ResolutionUnit == 1 ? "none"
                                               : "inch";
    char values[64];
    std::snprintf(values, sizeof values, "[%g, %g, \"%s\"]",
                  resolution ? double(f.XResolution[0]) / f.XResolution[1] : 0.0,
                  resolution ? double(f.YResolution[0]) / f.YResolution[1] : 0.0, unit);
    member("resolution", resolution ? values : "null");
    return out;
}

// One line of standard output: a JSON object, the size and depth, or why not.
void PrintJson(const Description& d) {
    const InfoRecord& r = d.record;
    std::string extra =
        std::string(", \"whole\": ") + (d.why.empty() && d.limit.empty() ? "true" : "false");
    if (!d.limit.empty()) extra.append(", \"limit\": ").append(JsonString(d.limit));
    if (!d.why.empty()) extra.append(", \"why\": ").append(JsonString(d.why));
    // Without the filter's description what the file holds beyond the probe is not known.
    if (d.described)
        extra += DescriptionJson(d.file);
    else
        extra.append(", \"pages\": null");
    // "result" is what the filter answered; null when it was not asked.
    const std::string result = d.asked ? std::to_string(d.result) : "null";
    std::printf("{\"result\": %s, \"width\": %u, \"height\": %u, \"depth\": %u%s}\n",
                result.c_str(), unsigned(r.Width), unsigned(r.Height), unsigned(r.Depth),
                extra.c_str());
}

void Print(const std::string& file, const Description& d, bool json) {
    const InfoRecord& r = d.record;
    if (json) {
        PrintJson(d);
    } else if (d.why.empty()) {
        std::string extra;
        if (!d.limit.empty()) extra += "; cannot be read whole: " + d.limit;
        if (d.described && d.file.Pages > 1)
            extra += "; " + std::to_string(d.file.Pages) + " pages, only the first is read";
        std::printf("%s: width %u, height %u, depth %u%s\n", file.c_str(), unsigned(r.Width),
                    unsigned(r.Height), unsigned(r.Depth), extra.c_str());
    } else {
        std::printf("%s: %s\n", file.c_str(), d.why.c_str());
    }
}

int RunInfo(const std::vector<std::string>& args) {
    bool json = false;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        if (optionsEnded) {
            files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--json") {
            json = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "tiffbridge info: unknown option '%s'\n", a.c_str());
            return tbhost::EXIT_USAGE;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: tiffbridge info FILE... [--json]\n");
        return tbhost::EXIT_USAGE;
    }
    int status = tbhost::EXIT_OK;
    for (const std::string& file : files) {
        if (tbhost::Interrupted()) return tbhost::InterruptedStatus();
        // Standard input is probed in a temporary copy.
        tbhost::InputSpool spool;
        std::string path = file, error;
        if (tbhost::IsStandardStream(file)) {
            if (!spool.Begin(".tif", &error)) {
                std::fprintf(stderr, "tiffbridge info: %s\n", error.c_str());
                return tbhost::Interrupted() ? tbhost::InterruptedStatus() : tbhost::EXIT_FAILED;
            }
            path = spool.Path();
        }
        const Description d = Describe(path);
        if (!d.why.empty()) status = tbhost::EXIT_FAILED;
        Print(file, d, json);
    }
    std::fflush(stdout);
    // A signal during the last file's probe ends the command as one before it does.
    return tbhost::Interrupted() ? tbhost::InterruptedStatus() : status;
}

const tbhost::CommandRegistration registration(
    {"info", "print the width, height and bitmap depth of TIFF files",
     "usage: tiffbridge info FILE... [--json]\n\n"
     "A FILE of - is standard input.\n\n"
     "Probes each FILE as the filter's GetBitmapInfo does and prints one line per file: its\n"
     "width, height and the depth (1, 8 or 24) of the bitmap that will hold it, whether\n"
     "`tiffbridge read` can read it whole (the filter reads rows of up to 65535 bytes: 21844\n"
     "columns at 24 bits, 65532 at 8, 65535 at 1; and up to 65535 rows) and how many pages it\n"
     "has (only the first is read). Whether a file is read is the filter's answer, and what it\n"
     "is the filter's own description (TbDescribeFile); when it cannot read the file the line\n"
     "says why: the system's reason for a file that cannot be opened, or what the file is and\n"
     "what stops the read (\"a CMYK image, 8-bit samples, 4 a pixel, LZMA compression: LZMA\n"
     "compression needs liblzma, which this build does not have\"), and the result code.\n"
     "With --json each line is one object {\"result\": R, \"width\": W, \"height\": H,\n"
     "\"depth\": D, \"whole\": true|false, \"pages\": N, ...}, the first four as the filter's\n"
     "probe leaves them, also on failure (\"result\" is null for what is no file, which is\n"
     "never handed to the filter); \"limit\" says why an image cannot be read whole and \"why\"\n"
     "why a file cannot be read. From the filter's description follow \"what\" (the words\n"
     "above), and for a TIFF image \"kind\" (bilevel, grey, palette, rgb, cmyk, ycbcr, other),\n"
     "\"alpha\", \"bits\", \"samples\", \"compression\" (the TIFF number), \"layout\" (strips or\n"
     "tiles), \"planes\", \"orientation\" (1 to 8, or null) and \"resolution\" ([x, y, unit], or\n"
     "null); a filter without the description gives \"pages\": null and none of them. A file\n"
     "that changed while it was looked at is reported as such.\n\n"
     "  --json  one JSON object a line\n\n"
     "Exit status: 0 when every file gives 0, 1 otherwise, 2 for a usage error.\n\n"
     "examples:\n"
     "  tiffbridge info scan.tif\n"
     "  tiffbridge info --json *.tif\n",
     RunInfo});

} // namespace
