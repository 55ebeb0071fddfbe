// Loading Windows and OS/2 BMP files into the host's bottom-up bitmap.
//
// The file is read once, front to back, through a small buffer: uncompressed rows of the
// depths the filter takes go straight into the bitmap's rows, other depths and RLE data are
// converted row by row. No second copy of the picture is made.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/pictures/bitmap_size.h"
#include "host/pictures/bmp_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"

namespace tbhost {
namespace {

constexpr size_t FILE_HEADER_BYTES = 14;
// Info header sizes: OS/2 1.x BITMAPCOREHEADER, BITMAPINFOHEADER, its v2 (RGB masks), v3
// (alpha mask), v4 and v5 successors. OS/2 2.x headers are 16 to 64 bytes.
constexpr uint32_t CORE_HEADER = 12;
constexpr uint32_t INFO_HEADER = 40;
constexpr uint32_t V2_HEADER = 52;
constexpr uint32_t V3_HEADER = 56;
constexpr uint32_t V5_HEADER = 124;
constexpr uint32_t OS2_MIN_HEADER = 16;
constexpr uint32_t OS2_MAX_HEADER = 64;
// Longer headers of writers that add fields of their own: the known part is read, the rest
// skipped.
constexpr uint32_t MAX_HEADER = 4096;

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3; // OS/2 2.x: Huffman 1D
constexpr uint32_t BI_JPEG = 4;      // OS/2 2.x: RLE24
constexpr uint32_t BI_PNG = 5;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

// RLE escapes (a zero count, then one of these).
constexpr uint8_t RLE_END_OF_LINE = 0;
constexpr uint8_t RLE_END_OF_BITMAP = 1;
constexpr uint8_t RLE_DELTA = 2;

// Big reads go into the bitmap in pieces of this size, with a cancel check between them.
constexpr size_t READ_PIECE = size_t(4) << 20;

uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The source through a small buffer, for headers and RLE codes; large reads bypass it.
class Reader {
  public:
    explicit Reader(ByteSource& in) : in_(in) {}

    bool Byte(uint8_t* b) {
        if (pos_ == len_ && !Fill()) return false;
        *b = buffer_[pos_++];
        ++consumed_;
        return true;
    }
    bool Bytes(void* to, size_t count) {
        auto* out = static_cast<uint8_t*>(to);
        const size_t buffered = std::min(count, len_ - pos_);
        std::memcpy(out, buffer_ + pos_, buffered);
        pos_ += buffered;
        consumed_ += buffered;
        out += buffered;
        count -= buffered;
        while (count > 0) {
            if (Interrupted()) return false;
            const size_t piece = std::min(count, READ_PIECE);
            const size_t got = in_.Read(out, piece);
            consumed_ += got;
            if (got < piece) return false;
            out += piece;
            count -= piece;
        }
        return true;
    }
    bool Skip(uint64_t count) {
        uint8_t scratch[4096];
        while (count > 0) {
            const size_t piece = size_t(std::min<uint64_t>(count, sizeof scratch));
            if (!Bytes(scratch, piece)) return false;
            count -= piece;
        }
        return true;
    }
    uint64_t Consumed() const { return consumed_; }
    std::string Failure() const { return in_.Failure(); }

  private:
    bool Fill() {
        pos_ = 0;
        len_ = in_.Read(buffer_, sizeof buffer_);
        return len_ > 0;
    }
    ByteSource& in_;
    uint8_t buffer_[65536];
    size_t pos_ = 0, len_ = 0;
    uint64_t consumed_ = 0;
};

// One colour channel of a bit-field pixel: its mask's position and width, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t top = 0; // the largest value, mask >> shift
    int width = 0;    // bits in the mask

