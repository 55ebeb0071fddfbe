// PNG files for the command-line host, through libpng.
//
// libpng reports errors by longjmp, so every libpng call runs inside one of the small
// functions below that set the jump buffer and hold nothing that needs a destructor.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/pictures/bitmap_size.h"
#include "host/pictures/image_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"

#if TB_HAVE_PNG
#include <png.h>
#endif

namespace tbhost {

#if TB_HAVE_PNG
namespace {

constexpr uint8_t OPAQUE = 255;

struct Message {
    char text[256] = "";
    int systemError = 0; // errno of a failed write
    bool cancelled = false;
    FILE* file = nullptr;
};

void OnError(png_structp png, png_const_charp text) {
    auto* message = static_cast<Message*>(png_get_error_ptr(png));
    std::snprintf(message->text, sizeof message->text, "%s", text);
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* message = static_cast<Message*>(png_get_error_ptr(png));
    if (std::fwrite(data, 1, length, message->file) != length) {
        message->systemError = errno;
        png_error(png, "write failed");
    }
}
void OnFlush(png_structp) {}

struct Header {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0, passes = 1;
    bool transparency = false; // a tRNS chunk
    png_colorp palette = nullptr;
    int paletteSize = 0;
    png_bytep paletteAlpha = nullptr;
    int paletteAlphaSize = 0;
    bool alphaRows = false;  // rows arrive as grey+alpha or blue, green, red, alpha
    bool greyOutput = false; // with alphaRows: grey and alpha, composited to grey
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0; // pHYs in metres; 0 when it gives none
};

// libpng reads its bytes from the loader's source; a short read is the file's end.
void OnRead(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<ByteSource*>(png_get_io_ptr(png));
    if (source->Read(data, length) != length) png_error(png, "Read Error");
}

// What libpng may take for a file, whatever its chunks claim: pictures of at most 65535 pixels
// a side, at most this much memory for one chunk's data (or a compressed chunk's text), and
// at most this many text and palette-suggestion chunks kept.
constexpr png_alloc_size_t PNG_CHUNK_MEMORY = 1u << 20;
constexpr png_uint_32 PNG_CHUNKS_KEPT = 64;

bool ReadHeader(png_structp png, png_infop info, ByteSource* source, const LoadOptions& options,
                Header* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, OnRead);
    png_set_user_limits(png, 65535, 65535);
    png_set_chunk_malloc_max(png, PNG_CHUNK_MEMORY);
    png_set_chunk_cache_max(png, PNG_CHUNKS_KEPT);
    // Only the chunks that make the picture are kept: every other chunk libpng knows (text,
    // colour profiles, Exif...) is passed over unread, as unknown ones are, so it costs no
    // memory however long it claims to be.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // ...except the resolution, which goes into the bitmap's header.
    static const png_byte PHYS[] = {'p', 'H', 'Y', 's', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, PHYS, 1);
    png_read_info(png, info);
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &xPerUnit, &yPerUnit, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        xPerUnit <= uint32_t(INT32_MAX) && yPerUnit <= uint32_t(INT32_MAX)) {
        h->xPelsPerMeter = int32_t(xPerUnit);
        h->yPelsPerMeter = int32_t(yPerUnit);
    }
    png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace,
                 nullptr, nullptr);
    h->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (h->colorType == PNG_COLOR_TYPE_PALETTE) {
        png_get_PLTE(png, info, &h->palette, &h->paletteSize);
        if (h->transparency)
            png_get_tRNS(png, info, &h->paletteAlpha, &h->paletteAlphaSize, nullptr);
    }
    if (h->bitDepth == 16) png_set_scale_16(png);
    const bool grey = (h->colorType & PNG_COLOR_MASK_COLOR) == 0;
    h->alphaRows = (h->colorType & PNG_COLOR_MASK_ALPHA) ||
                   (h->transparency && h->colorType != PNG_COLOR_TYPE_PALETTE);
    if (h->alphaRows) {
        const uint8_t* bg = options.background;
        h->greyOutput = grey && (!options.haveBackground || (bg[0] == bg[1] && bg[1] == bg[2]));
        if (h->transparency) png_set_tRNS_to_alpha(png);
        if (grey) png_set_expand_gray_1_2_4_to_8(png);
        if (grey && !h->greyOutput) png_set_gray_to_rgb(png);
        if (!h->greyOutput) png_set_bgr(png);
    } else {
        if (h->colorType == PNG_COLOR_TYPE_PALETTE) png_set_packing(png);
        if (h->colorType == PNG_COLOR_TYPE_GRAY && h->bitDepth > 1 && h->bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (h->colorType == PNG_COLOR_TYPE_RGB) png_set_bgr(png);
    }
    h->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The header chunks are read and their checksums checked. The image data's chunk
    // checksums are not computed: the zlib stream they carry ends with its own checksum of
    // every decompressed byte, which inflate checks (measured: 4% of the load of a 4000 x 3000
    // photograph, a third of what a whole write from PNG could still gain on vips).
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
    return true;
}

