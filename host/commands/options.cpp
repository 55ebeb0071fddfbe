// Parsing the conversion commands' options.
#include "host/commands/options.h"

#include <cstdlib>

#include "interface/host_records.h"

#include "host/commands/batch.h"

namespace tbhost {

namespace {

// `count` numbers 0..65535 separated by commas, nothing else.
bool ParseNumbers(const std::string& text, uint16_t* values, int count) {
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 10);
        if (value > 65535 || end - p > 5) return false;
        values[i] = uint16_t(value);
        p = end;
        if (i + 1 < count) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return *p == '\0';
}

// An option as given: its name, and a value given in the same argument.
struct Given {
    std::string name, value;
    bool inlineValue = false;
};

// "--name=value" and "-jN" give the value in the same argument; other options do not.
Given SplitOption(const std::string& arg) {
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos)
        return {arg.substr(0, equals), arg.substr(equals + 1), true};
    if (arg.compare(0, 2, "-j") == 0 && arg.size() > 2) return {"-j", arg.substr(2), true};
    return {arg, "", false};
}

// One option being parsed: the arguments with the position of the option, what it was given
// as, and where its value and any message go.
struct OptionContext {
    const std::vector<std::string>& args;
    size_t& i;
    const Given& given;
    ConvertOptions* o;
    std::string* error;

    // The option's value: in the same argument, or the next one.
    bool TakeValue(std::string* value) {
        if (given.inlineValue) {
            *value = given.value;
            return true;
        }
        if (i + 1 >= args.size()) return false;
        *value = args[++i];
        return true;
    }
    // An option that takes no value sets `target`.
    bool Flag(bool* target) {
        if (given.inlineValue) {
            *error = given.name + " takes no value";
            return false;
        }
        *target = true;
        return true;
    }
    // A value that `parse` takes, or `message` as the error.
    template <typename Parse> bool Value(Parse parse, const char* message) {
        std::string value;
        if (TakeValue(&value) && parse(value)) return true;
        *error = message;
        return false;
    }
};

constexpr char ONE_COMPRESSION[] =
    "one compression at a time: --lzw, --g4, --packbits or --deflate";

bool ParseQuiet(OptionContext& c) {
    return c.Flag(&c.o->quiet);
}

bool ParseAutoOrient(OptionContext& c) {
    return c.Flag(&c.o->autoOrient);
}

bool ParseLzw(OptionContext& c) {
    return c.Flag(&c.o->lzw);
}

// --g4, --packbits and --deflate: one of them, given once or more.
bool ParseCompression(OptionContext& c) {
    bool given = false;
    if (!c.Flag(&given)) return false;
    const std::string& a = c.given.name;
    const uint16_t compression = a == "--g4"         ? uint16_t(TB_COMPRESSION_CCITT_T6)
                                 : a == "--packbits" ? uint16_t(TB_COMPRESSION_PACKBITS)
                                                     : uint16_t(TB_COMPRESSION_DEFLATE);
    if (c.o->compression != 0 && c.o->compression != compression) {
        *c.error = ONE_COMPRESSION;
        return false;
    }
    c.o->compression = compression;
    return true;
}

bool ParseLevel(OptionContext& c) {
    return c.Value(
        [&](const std::string& v) {
            uint16_t level = 0;
            if (!ParseNumbers(v, &level, 1) || level < 1 || level > 12) return false;
            c.o->level = level;
            return true;
        },
        "--level takes a Deflate level from 1 (fastest) to 12 (smallest)");
}

bool ParseAreaOption(OptionContext& c) {
    c.o->haveArea = true;
    return c.Value([&](const std::string& v) { return ParseArea(v, c.o->area); },
                   "--area takes X0,Y0,X1,Y1 (0..65535)");
}

bool ParseJobsOption(OptionContext& c) {
    c.o->jobsGiven = true;
    if (c.Value([&](const std::string& v) { return ParseJobs(v, &c.o->jobs); }, "")) return true;
    *c.error = c.given.name + " takes a thread count from 1 to 1024";
    return false;
}

bool ParseOutDir(OptionContext& c) {
    return c.Value(
        [&](const std::string& v) {
            c.o->outDir = v;
            return !v.empty();
        },
        "--out-dir takes a folder");
}

bool ParseFormat(OptionContext& c) {
    return c.Value(
        [&](const std::string& v) {
            c.o->format = v;
            return v == "png" || v == "bmp";
        },
        "--format takes png or bmp");
}

