// Parsing the conversion commands' options.
#include "host/options.h"

#include <cstdlib>

#include "host/batch.h"

namespace tbhost {

namespace {

// `count` numbers 0..65535 separated by commas, nothing else.
bool ParseNumbers(const std::string& text, uint16_t* values, int count) {
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        // Asks for a digit first because strtoul would skip blanks and accept a sign: " 5" and
        // "+5" are refused here.
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 10);
        // The length limit refuses padded numbers such as "000001", which the value test alone
        // would let through.
        if (value > 65535 || end - p > 5) return false;
        // Stored as it goes, so after a false answer the first entries of `values` may already
        // have changed.
        values[i] = uint16_t(value);
        p = end;
        if (i + 1 < count) {
            if (*p != ',') return false;
            ++p;
        }
    }
    // Nothing may follow the last number: "1,2,3,4," stops at the final comma and fails.
    return *p == '\0';
}

} // namespace

// Checks only the form; corners in the wrong order, such as 9,9,0,0, pass and are left to the
// caller.
bool ParseArea(const std::string& text, uint16_t corners[4]) {
    return ParseNumbers(text, corners, 4);
}

bool ParseCanvas(const std::string& text, uint16_t size[2]) {
    return ParseNumbers(text, size, 2) && size[0] != 0 && size[1] != 0;
}

bool ParseConvertOptions(const std::vector<std::string>& args, bool writeCommand, ConvertOptions* o,
                         std::string* error) {
    // An option that takes a value reads args[i + 1] and moves `i` past it. Options of the other
    // command fall through to the unknown-option error, so `--lzw` is refused for a read. A
    // repeated option overwrites its earlier value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--quiet" || a == "-q") {
            o->quiet = true;
        } else if (writeCommand && a == "--lzw") {
            o->lzw = true;
        } else if (a == "--area") {
            if (!hasValue || !ParseArea(args[i + 1], o->area)) {
                *error = "--area takes X0,Y0,X1,Y1 (0..65535)";
                return false;
            }
            // The flag is needed because 0,0,0,0 is a valid area, the single top-left pixel, and
            // equals the default.
            o->haveArea = true;
            ++i;
        } else if (a == "-j" || a == "--jobs") {
            if (!hasValue || !ParseJobs(args[i + 1], &o->jobs)) {
                *error = a + " takes a thread count from 1 to 1024";
                return false;
            }
            o->jobsGiven = true;
            ++i;
        } else if (a == "--out-dir") {
            if (!hasValue || args[i + 1].empty()) {
                *error = "--out-dir takes a folder";
                return false;
            }
            o->outDir = args[++i];
        } else if (!writeCommand && a == "--format") {
            if (!hasValue || (args[i + 1] != "png" && args[i + 1] != "bmp")) {
                *error = "--format takes png or bmp";
                return false;
            }
            o->format = args[++i];
        } else if (!writeCommand && a == "--png-level") {
            // Exactly one digit, so "10" and "09" are refused and the subtraction below gives the
            // level.
            if (!hasValue || args[i + 1].size() != 1 || args[i + 1][0] < '0' ||
                args[i + 1][0] > '9') {
                *error = "--png-level takes a zlib level from 0 to 9";
                return false;
            }
            o->pngLevel = args[++i][0] - '0';
        } else if (writeCommand && a == "--background") {
            if (!hasValue || !ParseColour(args[i + 1], o->load.background)) {
                *error = "--background takes a colour: a name (white, black, ...), #RRGGBB or "
                         "R,G,B";
                return false;
            }
            o->load.haveBackground = true;
            ++i;
        } else if (!writeCommand && a == "--canvas") {
            if (!hasValue || !ParseCanvas(args[i + 1], o->canvas)) {
                *error = "--canvas takes W,H (1..65535)";
                return false;
            }
            o->haveCanvas = true;
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option '" + a + "'";
            return false;
        } else {
            // A lone "-" lands here because the test above wants more than one character. A file
            // name that starts with a dash has to be written as "./-name".
            o->paths.push_back(a);
        }
    }
    // Standard output has no extension to show the format, so --format is allowed there without
    // --out-dir. Thread counts are for batches and need the folder in any case; when both options
    // are misplaced the message names -j.
    const bool toStdout = o->paths.size() == 2 && o->paths[1] == "-";
    if (o->outDir.empty() && (o->jobsGiven || (!o->format.empty() && !toStdout))) {
        *error = std::string(o->jobsGiven ? "-j" : "--format") + " needs --out-dir" +
                 (o->jobsGiven ? "" : " or - as the output");
        return false;
    }
    return true;
}

} // namespace tbhost
