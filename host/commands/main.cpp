// tiffbridge: the command-line host of the filter.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/commands/commands.h"
#include "interface/host_records.h"
#include "host/os/progress.h"

namespace tbhost {

std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

void RegisterCommand(const Command& command) {
    Registry().push_back(command);
}
const std::vector<Command>& Commands() {
    return Registry();
}

} // namespace tbhost

namespace {

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: tiffbridge COMMAND [ARGS...]\n\n"
                      "Reads TIFF files into bitmaps and writes bitmaps as TIFF files through the\n"
                      "tiffbridge filter.\n\ncommands:\n");
    std::vector<tbhost::Command> sorted = tbhost::Commands();
    std::sort(sorted.begin(), sorted.end(), [](const tbhost::Command& a, const tbhost::Command& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    for (const tbhost::Command& c : sorted)
        std::fprintf(out, "  %-8s %s\n", c.name, c.synopsis);
    std::fprintf(out,
                 "\n`tiffbridge help COMMAND` (or `tiffbridge COMMAND --help`) describes a\n"
                 "command, its options and an example.\n\n"
                 "Outputs are written to a temporary file in a folder of its own beside them\n"
                 "and moved into place only when complete: a failure, Ctrl-C, SIGTERM or SIGHUP\n"
                 "leaves an existing output as it was and no partial file (a second signal ends\n"
                 "at once, still removing the temporary file). \"-\" as an input reads standard\n"
                 "input, as an output writes standard output; \"--\" ends the options, and an\n"
                 "option's value may follow it after \"=\" (--out-dir=DIR, -j4).\n\n"
                 "  -V, --version  print the version\n\n"
                 "Exit status: 0 success, 1 a file could not be converted, 2 a usage error,\n"
                 "128 + N stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).\n");
}

const tbhost::Command* Find(const char* name) {
    for (const tbhost::Command& c : tbhost::Commands())
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Handlers first: a signal at any moment of a conversion is a cancel, never a kill that
    // leaves a temporary file.
    tbhost::InstallInterruptHandler();
    if (argc < 2) {
        std::fprintf(stderr, "usage: tiffbridge COMMAND [ARGS...] (`tiffbridge --help` lists the "
                             "commands)\n");
        return tbhost::EXIT_USAGE;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(stdout);
        return tbhost::EXIT_OK;
    }
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
        if (argc > 2) {
            std::fprintf(stderr, "tiffbridge %s: takes no arguments\n", argv[1]);
            return tbhost::EXIT_USAGE;
        }
        return Find("version")->run({});
    }
    if (std::strcmp(argv[1], "help") == 0) {
        if (argc < 3) {
            PrintUsage(stdout);
            return tbhost::EXIT_OK;
        }
        const tbhost::Command* c = Find(argv[2]);
        if (c == nullptr) {
            std::fprintf(stderr, "tiffbridge: no command '%s'\n", argv[2]);
            return tbhost::EXIT_USAGE;
        }
        std::fputs(c->help, stdout);
        return tbhost::EXIT_OK;
    }
    const tbhost::Command* c = Find(argv[1]);
    if (c == nullptr) {
        std::fprintf(stderr, "tiffbridge: no command '%s' (`tiffbridge --help` lists them)\n",
                     argv[1]);
        return tbhost::EXIT_USAGE;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const std::string& a : args) {
        if (a == "--") break; // operands from here on
        if (a == "--help" || a == "-h") {
            std::fputs(c->help, stdout);
            return tbhost::EXIT_OK;
        }
    }
    return c->run(args);
}
