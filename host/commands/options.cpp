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
        const std::string& a = given.name;
        const bool hasInline = given.inlineValue;
        std::string value;
        auto takeValue = [&]() {
            if (hasInline) {
                value = given.value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        auto flag = [&](bool* target) {
            if (hasInline) {
                *error = a + " takes no value";
                return false;
            }
            *target = true;
            return true;
        };
        if (a == "--quiet" || a == "-q") {
            if (!flag(&o->quiet)) return false;
        } else if (!writeCommand && a == "--auto-orient") {
            if (!flag(&o->autoOrient)) return false;
        } else if (writeCommand && a == "--lzw") {
            if (!flag(&o->lzw)) return false;
        } else if (writeCommand && (a == "--g4" || a == "--packbits" || a == "--deflate")) {
            bool given = false;
            if (!flag(&given)) return false;
            const uint16_t compression = a == "--g4"         ? uint16_t(TB_COMPRESSION_CCITT_T6)
                                         : a == "--packbits" ? uint16_t(TB_COMPRESSION_PACKBITS)
                                                             : uint16_t(TB_COMPRESSION_DEFLATE);
            if (o->compression != 0 && o->compression != compression) {
                *error = "one compression at a time: --lzw, --g4, --packbits or --deflate";
                return false;
            }
            o->compression = compression;
        } else if (writeCommand && a == "--level") {
            uint16_t level = 0;
            if (!takeValue() || !ParseNumbers(value, &level, 1) || level < 1 || level > 12) {
                *error = "--level takes a Deflate level from 1 (fastest) to 12 (smallest)";
                return false;
            }
            o->level = level;
        } else if (a == "--area") {
            if (!takeValue() || !ParseArea(value, o->area)) {
                *error = "--area takes X0,Y0,X1,Y1 (0..65535)";
                return false;
            }
            o->haveArea = true;
        } else if (a == "-j" || a == "--jobs") {
            if (!takeValue() || !ParseJobs(value, &o->jobs)) {
                *error = a + " takes a thread count from 1 to 1024";
                return false;
            }
            o->jobsGiven = true;
        } else if (a == "--out-dir") {
            if (!takeValue() || value.empty()) {
                *error = "--out-dir takes a folder";
                return false;
            }
            o->outDir = value;
        } else if (!writeCommand && a == "--format") {
            if (!takeValue() || (value != "png" && value != "bmp")) {
                *error = "--format takes png or bmp";
                return false;
            }
            o->format = value;
        } else if (!writeCommand && a == "--png-level") {
            if (!takeValue() || value.size() != 1 || value[0] < '0' || value[0] > '9') {
                *error = "--png-level takes a zlib level from 0 to 9";
                return false;
            }
            o->pngLevel = value[0] - '0';
        } else if (a == "--background") {
            if (!takeValue() || !ParseColour(value, o->load.background)) {
                *error = "--background takes a colour: a name (white, black, ...), #RRGGBB or "
                         "R,G,B";
                return false;
            }
            o->load.haveBackground = true;
        } else if (!writeCommand && a == "--canvas") {
            if (!takeValue() || !ParseCanvas(value, o->canvas)) {
                *error = "--canvas takes W,H (1..65535)";
                return false;
            }
            o->haveCanvas = true;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (o->lzw && o->compression != 0) {
        *error = "one compression at a time: --lzw, --g4, --packbits or --deflate";
        return false;
    }
    if (o->level != 0 && o->compression != TB_COMPRESSION_DEFLATE) {
        *error = "--level goes with --deflate";
        return false;
    }
    const bool toStdout = o->paths.size() == 2 && o->paths[1] == "-";
    if (o->outDir.empty() && (o->jobsGiven || (!o->format.empty() && !toStdout))) {
        *error = std::string(o->jobsGiven ? "-j" : "--format") + " needs --out-dir" +
                 (o->jobsGiven ? "" : " or - as the output");
        return false;
    }
    return true;
}

} // namespace tbhost