// Turns a row as libpng delivers it into the bitmap's; false refuses the picture.
using RowSink = bool (*)(void* context, png_uint_32 y, png_bytep row);

// Every row of every pass into `rows`; after the last pass each row also goes to `sink` when
// there is one. Stops at a cancel (`message->cancelled`) or when the sink refuses.
bool ReadRows(png_structp png, png_infop info, png_bytepp rows, const Header& h, RowSink sink,
              void* context, Message* message) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < h.passes; ++pass)
        for (png_uint_32 y = 0; y < h.height; ++y) {
            if (Interrupted()) {
                message->cancelled = true;
                return false;
            }
            png_read_row(png, rows[y], nullptr);
            if (sink != nullptr && pass + 1 == h.passes && !sink(context, y, rows[y])) return false;
        }
    png_read_end(png, info);
    return true;
}

struct Layout {
    int bitDepth, colorType;
    png_colorp palette;
    int paletteSize;
};

bool WriteAll(png_structp png, png_infop info, const BitmapInfoHeader& header, const Layout& layout,
              png_bytepp rows, int level, Message* message) {
    const png_uint_32 width = png_uint_32(header.biWidth), height = png_uint_32(header.biHeight);
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, nullptr, OnWrite, OnFlush);
    png_set_IHDR(png, info, width, height, layout.bitDepth, layout.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, layout.palette, layout.paletteSize);
    if (header.biXPelsPerMeter > 0 && header.biYPelsPerMeter > 0)
        png_set_pHYs(png, info, png_uint_32(header.biXPelsPerMeter),
                     png_uint_32(header.biYPelsPerMeter), PNG_RESOLUTION_METER);
    png_set_compression_level(png, level);
    // One filter for every row, not libpng's search over all five for each (measured on
    // 4000 x 3000 photographs: two to three times slower for 1 to 10 percent smaller files):
    // Average predicts colour photographs best, Sub grey ones; palette and bilevel rows
    // compress best unfiltered. At the strongest level libpng chooses for each row.
    if (level != PNG_LEVEL_SMALLEST) {
        const bool indexed = layout.colorType == PNG_COLOR_TYPE_PALETTE || layout.bitDepth < 8;
        const int filter = indexed                                  ? PNG_FILTER_NONE
                           : layout.colorType == PNG_COLOR_TYPE_RGB ? PNG_FILTER_AVG
                                                                    : PNG_FILTER_SUB;
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    }
    png_write_info(png, info);
    if (layout.colorType == PNG_COLOR_TYPE_RGB) png_set_bgr(png);
    for (png_uint_32 y = 0; y < height; ++y) {
        if (Interrupted()) {
            message->cancelled = true;
            return false;
        }
        png_write_row(png, rows[y]);
    }
    png_write_end(png, info);
    return true;
}

bool Fail(std::string* error, const std::string& path, const std::string& why) {
    *error = path + ": " + why;
    return false;
}

// Row pointers of a bottom-up bitmap, top row first.
std::vector<png_bytep> TopDownRows(const HostBitmap& bitmap) {
    const uint32_t height = uint32_t(bitmap.header.biHeight);
    std::vector<png_bytep> rows(height);
    auto* pixels = const_cast<uint8_t*>(bitmap.pixels.data());
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = pixels + size_t(height - 1 - y) * bitmap.rowBytes;
    return rows;
}

