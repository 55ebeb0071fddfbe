// tiffbridge: the command-line host of the filter.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/commands.h"
#include "interface/host_records.h"
#include "host/progress.h"

namespace tbhost {

// The vector is a local static so that it is built on the first call. Registrations run from
// static constructors in other source files, whose order is not fixed; a vector at namespace scope
// might not exist yet when the first of them arrives.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

// Copies the struct but not the texts it points to, so name, synopsis and help must live as long
// as the program; string literals do. Duplicate names are not refused: Find answers the one
// registered first.
void RegisterCommand(const Command& command) {
    Registry().push_back(command);
}
const std::vector<Command>& Commands() {
    return Registry();
}

// What each result code means to a user, keyed by the filter's names for them.
struct ResultMeaning {
    int code;
    const char* meaning;
};

constexpr ResultMeaning RESULT_MEANINGS[] = {
    {0, "success"},
    {ERR_DISK_FULL, "the disk is full"},
    {ERR_END_OF_FILE, "unexpected end of file"},
    {ERR_FILE_NOT_FOUND, "file not found or cannot be opened"},
    {ERR_IO, "input/output error"},
    {ERR_PERMISSION, "permission denied"},
    {ERR_CANCELLED, "cancelled"},
    {ERR_BAD_DESCRIPTOR, "unusable image descriptor or bitmap header"},
    {ERR_WRITE_FAILED, "the output file cannot be written in full"},
    {ERR_OPEN_READ, "the file cannot be opened for reading"},
    {ERR_BAD_LEVEL, "fill level outside 0..255"},
    {ERR_UNSUPPORTED, "a kind of TIFF image this filter does not support"},
    {ERR_OPEN_WRITE, "the output file cannot be opened for writing"},
    {ERR_COMPRESSED_BITMAP, "compressed bitmaps are not supported"},
    {ERR_NO_MEMORY, "out of memory"},
    {ERR_BAD_DEPTH, "the bitmap depth does not fit the image"},
    {ERR_UNSUPPORTED_4BIT, "a kind of 4-bit TIFF image this filter does not support"},
    {ERR_UNSUPPORTED_8BIT, "a kind of 8-bit TIFF image this filter does not support"},
    {ERR_UNSUPPORTED_RGB, "a kind of RGB TIFF image this filter does not support"},
    {ERR_BAD_FILE, "not a TIFF file this filter can read"},
    {ERR_UNSUPPORTED_BILEVEL, "a kind of bilevel TIFF image this filter does not support"},
};

// Searches the table for the code and keeps the default text when no entry has it. The number is
// appended either way, so a code without a meaning can still be reported: 0 gives "success (0)".
std::string DescribeResult(int code) {
    const char* meaning = "unknown result code";
    for (const ResultMeaning& entry : RESULT_MEANINGS)
        if (entry.code == code) meaning = entry.meaning;
    return std::string(meaning) + " (" + std::to_string(code) + ")";
}

} // namespace tbhost

namespace {

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: tiffbridge COMMAND [ARGS...]\n\n"
                      "Reads TIFF files into bitmaps and writes bitmaps as TIFF files through the\n"
                      "tiffbridge filter.\n\ncommands:\n");
    // Sorts a copy, since the registry is handed out read-only and its own order depends on the
    // order in which the static registrations ran.
    std::vector<tbhost::Command> sorted = tbhost::Commands();
    std::sort(sorted.begin(), sorted.end(), [](const tbhost::Command& a, const tbhost::Command& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    for (const tbhost::Command& c : sorted)
        std::fprintf(out, "  %-8s %s\n", c.name, c.synopsis);
    std::fprintf(out,
                 "\n`tiffbridge help COMMAND` (or `tiffbridge COMMAND --help`) describes a\n"
                 "command, its options and an example.\n\n"
                 "Outputs are written to a temporary file beside them and moved into place\n"
                 "only when complete: a failure, Ctrl-C, SIGTERM or SIGHUP leaves an existing\n"
                 "output as it was and no partial file (a second signal ends at once, still\n"
                 "removing the temporary file). \"-\" as an input reads standard input, as an\n"
                 "output writes standard output.\n\n"
                 "  -V, --version  print the version\n\n"
                 "Exit status: 0 success, 1 a file could not be converted, 2 a usage error,\n"
                 "128 + N stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).\n");
}

// Matches the whole name, case included, and answers null when there is none. The pointer leads
// into the registry's vector, so it is good only until another command is registered, which may
// move the elements.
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
