// `tiffbridge info FILE... [--json]`: probes each file with GetBitmapInfo and prints its size
// and bitmap depth, or what the result code means.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"
#include "interface/host_records.h"

namespace {

int32_t Probe(const std::string& path, InfoRecord& record) {
    HostFileBlock block = TbCreateFileBlock(path.c_str());
    if (block == nullptr) return ERR_NO_MEMORY;
    const int32_t result = GetBitmapInfo(block, &record);
    TbFreeFileBlock(block);
    return result;
}

int RunInfo(const std::vector<std::string>& args) {
    bool json = false;
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (a == "--json") {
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
        InfoRecord record{};
        const int32_t result = Probe(file, record);
        if (result != 0) status = tbhost::EXIT_FAILED;
        if (json) {
            std::printf("{\"result\": %d, \"width\": %u, \"height\": %u, \"depth\": %u}\n",
                        int(result), unsigned(record.Width), unsigned(record.Height),
                        unsigned(record.Depth));
        } else if (result == 0) {
            std::printf("%s: width %u, height %u, depth %u\n", file.c_str(), unsigned(record.Width),
                        unsigned(record.Height), unsigned(record.Depth));
        } else {
            std::printf("%s: %s\n", file.c_str(), tbhost::DescribeResult(result).c_str());
        }
    }
    std::fflush(stdout);
    return status;
}

const tbhost::CommandRegistration registration(
    {"info", "print the width, height and bitmap depth of TIFF files",
     "usage: tiffbridge info FILE... [--json]\n\n"
     "Probes each FILE as the filter's GetBitmapInfo does and prints one line per file: its\n"
     "width, height and the depth (1, 8 or 24) of the bitmap that will hold it, or what the\n"
     "result code means when the filter cannot read it. With --json each line is one object\n"
     "{\"result\": R, \"width\": W, \"height\": H, \"depth\": D}, the fields as the filter leaves\n"
     "them, also on failure.\n\n"
     "  --json  one JSON object a line\n\n"
     "Exit status: 0 when every file gives 0, 1 otherwise, 2 for a usage error.\n\n"
     "examples:\n"
     "  tiffbridge info scan.tif\n"
     "  tiffbridge info --json *.tif\n",
     RunInfo});

} // namespace