// The bitmap's memory, or false when there is not enough.
bool Allocate(HostBitmap* bitmap, png_uint_32 width, png_uint_32 height, uint16_t bits) {
    try {
        bitmap->Allocate(int32_t(width), int32_t(height), bits);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Rows with an alpha channel, into the bitmap: opaque pixels as they are, others on the
// background colour, or the picture refused when there is none.
struct AlphaSink {
    HostBitmap* bitmap;
    const Header* header;
    const LoadOptions* options;
    bool transparent = false; // a pixel that is not fully opaque was seen

    static bool Row(void* context, png_uint_32 y, png_bytep row) {
        auto* s = static_cast<AlphaSink*>(context);
        const Header& h = *s->header;
        uint8_t* to = s->bitmap->Row(h.height - 1 - y);
        const uint8_t* bg = s->options->background;
        if (h.greyOutput) {
            for (png_uint_32 x = 0; x < h.width; ++x, row += 2) {
                if (row[1] != OPAQUE) {
                    s->transparent = true;
                    if (!s->options->haveBackground) return false;
                }
                to[x] = Composite(row[0], bg[0], row[1]);
            }
        } else {
            const uint8_t bgr[3] = {bg[2], bg[1], bg[0]};
            for (png_uint_32 x = 0; x < h.width; ++x, row += 4, to += 3) {
                if (row[3] != OPAQUE) {
                    s->transparent = true;
                    if (!s->options->haveBackground) return false;
                }
                for (int c = 0; c < 3; ++c)
                    to[c] = Composite(row[c], bgr[c], row[3]);
            }
        }
        return !Interrupted();
    }
};

const char TRANSPARENT_REFUSED[] =
    "has transparent pixels; give --background COLOR to place it on a colour";

} // namespace

namespace {

// The bitmap a picture of header `h` loads into, sized and checked against the bitmap's
// bounds first (and, for interlaced rows with alpha, which are kept whole until the last pass,
// the room they take); "" when it is allocated, else why not.
std::string MakeBitmap(const Header& h, HostBitmap* bitmap) {
    uint16_t bits = 8;
    if (h.colorType == PNG_COLOR_TYPE_RGB || (h.alphaRows && !h.greyOutput)) bits = 24;
    if (h.colorType == PNG_COLOR_TYPE_GRAY && h.bitDepth == 1 && !h.alphaRows) bits = 1;
    BitmapSize size;
    const SizeProblem problem =
        SizeBitmap(h.width, h.height, bits, MAX_ROW_BYTES, MAX_PICTURE_BYTES, &size);
    if (problem != SizeProblem::None) return SizeRefusal(problem);
    const uint64_t alphaRowBytes = uint64_t(h.width) * (h.greyOutput ? 2 : 4);
    uint64_t alphaBytes = 0;
    if (h.alphaRows && h.passes > 1 &&
        !BytesWithin(alphaRowBytes, h.height, MAX_PICTURE_BYTES, &alphaBytes))
        return SizeRefusal(SizeProblem::TooLarge);
    return Allocate(bitmap, h.width, h.height, bits) ? "" : "out of memory";
}

// The colour table: the file's palette, black and white, or the grey ramp.
void SetColourTable(const Header& h, HostBitmap* bitmap, std::vector<std::string>* notes) {
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < h.paletteSize && i < 256; ++i)
            bitmap->palette[size_t(i)] =
                RgbQuad{h.palette[i].blue, h.palette[i].green, h.palette[i].red, 0};
        bitmap->colors = h.paletteSize;
    } else if (bitmap->header.biBitCount == 1) {
        bitmap->palette[1] = RgbQuad{255, 255, 255, 0};
        bitmap->colors = 2;
    } else if (bitmap->header.biBitCount == 8) {
        for (int i = 0; i < 256; ++i)
            bitmap->palette[size_t(i)] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        bitmap->colors = 256;
        if (h.bitDepth < 8)
            notes->push_back(std::to_string(h.bitDepth) + "-bit grey levels scaled to 8 bits");
    }
}

// Every row into the bitmap: rows with alpha through the sink that composites them (all of
// an interlaced picture's rows kept until its last pass), others straight into place. ""
// when they all arrived, else why not.
std::string ReadPicture(png_structp png, png_infop info, const Header& h,
                        const LoadOptions& options, HostBitmap* bitmap, Message* message,
                        std::vector<std::string>* notes) {
    if (!h.alphaRows) {
        std::vector<png_bytep> rows = TopDownRows(*bitmap);
        if (ReadRows(png, info, rows.data(), h, nullptr, nullptr, message)) return "";
        return message->cancelled ? "cancelled"
                                  : std::string("not a readable PNG file: ") + message->text;
    }
    AlphaSink sink{bitmap, &h, &options};
    const size_t rowBytes = size_t(h.width) * (h.greyOutput ? 2 : 4);
    const png_uint_32 kept = h.passes > 1 ? h.height : 1;
    bool ok;
    std::vector<uint8_t> scratch;
    std::vector<png_bytep> rows(h.height);
    try {
        scratch.resize(rowBytes * kept);
        for (png_uint_32 y = 0; y < h.height; ++y)
            rows[y] = scratch.data() + (h.passes > 1 ? rowBytes * y : 0);
        ok = ReadRows(png, info, rows.data(), h, &AlphaSink::Row, &sink, message);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (message->cancelled) return "cancelled";
    if (!ok && sink.transparent && !options.haveBackground) return TRANSPARENT_REFUSED;
    if (!ok)
        return message->text[0] ? std::string("not a readable PNG file: ") + message->text
                                : "out of memory";
    if (sink.transparent) notes->push_back("transparent pixels placed on the background colour");
    return "";
}

// A palette with transparent entries: refused, or the entries put on the background, when a
// pixel uses one.
std::string PlaceTransparentEntries(const Header& h, const LoadOptions& options, HostBitmap* bitmap,
                                    std::vector<std::string>* notes) {
    bool used[256] = {};
    for (uint8_t v : bitmap->pixels)
        used[v] = true;
    bool transparent = false;
    for (int i = 0; i < h.paletteAlphaSize && i < 256; ++i)
        transparent = transparent || (used[i] && h.paletteAlpha[i] != OPAQUE);
    if (!transparent) return "";
    if (!options.haveBackground) return TRANSPARENT_REFUSED;
    const uint8_t* bg = options.background;
    for (int i = 0; i < h.paletteAlphaSize && i < 256; ++i) {
        RgbQuad& q = bitmap->palette[size_t(i)];
        const uint8_t a = h.paletteAlpha[i];
        q = RgbQuad{Composite(q.rgbBlue, bg[2], a), Composite(q.rgbGreen, bg[1], a),
                    Composite(q.rgbRed, bg[0], a), 0};
    }
    notes->push_back("transparent pixels placed on the background colour");
    return "";
}

} // namespace

