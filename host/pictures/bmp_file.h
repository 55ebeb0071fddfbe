// Windows BMP files for the command-line host: a bottom-up DIB in memory, saved and loaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/os/system.h"
#include "interface/host_records.h"

namespace tbhost {

// Pixel memory that starts all zero without a pass over it: large sizes are fresh pages from
// the system, already zero, so a read or load that covers the whole bitmap pays for its
// memory once.
class PixelBuffer {
  public:
    PixelBuffer() = default;
    ~PixelBuffer() { Release(); }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    // `bytes` zero bytes in place of the old content; throws std::bad_alloc.
    void Reset(size_t bytes);
    // The `bytes` at `memory` (all zero, kept and released by the caller) in place of the old
    // content.
    void Borrow(uint8_t* memory, size_t bytes);
    void Swap(PixelBuffer& other) {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapped_, other.mapped_);
        std::swap(base_, other.base_);
        std::swap(borrowed_, other.borrowed_);
    }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }

  private:
    void Release();
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;       // the length of a mapping, 0 for memory from calloc
    bool borrowed_ = false;   // memory the buffer does not own
    uint8_t* base_ = nullptr; // where the mapping starts (data_ is inside it)
};

// A bottom-up DIB as the filter expects it: rows 4-byte aligned, the bottom row first.
struct HostBitmap {
    BitmapInfoHeader header{};
    PixelBuffer pixels;
    std::vector<RgbQuad> palette = std::vector<RgbQuad>(256, RgbQuad{0, 0, 0, 0});
    uint32_t rowBytes = 0;
    int colors = 0; // colour table entries in use

    // Allocates width x height at bits per pixel, every pixel byte 0; throws std::bad_alloc,
    // also for a size beyond every host bitmap's bounds (callers size it first: bitmap_size.h).
    void Allocate(int32_t width, int32_t height, uint16_t bits);
    // The same bitmap over `memory`: as many zero bytes as its rows take, which the caller
    // sized (bitmap_size.h) and keeps for as long as the bitmap is used.
    void AllocateAt(int32_t width, int32_t height, uint16_t bits, uint8_t* memory);
    uint8_t* Row(uint32_t bottomUpIndex) {
        return pixels.data() + size_t(rowBytes) * bottomUpIndex;
    }
    // A descriptor for the area x0,y0 .. x1,y1 (inclusive, from the top-left).
    ImageDescriptor Descriptor(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
};

// Writes a standard BMP (BITMAPFILEHEADER, BITMAPINFOHEADER, `colors` table entries, the
// rows) into the file `path`, checking for a cancel as the rows go out. Messages name `name`
// (the file the user asked for) and give the system's reason of a failure.
bool SaveBmp(const std::string& path, const std::string& name, const HostBitmap& bitmap,
             std::string* error);

// Where a BMP file of a bitmap holds its pixel rows: after the file header, the info header
// and the colour table of `tableEntries` entries.
constexpr uint32_t BmpPixelOffset(uint32_t tableEntries) {
    return 14 + 40 + 4 * tableEntries;
}
// The colour table entries a BMP file of `bitmap` holds: those in use, or as many as its
// depth indexes when it names none; none at 24 bits.
uint32_t BmpTableEntries(const HostBitmap& bitmap);
// The file header, info header and colour table of a BMP file of `bitmap`, which
// BmpPixelOffset(BmpTableEntries(bitmap)) bytes take; false when the file would be larger
// than a BMP file can say.
bool BmpHeaders(const HostBitmap& bitmap, std::vector<uint8_t>* head);

// A BMP file made where it lies: the output file is mapped and its pixel array is the bitmap a
// read fills (a BMP file's rows are a bottom-up DIB's), so the picture is neither copied nor
// zeroed by the host; the headers go into the same file once the read has set the colour
// table. The file's new bytes are zero, as a bitmap's are.
class BmpInPlace {
  public:
    // The size from which a read makes its BMP file in place. Measured on ext4 (Linux 7.3),
    // whole reads in place against a bitmap in fresh memory written out with write(): every
    // page of a shared file mapping costs a fault that marks its blocks dirty, so 11 MB took
    // 35% longer and 34 MB 9% longer; at 128 MB the mapping took 24% less time, at 256 MB 45%
    // less, at 512 MB 33% less. The two cross near 64 MB.
    static constexpr uint64_t FROM_BYTES = uint64_t(64) << 20;

    // Maps the empty file `path` as a BMP file of a `width` x `height` bitmap at `bits` (room
    // left for as many colours as the depth indexes) and makes `bitmap` over its rows.
    // Unavailable: the file is left empty, for SaveBmp. Failed: `reason` is the system's.
    MappedFile::Outcome Begin(const std::string& path, int32_t width, int32_t height, uint16_t bits,
                              HostBitmap* bitmap, std::string* reason);
    // Writes the headers and colour table of `bitmap` (the one Begin made) before its rows,
    // moving the rows to follow a table shorter than the room left for it, and closes the
    // file at its own length. Messages name `name`.
    bool Finish(const std::string& name, const HostBitmap& bitmap, std::string* error);

  private:
    MappedFile file_;
    uint32_t roomEntries_ = 0;
};

// A colour of a pixel of `alpha` (255 opaque) placed on `background`, rounded.
inline uint8_t Composite(uint8_t colour, uint8_t background, uint8_t alpha) {
    return uint8_t((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// How pictures with transparency are loaded: composited onto a background colour when one
// is given, else refused (a fully opaque alpha channel is dropped either way).
struct LoadOptions {
    bool haveBackground = false;
    uint8_t background[3] = {255, 255, 255}; // red, green, blue
};

// Where the loaders take their bytes from: a file, or memory for the fuzz target.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `count` bytes into `to`; fewer only at the end of the data or on a failure.
    virtual size_t Read(void* to, size_t count) = 0;
    // Why the last short Read ended early, or "" when the data simply ended.
    virtual std::string Failure() const { return ""; }
};

// The bytes of an open stream (the caller keeps and closes it). They are read, never mapped:
// a mapped file that another program cuts short faults on access, far from any check.
class StreamSource : public ByteSource {
  public:
    explicit StreamSource(FILE* file) : file_(file) {}
    size_t Read(void* to, size_t count) override;
    std::string Failure() const override { return failure_; }

  private:
    FILE* file_;
    std::string failure_;
};

// Loads a BMP file of any common kind: the OS/2 BITMAPCOREHEADER and OS/2 2.x headers,
// BITMAPINFOHEADER and its v2 to v5 successors; 1, 4, 8, 16, 24 and 32 bits per pixel;
// uncompressed, RLE8, RLE4 and bit fields; bottom-up or top-down. The bitmap is 1-bit (black
// and white, 0 black), 8-bit (palette) or 24-bit. A 1-bit picture keeps its look: a
// white-first colour table is turned into black-first with every bit inverted, and two
// colours that are not black and white make an 8-bit palette picture (with a note). `note`
// receives a remark when the picture was converted on the way. False with a message for
// anything else (JPEG or PNG inside, truncated, damaged, transparency without a background).
// Messages begin with `name`.
bool LoadBmpFrom(ByteSource& in, const std::string& name, const LoadOptions& options,
                 HostBitmap* bitmap, std::string* note, std::string* error);

} // namespace tbhost