bool ParsePngLevel(OptionContext& c) {
    return c.Value(
        [&](const std::string& v) {
            if (v.size() != 1 || v[0] < '0' || v[0] > '9') return false;
            c.o->pngLevel = v[0] - '0';
            return true;
        },
        "--png-level takes a zlib level from 0 to 9");
}

bool ParseBackground(OptionContext& c) {
    c.o->load.haveBackground = true;
    return c.Value([&](const std::string& v) { return ParseColour(v, c.o->load.background); },
                   "--background takes a colour: a name (white, black, ...), #RRGGBB or R,G,B");
}

bool ParseCanvasOption(OptionContext& c) {
    c.o->haveCanvas = true;
    return c.Value([&](const std::string& v) { return ParseCanvas(v, c.o->canvas); },
                   "--canvas takes W,H (1..65535)");
}

// Which command takes an option.
enum class Takes : uint8_t { Both, Read, Write };

struct OptionRow {
    const char* name;
    const char* alias; // or null
    Takes takes;
    bool (*parse)(OptionContext&);
};

constexpr OptionRow OPTIONS[] = {
    {"--quiet", "-q", Takes::Both, ParseQuiet},
    {"--auto-orient", nullptr, Takes::Read, ParseAutoOrient},
    {"--lzw", nullptr, Takes::Write, ParseLzw},
    {"--g4", nullptr, Takes::Write, ParseCompression},
    {"--packbits", nullptr, Takes::Write, ParseCompression},
    {"--deflate", nullptr, Takes::Write, ParseCompression},
    {"--level", nullptr, Takes::Write, ParseLevel},
    {"--area", nullptr, Takes::Both, ParseAreaOption},
    {"-j", "--jobs", Takes::Both, ParseJobsOption},
    {"--out-dir", nullptr, Takes::Both, ParseOutDir},
    {"--format", nullptr, Takes::Read, ParseFormat},
    {"--png-level", nullptr, Takes::Read, ParsePngLevel},
    {"--background", nullptr, Takes::Both, ParseBackground},
    {"--canvas", nullptr, Takes::Read, ParseCanvasOption},
};

const OptionRow* FindOption(const std::string& name, bool writeCommand) {
    for (const OptionRow& row : OPTIONS) {
        const bool named = name == row.name || (row.alias != nullptr && name == row.alias);
        const bool taken = row.takes == Takes::Both || (row.takes == Takes::Write) == writeCommand;
        if (named && taken) return &row;
    }
    return nullptr;
}

// What the options ask for together: one compression, a level only with Deflate, -j and
// --format only for a batch (or --format for standard output).
bool CheckCombination(const ConvertOptions& o, std::string* error) {
    if (o.lzw && o.compression != 0) {
        *error = ONE_COMPRESSION;
        return false;
    }
    if (o.level != 0 && o.compression != TB_COMPRESSION_DEFLATE) {
        *error = "--level goes with --deflate";
        return false;
    }
    const bool toStdout = o.paths.size() == 2 && o.paths[1] == "-";
    if (o.outDir.empty() && (o.jobsGiven || (!o.format.empty() && !toStdout))) {
        *error = std::string(o.jobsGiven ? "-j" : "--format") + " needs --out-dir" +
                 (o.jobsGiven ? "" : " or - as the output");
        return false;
    }
    return true;
}

} // namespace

void AreaOf(const ConvertOptions& o, uint32_t width, uint32_t height, uint16_t area[4]) {
    // The last column and row, within the 16 bits a descriptor has (the filter refuses what
    // lies past them).
    auto last = [](uint32_t size) {
        return uint16_t(size == 0 ? 0 : size > 65536 ? 65535 : size - 1);
    };
    const uint16_t whole[4] = {0, 0, last(width), last(height)};
    for (int i = 0; i < 4; ++i)
        area[i] = o.haveArea ? o.area[i] : whole[i];
}

bool ParseArea(const std::string& text, uint16_t corners[4]) {
    return ParseNumbers(text, corners, 4);
}

bool ParseCanvas(const std::string& text, uint16_t size[2]) {
    return ParseNumbers(text, size, 2) && size[0] != 0 && size[1] != 0;
}

bool ParseConvertOptions(const std::vector<std::string>& args, bool writeCommand, ConvertOptions* o,
                         std::string* error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            o->paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true; // every later argument is an operand, even one like "-x"
            continue;
        }
        const Given given = SplitOption(arg);
        const OptionRow* row = FindOption(given.name, writeCommand);
        if (row == nullptr) {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        OptionContext context{args, i, given, o, error};
        if (!row->parse(context)) return false;
    }
    return CheckCombination(*o, error);
}

} // namespace tbhost