    bool Set(uint32_t m) {
        mask = m;
        if (m == 0) return true;
        while (((m >> shift) & 1) == 0)
            ++shift;
        top = m >> shift;
        for (uint32_t t = top; t != 0; t >>= 1)
            ++width;
        return (top & (top + 1)) == 0; // the mask's bits are one run
    }
    uint8_t Of(uint32_t pixel) const {
        if (top == 0) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (width >= 8) return uint8_t(v >> (width - 8));
        // Narrow fields are widened by repeating their bits, as other BMP readers do: 0 stays
        // 0, the largest value becomes 255.
        uint32_t out = 0;
        int bits = 0;
        for (; bits < 8; bits += width)
            out = (out << width) | v;
        return uint8_t(out >> (bits - 8));
    }
};

bool IsBlack(const RgbQuad& q) {
    return q.rgbRed == 0 && q.rgbGreen == 0 && q.rgbBlue == 0;
}
bool IsWhite(const RgbQuad& q) {
    return q.rgbRed == 255 && q.rgbGreen == 255 && q.rgbBlue == 255;
}

// A 1-bit picture as the filter writes it, bit 0 black and bit 1 white, or an 8-bit palette
// picture when its two colours are not black and white.
// False with the reason when the 8-bit picture would not fit.
bool KeepTwoColours(HostBitmap* b, std::string* note, std::string* why) {
    RgbQuad& first = b->palette[0];
    RgbQuad& second = b->palette[1];
    if (IsBlack(first) && IsWhite(second)) return true;
    const uint32_t width = uint32_t(b->header.biWidth), height = uint32_t(b->header.biHeight);
    if (IsWhite(first) && IsBlack(second)) {
        for (size_t i = 0; i < b->pixels.size(); ++i)
            b->pixels.data()[i] = uint8_t(~b->pixels.data()[i]);
        std::swap(first, second);
        return true;
    }
    BitmapSize size;
    const SizeProblem problem =
        SizeBitmap(width, height, 8, MAX_ROW_BYTES, MAX_PICTURE_BYTES, &size);
    if (problem != SizeProblem::None) {
        *why = std::string("a 1-bit picture of two colours other than black and white, kept "
                           "as an 8-bit one: ") +
               SizeRefusal(problem);
        return false;
    }
    HostBitmap wide;
    try {
        wide.Allocate(int32_t(width), int32_t(height), 8);
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* from = b->Row(y);
        uint8_t* to = wide.Row(y);
        for (uint32_t x = 0; x < width; ++x)
            to[x] = (from[x >> 3] >> (7 - (x & 7))) & 1;
    }
    wide.palette[0] = first;
    wide.palette[1] = second;
    wide.colors = 2;
    wide.header.biClrUsed = 2;
    wide.header.biXPelsPerMeter = b->header.biXPelsPerMeter;
    wide.header.biYPelsPerMeter = b->header.biYPelsPerMeter;
    b->header = wide.header;
    b->rowBytes = wide.rowBytes;
    b->pixels.Swap(wide.pixels);
    b->palette = wide.palette;
    b->colors = 2;
    *note = "a 1-bit picture of two colours other than black and white, written as an 8-bit "
            "palette image to keep them";
    return true;
}

struct Layout {
    uint32_t width = 0, rows = 0;
    bool topDown = false;
    uint16_t bits = 0;
    uint32_t compression = BI_RGB;
    Channel red, green, blue, alpha;
};

// The bitmap row of the file's row `r` (counted in file order).
uint32_t TargetRow(const Layout& l, uint32_t r) {
    return l.topDown ? l.rows - 1 - r : r;
}

// RLE8 and RLE4 data: runs and literal pieces of indexes, end-of-line, delta and end codes.
// Pixels the codes never reach stay index 0. False when the data ends before the picture's
// last row is reached.
bool DecodeRle(Reader& in, const Layout& l, HostBitmap* b) {
    const bool four = l.compression == BI_RLE4;
    uint32_t x = 0, y = 0;
    auto put = [&](uint8_t index) {
        if (x < l.width && y < l.rows) b->Row(TargetRow(l, y))[x] = index;
        ++x;
    };
    for (;;) {
        uint8_t count, value;
        if (!in.Byte(&count) || !in.Byte(&value)) return y + 1 >= l.rows && x >= l.width;
        if (count > 0) {
            for (uint32_t i = 0; i < count && x < l.width; ++i)
                put(four ? uint8_t((i & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == RLE_END_OF_LINE) {
            x = 0;
            if (++y >= l.rows) return true;
            if (Interrupted()) return false;
        } else if (value == RLE_END_OF_BITMAP) {
            return true;
        } else if (value == RLE_DELTA) {
            uint8_t dx, dy;
            if (!in.Byte(&dx) || !in.Byte(&dy)) return false;
            x += dx;
            y += dy;
            if (y >= l.rows) return true;
        } else {
            // A literal piece of `value` indexes, padded to a whole 16-bit word.
            const uint32_t bytes = four ? (value + 1u) / 2 : value;
            uint8_t piece[256];
            if (!in.Bytes(piece, bytes + (bytes & 1))) return false;
            for (uint32_t i = 0; i < value; ++i)
                put(four ? uint8_t((i & 1) ? piece[i / 2] & 15 : piece[i / 2] >> 4) : piece[i]);
        }
    }
}

// Bit-field pixels (16 and 32 bits) as 24-bit blue, green, red; the alpha of each pixel goes
// to `alphaPlane` (one byte a pixel, bitmap order) when the file has an alpha mask.
void ConvertFieldRow(const uint8_t* from, const Layout& l, uint8_t* to, uint8_t* alphaRow) {
    const uint32_t step = l.bits / 8;
    for (uint32_t x = 0; x < l.width; ++x, from += step, to += 3) {
        const uint32_t p = step == 2 ? Get16(from) : Get32(from);
        to[0] = l.blue.Of(p);
        to[1] = l.green.Of(p);
        to[2] = l.red.Of(p);
        if (alphaRow != nullptr) alphaRow[x] = l.alpha.Of(p);
    }
}

// What the headers of a BMP file say, as far as loading it goes.
struct Headers {
    uint32_t pixelOffset = 0, infoSize = 0, clrUsed = 0;
    bool core = false; // an OS/2 1.x BITMAPCOREHEADER
    uint8_t info[V5_HEADER] = {};
    Layout layout;
    uint16_t outBits = 0; // the bitmap's depth
    BitmapSize out;       // the bitmap's size
};

// Why a read of `what` stopped: the system's reason, or the data's end.
std::string Truncated(const Reader& in, const char* what) {
    const std::string failure = in.Failure();
    return failure.empty() ? std::string("truncated ") + what : "cannot be read: " + failure;
}

// Each step below answers "" when it went through, else why the file is refused.

// The file header and the info header: what kind of picture, its size checked against the
// bitmap's bounds before anything is allocated for it.
std::string ReadHeaders(Reader& in, Headers* h) {
    uint8_t head[FILE_HEADER_BYTES + 4];
    if (!in.Bytes(head, sizeof head) || head[0] != 'B' || head[1] != 'M')
        return in.Failure().empty() ? "not a BMP file" : "cannot be read: " + in.Failure();
    h->pixelOffset = Get32(head + 10);
    h->infoSize = Get32(head + 14);
    const uint32_t infoSize = h->infoSize;
    h->core = infoSize == CORE_HEADER;
    const bool os2 = infoSize >= OS2_MIN_HEADER && infoSize <= OS2_MAX_HEADER &&
                     infoSize != INFO_HEADER && infoSize != V2_HEADER && infoSize != V3_HEADER;
    if (!h->core && infoSize < OS2_MIN_HEADER)
        return "BMP header of an unknown kind (" + std::to_string(infoSize) + " bytes)";
    if (infoSize > MAX_HEADER) return "damaged BMP header";
    uint8_t* info = h->info;
    const uint32_t known = std::min(infoSize, V5_HEADER);
    if (!in.Bytes(info + 4, known - 4) || !in.Skip(infoSize - known))
        return Truncated(in, "BMP header");

    Layout& l = h->layout;
    int64_t width, height;
    uint16_t planes;
    if (h->core) {
        width = Get16(info + 4);
        height = Get16(info + 6);
        planes = Get16(info + 8);
        l.bits = Get16(info + 10);
    } else {
        width = int32_t(Get32(info + 4));
        height = int32_t(Get32(info + 8));
        planes = Get16(info + 12);
        l.bits = Get16(info + 14);
        l.compression = infoSize >= 20 ? Get32(info + 16) : BI_RGB;
        h->clrUsed = infoSize >= 36 ? Get32(info + 32) : 0;
    }
    if (os2 && l.compression == BI_BITFIELDS)
        return "OS/2 Huffman-compressed BMP files are not supported";
    if (os2 && l.compression == BI_JPEG) return "OS/2 RLE24-compressed BMP files are not supported";
    if (l.compression == BI_JPEG || l.compression == BI_PNG)
        return std::string("a BMP file holding a ") + (l.compression == BI_JPEG ? "JPEG" : "PNG") +
               " image is not supported (convert it to a plain BMP or PNG)";
    const bool fields = l.compression == BI_BITFIELDS || l.compression == BI_ALPHABITFIELDS;
    if (l.compression > BI_ALPHABITFIELDS)
        return "compressed BMP files of kind " + std::to_string(l.compression) +
               " are not supported";
    if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)
        return std::to_string(l.bits) + "-bit BMP files are not supported";
    if ((l.compression == BI_RLE8 && l.bits != 8) || (l.compression == BI_RLE4 && l.bits != 4) ||
        (fields && l.bits != 16 && l.bits != 32))
        return "damaged BMP header: compression " + std::to_string(l.compression) + " at " +
               std::to_string(l.bits) + " bits";
    if (planes != 1) return "BMP header with more than one plane";
    if (width <= 0 || height == 0 || height == INT32_MIN) return "BMP file without pixels";
    l.width = uint32_t(width);
    l.topDown = height < 0;
    l.rows = uint32_t(l.topDown ? -height : height);
    h->outBits = l.bits == 1 ? 1 : l.bits <= 8 ? 8 : 24;
    // The bitmap's size bounds the file's rows too: they are never more than 4/3 of its rows.
    const SizeProblem problem =
        SizeBitmap(l.width, l.rows, h->outBits, MAX_ROW_BYTES, MAX_PICTURE_BYTES, &h->out);
    return problem == SizeProblem::None ? "" : SizeRefusal(problem);
}

// Bit fields of 16- and 32-bit pixels: in the header from v2 on, else three or four masks
// after it.
std::string ReadMasks(Reader& in, Headers* h) {
    Layout& l = h->layout;
    if (l.bits != 16 && l.bits != 32) return "";
    const bool fields = l.compression == BI_BITFIELDS || l.compression == BI_ALPHABITFIELDS;
    const uint8_t* info = h->info;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (fields && h->infoSize < V2_HEADER) {
        uint8_t extra[16];
        const size_t count = l.compression == BI_ALPHABITFIELDS ? 16 : 12;
        if (!in.Bytes(extra, count)) return Truncated(in, "BMP bit fields");
        for (size_t i = 0; i < count / 4; ++i)
            masks[i] = Get32(extra + 4 * i);
    } else if (fields) {
        for (int i = 0; i < 3; ++i)
            masks[i] = Get32(info + 40 + 4 * i);
        if (h->infoSize >= V3_HEADER) masks[3] = Get32(info + 52);
    } else if (l.bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F; // 5-5-5
    } else {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    // Uncompressed pixels have no alpha, but v3 and later headers may still carry one.
    if (!fields && h->infoSize >= V3_HEADER) masks[3] = Get32(info + 52);
    if (l.bits == 16)
        for (uint32_t& m : masks)
            m &= 0xFFFF;
    if (!l.red.Set(masks[0]) || !l.green.Set(masks[1]) || !l.blue.Set(masks[2]) ||
        !l.alpha.Set(masks[3]))
        return "damaged BMP bit fields (a mask of scattered bits)";
    return "";
}

// The bitmap, its resolution and the colour table after the header and any masks (OS/2 1.x
// entries are 3 bytes); the source is left at the first pixel row.
std::string ReadColourTable(Reader& in, const Headers& h, HostBitmap* bitmap) {
    const Layout& l = h.layout;
    uint32_t entries = 0;
    const uint32_t entryBytes = h.core ? 3 : 4;
    if (l.bits <= 8) {
        const uint32_t most = 1u << l.bits;
        entries = h.clrUsed == 0 || h.clrUsed > most ? most : h.clrUsed;
        // A table that would run into the pixels is as long as the room before them.
        if (h.pixelOffset != 0 && in.Consumed() + uint64_t(entries) * entryBytes > h.pixelOffset)
            entries = uint32_t((h.pixelOffset > in.Consumed() ? h.pixelOffset - in.Consumed() : 0) /
                               entryBytes);
    }
    try {
        bitmap->Allocate(int32_t(l.width), int32_t(l.rows), h.outBits);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    bitmap->header.biXPelsPerMeter = h.core ? 0 : int32_t(Get32(h.info + 24));
    bitmap->header.biYPelsPerMeter = h.core ? 0 : int32_t(Get32(h.info + 28));
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t q[4];
        if (!in.Bytes(q, entryBytes)) return Truncated(in, "colour table");
        bitmap->palette[i] = RgbQuad{q[0], q[1], q[2], 0};
    }
    if (l.bits <= 8) {
        // Indexes past a short table show black, as Windows draws them.
        bitmap->colors = int(entries == 0 ? 1 : entries);
        if (l.bits == 1) bitmap->colors = 2;
        bitmap->header.biClrUsed = uint32_t(bitmap->colors);
    }
    if (h.pixelOffset != 0) {
        if (h.pixelOffset < in.Consumed()) return "pixel rows overlap the colour table";
        if (!in.Skip(h.pixelOffset - in.Consumed())) return Truncated(in, "pixel rows");
    }
    return "";
}

// The pixel rows into the bitmap: RLE codes decoded, rows of the bitmap's depth straight into
// place, others converted; the alpha of bit-field pixels into `alphaPlane` (one byte a pixel,
// bitmap order) when the file has an alpha mask.
std::string ReadPixels(Reader& in, const Headers& h, HostBitmap* bitmap,
                       std::vector<uint8_t>* alphaPlane, std::string* note) {
    const Layout& l = h.layout;
    if (l.compression == BI_RLE8 || l.compression == BI_RLE4)
        return DecodeRle(in, l, bitmap) ? "" : Truncated(in, "RLE data");
    const uint64_t stride = PaddedRowBytes(l.width, l.bits);
    if (l.bits == h.outBits) {
        // Rows as the bitmap holds them: straight into place.
        if (!l.topDown) {
            if (!in.Bytes(bitmap->pixels.data(), size_t(h.out.bytes)))
                return Truncated(in, "pixel rows");
        } else {
            for (uint32_t r = 0; r < l.rows; ++r)
                if (Interrupted() || !in.Bytes(bitmap->Row(TargetRow(l, r)), size_t(stride)))
                    return Truncated(in, "pixel rows");
        }
        std::string why;
        if (l.bits == 1 && !KeepTwoColours(bitmap, note, &why)) return why;
        return "";
    }
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    if (l.alpha.mask != 0) alphaPlane->resize(size_t(l.width) * l.rows);
    for (uint32_t r = 0; r < l.rows; ++r) {
        if (Interrupted() || !in.Bytes(row.data(), row.size())) return Truncated(in, "pixel rows");
        const uint32_t y = TargetRow(l, r);
        uint8_t* to = bitmap->Row(y);
        if (l.bits == 4) {
            for (uint32_t x = 0; x < l.width; ++x)
                to[x] = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
        } else {
            ConvertFieldRow(row.data(), l, to,
                            alphaPlane->empty() ? nullptr : &(*alphaPlane)[size_t(y) * l.width]);
        }
    }
    return "";
}

// Pixels with an alpha channel placed on the background colour, or refused without one.
std::string PlaceOnBackground(const Layout& l, const std::vector<uint8_t>& alphaPlane,
                              const LoadOptions& options, HostBitmap* bitmap, std::string* note) {
    // An alpha channel that is all 0 is one that no writer filled in: the picture is opaque,
    // as it is when every pixel is fully opaque.
    const bool allZero =
        std::all_of(alphaPlane.begin(), alphaPlane.end(), [](uint8_t a) { return a == 0; });
    const bool allOpaque =
        std::all_of(alphaPlane.begin(), alphaPlane.end(), [](uint8_t a) { return a == 255; });
    if (allZero || allOpaque) return "";
    if (!options.haveBackground)
        return "has transparent pixels; give --background COLOR to place it on a colour";
    const uint8_t bg[3] = {options.background[2], options.background[1], options.background[0]};
    for (uint32_t y = 0; y < l.rows; ++y) {
        uint8_t* p = bitmap->Row(y);
        const uint8_t* a = &alphaPlane[size_t(y) * l.width];
        for (uint32_t x = 0; x < l.width; ++x, p += 3)
            for (int c = 0; c < 3; ++c)
                p[c] = Composite(p[c], bg[c], a[x]);
    }
    *note = "transparent pixels placed on the background colour";
    return "";
}

} // namespace

size_t StreamSource::Read(void* to, size_t count) {
    const size_t got = std::fread(to, 1, count, file_);
    if (got < count && std::ferror(file_)) failure_ = SystemMessage(LastError());
    return got;
}

bool LoadBmpFrom(ByteSource& source, const std::string& name, const LoadOptions& options,
                 HostBitmap* bitmap, std::string* note, std::string* error) {
    note->clear();
    Reader in(source);
    Headers h;
    std::vector<uint8_t> alphaPlane;
    std::string why = ReadHeaders(in, &h);
    if (why.empty()) why = ReadMasks(in, &h);
    if (why.empty()) why = ReadColourTable(in, h, bitmap);
    if (why.empty()) why = ReadPixels(in, h, bitmap, &alphaPlane, note);
    if (why.empty() && !alphaPlane.empty())
        why = PlaceOnBackground(h.layout, alphaPlane, options, bitmap, note);
    if (why.empty()) return true;
    *error = name + ": " + (Interrupted() ? std::string("cancelled") : why);
    return false;
}

} // namespace tbhost
