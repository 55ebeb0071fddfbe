// `tiffbridge info FILE... [--json]`: probes each file with GetBitmapInfo and prints its size
// and bitmap depth, or what the result code means.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/filter/explain.h"
#include "host/os/output_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"
#include "host/filter/tiff_probe.h"
#include "interface/host_records.h"

namespace {

struct ProbeCall {
    HostFileBlock block;
    InfoRecord* record;
    static int32_t Run(void* context) {
        auto* c = static_cast<ProbeCall*>(context);
        return GetBitmapInfo(c->block, c->record);
    }
};

int32_t Probe(const std::string& path, InfoRecord& record) {
    HostFileBlock block = TbCreateFileBlock(path.c_str());
    if (block == nullptr) return ERR_NO_MEMORY;
    ProbeCall call{block, &record};
    const int32_t result = tbhost::RetryWhileInUse(path, &ProbeCall::Run, &call);
    TbFreeFileBlock(block);
    return result;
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
        // Held open while it is looked at, and reached through its own name (as `read` does);
        // what is no file is never opened, nor handed to the filter.
        tbhost::InputFile input;
        bool notAFile = false;
        if (input.Open(path, &error, &notAFile)) path = input.FilterName();
        const bool asked = !notAFile;
        InfoRecord record{};
        const int32_t result = asked ? Probe(path, record) : 0;
        const uint32_t pages = asked ? tbhost::ProbeTiff(path).pages : 0;
        std::string why;
        if (!asked)
            why = error;
        else if (input.Changed())
            why = tbhost::CHANGED_WHILE_READ;
        else if (result != 0)
            why = tbhost::ExplainReadResult(path, result);
        else
            why = tbhost::BitmapProblem(record);
        const bool described = why.empty();
        const std::string limit =
            described ? tbhost::ReadLimitProblem(record.Width, record.Height, record.Depth) : "";
        if (!described) status = tbhost::EXIT_FAILED;
        if (json) {
            std::string extra =
                std::string(", \"whole\": ") + (described && limit.empty() ? "true" : "false");
            if (!limit.empty()) extra += ", \"limit\": \"" + limit + "\"";
            if (!described) extra += ", \"why\": \"" + JsonEscaped(why) + "\"";
            extra += ", \"pages\": " + std::to_string(pages);
            // "result" is what the filter answered; null when it was not asked.
            std::printf("{\"result\": %s, \"width\": %u, \"height\": %u, \"depth\": %u%s}\n",
                        asked ? std::to_string(result).c_str() : "null", unsigned(record.Width),
                        unsigned(record.Height), unsigned(record.Depth), extra.c_str());
        } else if (described) {
            std::string extra;
            if (!limit.empty()) extra += "; cannot be read whole: " + limit;
            if (pages > 1) extra += "; " + std::to_string(pages) + " pages, only the first is read";
            std::printf("%s: width %u, height %u, depth %u%s\n", file.c_str(),
                        unsigned(record.Width), unsigned(record.Height), unsigned(record.Depth),
                        extra.c_str());
        } else {
            std::printf("%s: %s\n", file.c_str(), why.c_str());
        }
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
     "`tiffbridge read` can read it whole (the filter reads at most 4048 columns at 8 and 24\n"
     "bits, 32384 at 1 bit, and 32768 rows) and how many pages it has (only the first is\n"
     "read). When the filter cannot read the file the line says why: the system's reason for\n"
     "a file that cannot be opened, or what the file is (\"a tiled TIFF image: only strips are\n"
     "read\"), and the result code. With --json each line is one object {\"result\": R,\n"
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
