// The options that `tiffbridge read` and `tiffbridge write` share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/pictures/image_file.h"

namespace tbhost {

struct ConvertOptions {
    std::vector<std::string> paths; // the operands, in order
    bool haveArea = false;
    uint16_t area[4] = {0, 0, 0, 0}; // X0, Y0, X1, Y1, inclusive, from the top-left
    bool haveCanvas = false;
    uint16_t canvas[2] = {0, 0}; // read only: width, height of the bitmap to read into
    bool quiet = false;
    bool lzw = false; // write only: --lzw, through WriteBitmap's progress record
    // write only: --g4, --packbits or --deflate as a TIFF Compression value (0: none of them)
    uint16_t compression = 0;
    uint16_t level = 0; // write only: --level with --deflate, 1..12 (0: the filter's default)
    std::string format; // read only: "bmp" or "png" for batch output and standard output
    int pngLevel = PNG_DEFAULT_LEVEL; // read only: the zlib level of PNG files
    bool autoOrient = false; // read only: --auto-orient, the picture turned as the file says
    LoadOptions load;        // --background: what write places transparent pictures on, what read
                             // composites alpha over (white unless given)
    std::string outDir;      // batch mode when not empty
    unsigned jobs = 0;       // 0: one thread per core
    bool jobsGiven = false;
};

// Parses "-j N", "--out-dir DIR", "--area X0,Y0,X1,Y1", "--quiet", and "--lzw", "--g4",
// "--packbits", "--deflate", "--level N" (at most one compression; a level only with
// --deflate) and "--background COLOR" (write) or "--format png|bmp", "--png-level N", "--canvas
// W,H" and "--auto-orient" (read). A value may also follow in the same argument ("--out-dir=DIR",
// "-j4"). A lone "-" is an operand (standard input or output), and so is every argument after "--".
// False with a one-line message on a bad option.
bool ParseConvertOptions(const std::vector<std::string>& args, bool writeCommand,
                         ConvertOptions* options, std::string* error);

// The area a conversion works on: --area when given, else the whole `width` x `height`.
void AreaOf(const ConvertOptions& options, uint32_t width, uint32_t height, uint16_t area[4]);

// Four numbers 0..65535 separated by commas.
bool ParseArea(const std::string& text, uint16_t corners[4]);
// Two numbers 1..65535 separated by a comma.
bool ParseCanvas(const std::string& text, uint16_t size[2]);

} // namespace tbhost
