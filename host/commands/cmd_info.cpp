// `tiffbridge info FILE... [--json]`: probes each file with GetBitmapInfo and prints its size
// and bitmap depth, or what the result code means.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/filter/explain.h"
#include "host/filter/filter_file.h"
#include "host/os/output_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"
#include "host/filter/tiff_probe.h"
#include "interface/host_records.h"

namespace {

int32_t Probe(const std::string& path, InfoRecord& record) {
    tbhost::FilterFile filter(path);
    return filter.Made() ? filter.Probe(&record) : int32_t(ERR_NO_MEMORY);
}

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

// What `info` says of one file.
struct Description {
    bool asked = false; // the filter was asked (what is no file is never handed to it)
    int32_t result = 0; // its answer
    InfoRecord record{};
    uint32_t pages = 0;
    std::string why;   // why the file cannot be read; "" when it can
    std::string limit; // why it cannot be read whole; "" when it can
};

Description Describe(std::string path) {
    // Held open while it is looked at, and reached through its own name (as `read` does);
    // what is no file is never opened, nor handed to the filter.
    Description d;
    tbhost::InputFile input;
    bool notAFile = false;
    std::string error;
    if (input.Open(path, &error, &notAFile)) path = input.FilterName();
    d.asked = !notAFile;
    if (d.asked) {
        d.result = Probe(path, d.record);
        d.pages = tbhost::ProbeTiff(path).pages;
    }
    if (!d.asked)
        d.why = error;
    else if (input.Changed())
        d.why = tbhost::CHANGED_WHILE_READ;
    else if (d.result != 0)
        d.why = tbhost::ExplainReadResult(path, d.result);
    else
        d.why = tbhost::BitmapProblem(d.record);
    if (d.why.empty())
        d.limit = tbhost::ReadLimitProblem(d.record.Width, d.record.Height, d.record.Depth);
    return d;
}

// One line of standard output: a JSON object, the size and depth, or why not.
void Print(const std::string& file, const Description& d, bool json) {
    const InfoRecord& r = d.record;
    if (json) {
        std::string extra =
            std::string(", \"whole\": ") + (d.why.empty() && d.limit.empty() ? "true" : "false");
        if (!d.limit.empty()) extra += ", \"limit\": \"" + d.limit + "\"";
        if (!d.why.empty()) extra += ", \"why\": \"" + JsonEscaped(d.why) + "\"";
        extra += ", \"pages\": " + std::to_string(d.pages);
        // "result" is what the filter answered; null when it was not asked.
        const std::string result = d.asked ? std::to_string(d.result) : "null";
        std::printf("{\"result\": %s, \"width\": %u, \"height\": %u, \"depth\": %u%s}\n",
                    result.c_str(), unsigned(r.Width), unsigned(r.Height), unsigned(r.Depth),
                    extra.c_str());
    } else if (d.why.empty()) {
        std::string extra;
        if (!d.limit.empty()) extra += "; cannot be read whole: " + d.limit;
        if (d.pages > 1) extra += "; " + std::to_string(d.pages) + " pages, only the first is read";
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
     "has (only the first is read). Whether a file is read is the filter's answer; when it\n"
     "cannot read the file the line says why: the system's reason for a file that cannot be\n"
     "opened, or what the file is, from its first directory (\"a CMYK image, 8-bit samples, 4 a\n"
     "pixel, LZMA compression: a kind of image this filter does not read\"), and the result\n"
     "code. With --json each line is one object {\"result\": R,\n"
     "\"width\": W, \"height\": H, \"depth\": D, \"whole\": true|false, \"pages\": N}, the first\n"
     "four as the filter leaves them, also on failure (\"result\" is null for what is no file,\n"
     "which is never handed to the filter); \"limit\" says why an image cannot be read whole\n"
     "and \"why\" why a file cannot be read. A file that changed while it was looked at is\n"
     "reported as such.\n\n"
     "  --json  one JSON object a line\n\n"
     "Exit status: 0 when every file gives 0, 1 otherwise, 2 for a usage error.\n\n"
     "examples:\n"
     "  tiffbridge info scan.tif\n"
     "  tiffbridge info --json *.tif\n",
     RunInfo});

} // namespace