bool LoadPngFrom(ByteSource& source, const std::string& path, const LoadOptions& options,
                 HostBitmap* bitmap, std::string* note, std::string* error) {
    note->clear();
    Message message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::string why = info != nullptr ? "" : "out of memory";
    Header h;
    if (why.empty() && !ReadHeader(png, info, &source, options, &h))
        why = !source.Failure().empty() ? "cannot be read: " + source.Failure()
                                        : std::string("not a readable PNG file: ") + message.text;
    std::vector<std::string> notes;
    if (why.empty() && h.bitDepth == 16) notes.push_back("16-bit samples reduced to 8 bits");
    if (why.empty()) why = MakeBitmap(h, bitmap); // libpng's own memory is freed below
    if (why.empty()) {
        SetColourTable(h, bitmap, &notes);
        why = ReadPicture(png, info, h, options, bitmap, &message, &notes);
    }
    if (why.empty() && h.paletteAlpha != nullptr)
        why = PlaceTransparentEntries(h, options, bitmap, &notes);
    if (why.empty()) {
        bitmap->header.biXPelsPerMeter = h.xPelsPerMeter;
        bitmap->header.biYPelsPerMeter = h.yPelsPerMeter;
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    for (const std::string& n : notes)
        *note += (note->empty() ? "" : "; ") + n;
    return why.empty() || Fail(error, path, why);
}

bool SavePng(const std::string& path, const std::string& name, const HostBitmap& bitmap, int level,
             std::string* error) {
    const uint16_t bits = bitmap.header.biBitCount;
    if (bits != 1 && bits != 8 && bits != 24)
        return Fail(error, name, "only 1-, 8- and 24-bit bitmaps are saved");
    png_color palette[256];
    Layout layout{8, PNG_COLOR_TYPE_RGB, palette, 0};
    if (bits == 1 && IsBlackWhite(bitmap)) {
        layout = {1, PNG_COLOR_TYPE_GRAY, palette, 0};
    } else if (bits == 8 && IsGreyRamp(bitmap)) {
        layout = {8, PNG_COLOR_TYPE_GRAY, palette, 0};
    } else if (bits != 24) {
        // Every index a pixel uses needs an entry, whatever `colors` says.
        int entries = bits == 1 ? 2 : std::max(bitmap.colors, 1);
        if (bits == 8 && entries < 256) {
            uint8_t most = 0;
            for (uint8_t v : bitmap.pixels)
                most = std::max(most, v);
            entries = std::max(entries, most + 1);
        }
        entries = std::min(entries, 256);
        for (int i = 0; i < entries; ++i) {
            const RgbQuad& q = bitmap.palette[size_t(i)];
            palette[i] = png_color{q.rgbRed, q.rgbGreen, q.rgbBlue};
        }
        layout = {bits, PNG_COLOR_TYPE_PALETTE, palette, entries};
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return Fail(error, name, "cannot be created: " + SystemMessage(LastError()));
    Message message;
    message.file = file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows = TopDownRows(bitmap);
    bool ok =
        info != nullptr && WriteAll(png, info, bitmap.header, layout, rows.data(), level, &message);
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (std::fclose(file) != 0 && ok) {
        message.systemError = errno;
        ok = false;
    }
    if (ok) return true;
    if (message.cancelled) return Fail(error, name, "cancelled");
    if (message.systemError != 0)
        return Fail(error, name, "cannot be written: " + SystemMessage(message.systemError));
    return Fail(error, name,
                message.text[0] ? std::string("cannot be written: ") + message.text
                                : "cannot be written: out of memory");
}

#else

bool LoadPngFrom(ByteSource&, const std::string& path, const LoadOptions&, HostBitmap*,
                 std::string*, std::string* error) {
    *error = path + ": this tiffbridge was built without PNG support";
    return false;
}
bool SavePng(const std::string&, const std::string& name, const HostBitmap&, int,
             std::string* error) {
    *error = name + ": this tiffbridge was built without PNG support";
    return false;
}

#endif

} // namespace tbhost
