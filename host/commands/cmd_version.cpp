// `tiffbridge version`: prints the host's version (the smallest command, and the model for
// the others).
#include <cstdio>

#include "host/commands/commands.h"

namespace {

int RunVersion(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "tiffbridge version: takes no arguments\n");
        return tbhost::EXIT_USAGE;
    }
    std::printf("tiffbridge 1.0.0\n");
    return tbhost::EXIT_OK;
}

const tbhost::CommandRegistration
    registration({"version", "print the version",
                  "usage: tiffbridge version\n\nPrints the version of tiffbridge.\n\n"
                  "example:\n  tiffbridge version\n",
                  RunVersion});

} // namespace
