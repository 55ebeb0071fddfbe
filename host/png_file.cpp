// PNG files for the command-line host, through libpng.
//
// libpng reports errors by longjmp, so every libpng call runs inside one of the small
// functions below that set the jump buffer and hold nothing that needs a destructor.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/image_file.h"

#if TB_HAVE_PNG
#include <png.h>
#endif

namespace tbhost {

#if TB_HAVE_PNG
namespace {

// Larger pictures are refused before anything is allocated for them.
constexpr uint64_t MAX_PIXEL_BYTES = uint64_t(1) << 30;

struct Message {
    char text[256] = "";
};

// libpng requires that its error function does not return. The text is kept, cut to 255
// characters, and control goes to the setjmp of the function that made the call.
void OnError(png_structp png, png_const_charp text) {
    auto* message = static_cast<Message*>(png_get_error_ptr(png));
    std::snprintf(message->text, sizeof message->text, "%s", text);
    png_longjmp(png, 1);
}
// Empty rather than null: given a null pointer, libpng would print its warnings to standard error
// itself.
void OnWarning(png_structp, png_const_charp) {}

struct Header {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    bool transparency = false;
    png_colorp palette = nullptr;
    int paletteSize = 0;
};

bool ReadHeader(png_structp png, png_infop info, FILE* file, Header* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_user_limits(png, 65535, 65535);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &interlace, nullptr,
                 nullptr);
    h->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (h->colorType == PNG_COLOR_TYPE_PALETTE)
        png_get_PLTE(png, info, &h->palette, &h->paletteSize);
    if (h->bitDepth == 16 || (h->colorType & PNG_COLOR_MASK_ALPHA) || h->transparency)
        return true; // refused by the caller, nothing to set up
    if (h->colorType == PNG_COLOR_TYPE_PALETTE) png_set_packing(png);
    if (h->colorType == PNG_COLOR_TYPE_GRAY && h->bitDepth > 1 && h->bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (h->colorType == PNG_COLOR_TYPE_RGB) png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

// How the pixels are stored in the file, chosen by SavePng. The palette is borrowed from the
// caller and is used for palette pictures alone.
struct Layout {
    int bitDepth, colorType;
    png_colorp palette;
    int paletteSize;
};

bool WriteAll(png_structp png, png_infop info, FILE* file, png_uint_32 width, png_uint_32 height,
              const Layout& layout, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, layout.bitDepth, layout.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, layout.palette, layout.paletteSize);
    png_write_info(png, info);
    if (layout.colorType == PNG_COLOR_TYPE_RGB) png_set_bgr(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Gives false so that a caller can set the message and return in one statement.
bool Fail(std::string* error, const std::string& path, const std::string& why) {
    *error = path + ": " + why;
    return false;
}

// Row pointers of a bottom-up bitmap, top row first.
std::vector<png_bytep> TopDownRows(const HostBitmap& bitmap) {
    // Expects a positive biHeight. With 3 rows of 4 bytes, the top row starts at byte 8 and the
    // bottom row at byte 0.
    const uint32_t height = uint32_t(bitmap.header.biHeight);
    std::vector<png_bytep> rows(height);
    // libpng's row type is not const. SavePng passes a bitmap that must not change, which holds
    // because png_write_row does not modify its row; LoadPng does write through these pointers,
    // into a bitmap it may change.
    auto* pixels = const_cast<uint8_t*>(bitmap.pixels.data());
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = pixels + size_t(height - 1 - y) * bitmap.rowBytes;
    return rows;
}

// The bitmap's memory, or false when there is not enough.
bool Allocate(HostBitmap* bitmap, png_uint_32 width, png_uint_32 height, uint16_t bits) {
    // Caught here so that LoadPng carries on to the place where it frees libpng's structures and
    // closes the file.
    try {
        bitmap->Allocate(int32_t(width), int32_t(height), bits);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

bool LoadPng(const std::string& path, HostBitmap* bitmap, std::string* note, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Fail(error, path, "cannot be opened");
    Message message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    std::string why = "out of memory";
    Header h;
    if (ok && !(ok = ReadHeader(png, info, file, &h)))
        why = std::string("not a readable PNG file: ") + message.text;
    if (ok && h.bitDepth == 16) {
        ok = false;
        why = "16-bit PNG samples are not supported (convert to 8 bits first)";
    } else if (ok && ((h.colorType & PNG_COLOR_MASK_ALPHA) || h.transparency)) {
        ok = false;
        why = "PNG transparency (an alpha channel or tRNS) is not supported";
    }
    if (ok) {
        uint16_t bits = 8;
        if (h.colorType == PNG_COLOR_TYPE_RGB) bits = 24;
        if (h.colorType == PNG_COLOR_TYPE_GRAY && h.bitDepth == 1) bits = 1;
        const uint64_t rowBytes = ((uint64_t(h.width) * bits + 31) / 32) * 4;
        if (rowBytes * h.height > MAX_PIXEL_BYTES) {
            ok = false;
            why = "too large for this host";
        } else if (!Allocate(bitmap, h.width, h.height, bits)) {
            ok = false; // libpng's own memory is freed below
        } else {
            if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
                for (int i = 0; i < h.paletteSize && i < 256; ++i)
                    bitmap->palette[size_t(i)] =
                        RgbQuad{h.palette[i].blue, h.palette[i].green, h.palette[i].red, 0};
                bitmap->colors = h.paletteSize;
            } else if (bits == 1) {
                bitmap->palette[1] = RgbQuad{255, 255, 255, 0};
                bitmap->colors = 2;
            } else if (bits == 8) {
                for (int i = 0; i < 256; ++i)
                    bitmap->palette[size_t(i)] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
                bitmap->colors = 256;
                if (h.bitDepth < 8)
                    *note = std::to_string(h.bitDepth) + "-bit grey levels scaled to 8 bits";
            }
            std::vector<png_bytep> rows = TopDownRows(*bitmap);
            if (!(ok = ReadRows(png, info, rows.data())))
                why = std::string("not a readable PNG file: ") + message.text;
        }
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    return ok || Fail(error, path, why);
}

bool SavePng(const std::string& path, const HostBitmap& bitmap, std::string* error) {
    const uint16_t bits = bitmap.header.biBitCount;
    if (bits != 1 && bits != 8 && bits != 24)
        return Fail(error, path, "only 1-, 8- and 24-bit bitmaps are saved");
    png_color palette[256];
    Layout layout{8, PNG_COLOR_TYPE_RGB, palette, 0};
    if (bits == 1 && IsBlackWhite(bitmap)) {
        layout = {1, PNG_COLOR_TYPE_GRAY, palette, 0};
    } else if (bits == 8 && IsGreyRamp(bitmap)) {
        layout = {8, PNG_COLOR_TYPE_GRAY, palette, 0};
    } else if (bits != 24) {
        // Every index a pixel uses needs an entry, whatever `colors` says.
        int entries = bits == 1 ? 2 : std::max(bitmap.colors, 1);
        if (bits == 8)
            for (uint8_t v : bitmap.pixels)
                entries = std::max(entries, v + 1);
        entries = std::min(entries, 256);
        for (int i = 0; i < entries; ++i) {
            const RgbQuad& q = bitmap.palette[size_t(i)];
            palette[i] = png_color{q.rgbRed, q.rgbGreen, q.rgbBlue};
        }
        layout = {bits, PNG_COLOR_TYPE_PALETTE, palette, entries};
    }
    const std::string temporary = path + ".partial";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return Fail(error, path, "cannot be created");
    Message message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows = TopDownRows(bitmap);
    bool ok = info != nullptr && WriteAll(png, info, file, png_uint_32(bitmap.header.biWidth),
                                          png_uint_32(bitmap.header.biHeight), layout, rows.data());
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    ok = (std::fclose(file) == 0) && ok;
    if (ok && ReplaceFile(temporary, path)) return true;
    std::remove(temporary.c_str());
    return Fail(error, path,
                message.text[0] ? std::string("cannot be written: ") + message.text
                                : "cannot be written");
}

#else

bool LoadPng(const std::string& path, HostBitmap*, std::string*, std::string* error) {
    *error = path + ": this tiffbridge was built without PNG support";
    return false;
}
bool SavePng(const std::string& path, const HostBitmap&, std::string* error) {
    *error = path + ": this tiffbridge was built without PNG support";
    return false;
}

#endif

} // namespace tbhost
