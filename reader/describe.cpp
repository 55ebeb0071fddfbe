// A file described for a host: the parse and the plan a read runs, the info query's answer, and
// what the read does not need but a host shows (pages, resolution, orientation, whether the
// strips reach past the file's end), read with a few small reads of the file. The texts are
// built in the record's own fields: nothing here allocates beside the strip or tile table.
#include "reader/describe.h"

#include <cstring>

#include "codecs/library_codecs.h"
#include "hostio/file_blocks.h"
#include "reader/classify.h"
#include "reader/directory.h"
#include "reader/read_plan.h"
#include "tiff/carried_state.h"
#include "tiff/strip_table.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

constexpr uint16_t NO_PHOTOMETRIC = 0xFFFF;

// Appends to one of the record's zero-terminated texts, cutting what does not fit.
class Text {
  public:
    template <size_t N> explicit Text(char (&field)[N]) : out_(field), capacity_(N) { out_[0] = 0; }
    Text& operator<<(const char* s) {
        while (*s != 0 && length_ + 1 < capacity_)
            out_[length_++] = *s++;
        out_[length_] = 0;
        return *this;
    }
    Text& Number(uint64_t v) {
        char digits[21];
        size_t n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        char one[2] = {0, 0};
        while (n > 0) {
            one[0] = digits[--n];
            *this << one;
        }
        return *this;
    }
    bool Empty() const { return length_ == 0; }

  private:
    char* out_;
    size_t capacity_;
    size_t length_ = 0;
};

uint16_t Load16(const uint8_t* p, bool swap) {
    return swap ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
}

uint32_t Load32(const uint8_t* p, bool swap) {
    const uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
    return swap ? (a << 24) | (b << 16) | (c << 8) | d : a | (b << 8) | (c << 16) | (d << 24);
}

uint64_t Load64(const uint8_t* p, bool swap) {
    const uint64_t first = Load32(p, swap), second = Load32(p + 4, swap);
    return swap ? (first << 32) | second : (second << 32) | first;
}

// `count` bytes at a file position of the open file: false when they are not all there.
bool ReadAt(HostFileBlock block, uint64_t position, uint8_t* to, int32_t count) {
    if (position > uint64_t(INT32_MAX) || FileBlockSeek(block, int32_t(position), 0) != 0)
        return false;
    return FileBlockRead(block, to, count) == count;
}

// The chain of directories, as the parse left the first one: a directory's entry count, its
// entries and the link to the next one, in the classic or the BigTIFF sizes.
struct Chain {
    HostFileBlock block;
    bool big;
    bool swap;

    uint32_t CountBytes() const { return big ? 8 : 2; }
    uint32_t EntryBytes() const { return big ? 20 : 12; }
    uint32_t LinkBytes() const { return big ? 8 : 4; }

    bool LinkAt(uint64_t position, uint64_t& next) const {
        uint8_t link[8];
        if (!ReadAt(block, position, link, int32_t(LinkBytes()))) return false;
        next = big ? Load64(link, swap) : Load32(link, swap);
        return true;
    }
    // The offset of the directory after the one at `offset`; false when it cannot be read.
    bool Next(uint64_t offset, uint64_t& next) const {
        uint8_t count[8];
        if (!ReadAt(block, offset, count, int32_t(CountBytes()))) return false;
        const uint64_t entries = big ? Load64(count, swap) : Load16(count, swap);
        if (entries > MAX_DIRECTORY_ENTRIES) return false;
        return LinkAt(offset + CountBytes() + entries * EntryBytes(), next);
    }
};

// Directories in the chain from the first (at `first`, whose link follows its `entries`),
// with loops found in constant memory (Brent's cycle finding): each directory is counted once.
// `cut` tells a chain that loops, breaks off or is longer than is counted.
uint32_t CountPages(const Chain& chain, uint64_t first, uint64_t firstLink, bool& cut) {
    uint64_t hare = 0;
    cut = false;
    if (!chain.LinkAt(firstLink, hare)) {
        cut = true;
        return 1;
    }
    uint64_t tortoise = first, power = 1, lambda = 1;
    uint32_t pages = 1;
    while (hare != 0) {
        if (hare == tortoise) break; // a loop of lambda directories
        if (pages == MAX_DESCRIBED_PAGES) {
            cut = true;
            return pages;
        }
        ++pages;
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        if (!chain.Next(hare, hare)) {
            cut = true;
            return pages;
        }
        ++lambda;
    }
    if (hare == 0) return pages;
    // The loop's length is lambda; the directories before it are found by walking two
    // positions lambda apart from the first until they meet.
    cut = true;
    uint64_t a = first, b = first;
    for (uint64_t i = 0; i < lambda; ++i)
        if (!chain.Next(b, b)) return pages;
    uint64_t mu = 0;
    while (a != b && mu < pages) {
        if (!chain.Next(a, a) || !chain.Next(b, b)) return pages;
        ++mu;
    }
    return uint32_t(mu + lambda);
}

// A RATIONAL at a file position of the open file, as numerator and denominator (0 and 0 when
// it cannot be read). The record is packed: its fields are assigned, never bound to.
struct Rational {
    uint32_t numerator = 0, denominator = 0;
};

Rational ReadRational(HostFileBlock block, uint32_t position) {
    uint8_t bytes[8];
    if (position == 0 || !ReadAt(block, position, bytes, 8)) return {};
    const bool swap = Directory().SwapBytes;
    return {Load32(bytes, swap), Load32(bytes + 4, swap)};
}

// Whether a chunk of the table reaches past the file's end, or uncompressed strips hold fewer
// bytes in all than the image's rows take.
bool ChunksShort(const StripTable& table, uint32_t count, uint64_t fileSize,
                 uint64_t uncompressedBytes) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (uint64_t(table.StripOffsets[i]) + table.StripByteCounts[i] > fileSize) return true;
        total += table.StripByteCounts[i];
    }
    return uncompressedBytes != 0 && total < uncompressedBytes;
}

bool DataShort(HostFileBlock block, const TiffInfo& info, const ReadPlan* plan, uint64_t fileSize) {
    const DirectoryState& dir = Directory();
    StripTable table;
    bool shortData = false;
    if (!dir.Tiled && dir.StripOffsetsPos != 0) {
        if (LoadStripTable(block, table) != 0) return false;
        const uint64_t rows =
            RowBytesOf(info.Width, info.SamplesPerPixel, info.BitsPerSample) * info.Height;
        shortData = ChunksShort(table, dir.StripCount, fileSize,
                                info.Compression == COMPRESSION_NONE ? rows : 0);
    } else if (plan != nullptr && plan->layout.tiled) {
        if (LoadTileTable(block, table, plan->layout.chunkCount) != 0) return false;
        shortData = ChunksShort(table, plan->layout.chunkCount, fileSize, 0);
    } else {
        return false;
    }
    FreeStripTable(table);
    return shortData;
}

uint16_t KindOf(const TiffInfo& info, const DirectoryState& dir) {
    const bool single = info.SamplesPerPixel == 1;
    if (!dir.PhotometricGiven && !single) return TB_KIND_OTHER;
    switch (info.Photometric) {
    case PHOTOMETRIC_WHITE_IS_ZERO:
    case PHOTOMETRIC_BLACK_IS_ZERO:
        return single && info.BitsPerSample == 1 ? TB_KIND_BILEVEL : TB_KIND_GREY;
    case PHOTOMETRIC_PALETTE:
        return TB_KIND_PALETTE;
    case PHOTOMETRIC_RGB:
        return TB_KIND_RGB;
    case PHOTOMETRIC_SEPARATED:
        return dir.InkSet == INK_SET_CMYK ? TB_KIND_CMYK : TB_KIND_OTHER;
    case PHOTOMETRIC_YCBCR:
        return TB_KIND_YCBCR;
    default:
        return TB_KIND_OTHER;
    }
}

const char* CompressionName(uint16_t compression) {
    struct Name {
        uint16_t compression;
        const char* name;
    };
    static constexpr Name NAMES[] = {
        {COMPRESSION_NONE, "uncompressed"},
        {COMPRESSION_CCITT_MH, "CCITT modified Huffman compression"},
        {COMPRESSION_CCITT_T4, "CCITT T.4 compression"},
        {COMPRESSION_CCITT_T6, "CCITT T.6 compression"},
        {COMPRESSION_LZW, "LZW compression"},
        {6, "old-style JPEG compression"},
        {uint16_t(LibraryCompression::Jpeg), "JPEG compression"},
        {uint16_t(LibraryCompression::AdobeDeflate), "Deflate compression"},
        {uint16_t(LibraryCompression::Deflate), "Deflate compression"},
        {COMPRESSION_PACKBITS, "PackBits compression"},
        {32809, "ThunderScan compression"},
        {34661, "JBIG compression"},
        {34676, "SGI LogLuv compression"},
        {34677, "SGI LogLuv 24 compression"},
        {34712, "JPEG 2000 compression"},
        {uint16_t(LibraryCompression::Lzma), "LZMA compression"},
        {uint16_t(LibraryCompression::Zstd), "Zstandard compression"},
        {uint16_t(LibraryCompression::Webp), "WebP compression"},
        {50002, "JPEG XL compression"},
    };
    for (const Name& n : NAMES)
        if (n.compression == compression) return n.name;
    return nullptr;
}

void AddCompression(Text& t, uint16_t compression) {
    const char* name = CompressionName(compression);
    if (name != nullptr)
        t << name;
    else
        (t << "compression ").Number(compression);
}

const char* PhotometricName(const TiffInfo& info, const DirectoryState& dir, uint16_t kind) {
    switch (kind) {
    case TB_KIND_BILEVEL:
        return "a bilevel image";
    case TB_KIND_GREY:
        return "a greyscale image";
    case TB_KIND_PALETTE:
        return "a palette image";
    case TB_KIND_RGB:
        return "an RGB image";
    case TB_KIND_CMYK:
        return "a CMYK image";
    case TB_KIND_YCBCR:
        return "a YCbCr image";
    default:
        break;
    }
    if (!dir.PhotometricGiven) return "an image without a photometric interpretation";
    switch (info.Photometric) {
    case 4:
        return "a transparency mask";
    case PHOTOMETRIC_SEPARATED:
        return "an image of inks other than CMYK";
    case 8:
    case 9:
    case 10:
        return "a CIE L*a*b* image";
    case 32844:
    case 32845:
        return "a LogLuv image";
    default:
        return nullptr;
    }
}

const char* SampleFormatName(uint16_t format) {
    switch (format) {
    case SAMPLE_FORMAT_UINT:
        return "";
    case SAMPLE_FORMAT_INT:
        return "signed ";
    case SAMPLE_FORMAT_FLOAT:
        return "floating-point ";
    default:
        return "complex or undefined ";
    }
}

// "an RGB image with alpha, 8-bit samples, 4 a pixel, in tiles of 16 x 16, LZW compression"
void DescribeImage(Text& t, const TiffInfo& info, const DirectoryState& dir,
                   const FileDescription& out) {
    const char* kind = PhotometricName(info, dir, out.Kind);
    if (kind != nullptr)
        t << kind;
    else
        (t << "an image of photometric interpretation ").Number(info.Photometric);
    if ((out.Flags & TB_DESCRIBED_ALPHA) != 0) t << " with alpha";
    (t << ", ").Number(info.BitsPerSample)
        << "-bit " << SampleFormatName(dir.SampleFormat) << "samples";
    if (info.SamplesPerPixel != 1) (t << ", ").Number(info.SamplesPerPixel) << " a pixel";
    if (out.Planes > 1) t << ", in separate planes";
    if (out.Layout == TB_LAYOUT_TILES)
        ((t << ", in tiles of ").Number(out.ChunkWidth) << " x ").Number(out.ChunkLength);
    t << ", ";
    AddCompression(t, info.Compression);
    if (info.Compression == COMPRESSION_CCITT_T4) {
        if ((dir.T4Options & T4_OPTIONS_TWO_DIMENSIONAL) != 0) t << ", two-dimensional coding";
        if ((dir.T4Options & T4_OPTIONS_FILL_BITS) == 0) t << ", EOL codes not byte-aligned";
    }
    if (dir.Predictor != PREDICTOR_NONE) (t << ", predictor ").Number(dir.Predictor);
}

// What stops the read, in the user's words: a text per stop, whose %-keys name the values of
// the directory it shows (see AddValue).
struct StopText {
    PlanStop stop;
    const char* text;
};

constexpr StopText STOP_TEXTS[] = {
    {PlanStop::Dimension, "an image of %W x %H pixels: at most 65535 a side are read"},
    {PlanStop::SampleBits, "%b-bit samples are not read (1 to 16, 24 and 32 bits are)"},
    {PlanStop::MixedSampleBits, "samples of different sizes are not read"},
    {PlanStop::SampleFormat, "%fsamples are not read (unsigned integers are)"},
    {PlanStop::Samples, "%s samples a pixel are not read (1 to 16 are)"},
    {PlanStop::Predictor, "predictor %p is not undone (horizontal differencing, 2, is)"},
    {PlanStop::Planar, "PlanarConfiguration %P is not read"},
    {PlanStop::NoPhotometric,
     "%s samples a pixel without a PhotometricInterpretation could be any colour model"},
    {PlanStop::Photometric, "this photometric interpretation has no colour step in the reader"},
    {PlanStop::PaletteSamples, "palettes of more than 8 bits, or with extra samples, are not read"},
    {PlanStop::InkSet, "inks other than CMYK (InkSet %i) are not read"},
    {PlanStop::YCbCrCompression, "YCbCr is read uncompressed or in JPEG only"},
    {PlanStop::FewSamples, "%s samples a pixel are too few for its colour model"},
    {PlanStop::Compression, "%c is not read by this filter"},
    {PlanStop::T4Options, "T.4 options %t are not read (uncompressed mode and unknown bits)"},
    {PlanStop::CodecAbsent, "%m"},
    {PlanStop::CodecSamples,
     "%c is read of 8-bit samples in chunky pixels of its library's colour models only"},
    {PlanStop::FaxSamples, "fax codes hold 1-bit single samples only"},
    {PlanStop::PredictorBits,
     "the predictor on %b-bit samples is not undone (8, 16 and 32 bits are)"},
    {PlanStop::TileSize,
     "tiles of %w x %l are not read (sides of a multiple of 16, at most 65535)"},
    {PlanStop::ChunkTable, "damaged: the file gives fewer %k than the image has"},
    {PlanStop::NoData, "damaged: the image has %d"},
    {PlanStop::RowBytes,
     "a row is longer than the reader's rows (65535 pixels of sixteen 32-bit samples)"},
    {PlanStop::FaxLayout, "fax codes in tiles or planes are not read"},
    {PlanStop::Subsampling,
     "YCbCr subsampling %h x %v is not read (1, 2 or 4, down no more than across)"},
    {PlanStop::YCbCrLayout, "YCbCr is read as three 8-bit samples in chunky strips only"},
    {PlanStop::YCbCrStrips, "damaged: strips of %r rows do not hold whole %v-row blocks of YCbCr"},
};

// The numbers the %-keys of a stop's text name.
struct NumberKey {
    char key;
    uint32_t (*value)(const TiffInfo&, const DirectoryState&);
};

constexpr NumberKey NUMBER_KEYS[] = {
    {'W', [](const TiffInfo&, const DirectoryState& d) { return d.FullWidth; }},
    {'H', [](const TiffInfo&, const DirectoryState& d) { return d.FullHeight; }},
    {'b', [](const TiffInfo& i, const DirectoryState&) { return uint32_t(i.BitsPerSample); }},
    {'s', [](const TiffInfo& i, const DirectoryState&) { return uint32_t(i.SamplesPerPixel); }},
    {'P', [](const TiffInfo& i, const DirectoryState&) { return uint32_t(i.PlanarConfig); }},
    {'p', [](const TiffInfo&, const DirectoryState& d) { return uint32_t(d.Predictor); }},
    {'i', [](const TiffInfo&, const DirectoryState& d) { return uint32_t(d.InkSet); }},
    {'t', [](const TiffInfo&, const DirectoryState& d) { return uint32_t(d.T4Options); }},
    {'w', [](const TiffInfo&, const DirectoryState& d) { return d.TileWidth; }},
    {'l', [](const TiffInfo&, const DirectoryState& d) { return d.TileLength; }},
    {'h', [](const TiffInfo&, const DirectoryState& d) { return uint32_t(d.YCbCrSubsamplingH); }},
    {'v', [](const TiffInfo&, const DirectoryState& d) { return uint32_t(d.YCbCrSubsamplingV); }},
    {'r', [](const TiffInfo&, const DirectoryState& d) { return d.RowsPerStrip; }},
};

// The value a %-key of a stop's text names: a number above, or one of a few words.
void AddValue(Text& t, char key, const TiffInfo& info, const DirectoryState& dir,
              const FileDescription& out) {
    for (const NumberKey& k : NUMBER_KEYS)
        if (k.key == key) {
            t.Number(k.value(info, dir));
            return;
        }
    const char* missing = MissingCodecMessage(info.Compression);
    switch (key) {
    case 'c':
        AddCompression(t, info.Compression);
        break;
    case 'f':
        t << (dir.SampleFormatUniform ? SampleFormatName(dir.SampleFormat) : "mixed ");
        break;
    case 'k':
        t << (out.Layout == TB_LAYOUT_TILES ? "tiles" : "strips");
        break;
    case 'd':
        t << (dir.Tiled ? "tile tags without its tiles" : "neither strips nor tiles");
        break;
    case 'm':
        t << (missing != nullptr ? missing : "this build has no library for its compression");
        break;
    default:
        break;
    }
}

void DescribeStop(Text& t, PlanStop stop, const TiffInfo& info, const DirectoryState& dir,
                  const FileDescription& out) {
    // A compression no codec reads is what stops YCbCr, whatever its colour model.
    if (stop == PlanStop::YCbCrCompression && FindDecompression(info.Compression) == nullptr)
        stop = PlanStop::Compression;
    for (const StopText& row : STOP_TEXTS) {
        if (row.stop != stop) continue;
        char piece[2] = {0, 0};
        for (const char* c = row.text; *c != 0; ++c) {
            if (*c == '%' && c[1] != 0) {
                AddValue(t, *++c, info, dir, out);
            } else {
                piece[0] = *c;
                t << piece;
            }
        }
    }
}

// A TIFF header whose first directory the parse could not read.
void DescribeUnreadTiff(uint16_t magic, int16_t code, FileDescription& out) {
    Text what(out.What), why(out.Why);
    out.Flags |= TB_DESCRIBED_TIFF;
    if (magic == BIGTIFF_MAGIC) out.Flags |= TB_DESCRIBED_BIGTIFF;
    what << (magic == BIGTIFF_MAGIC ? "a BigTIFF file" : "a TIFF file");
    if (code == ERR_NO_MEMORY)
        (why << "a first directory of more than ").Number(MAX_DIRECTORY_ENTRIES)
            << " entries is not read";
    else if (Directory().EntryCount != 0)
        why << "damaged: an entry of the first directory holds values of a type or count the "
               "reader does not take";
    else if (magic == BIGTIFF_MAGIC)
        why << "damaged, or its first directory lies beyond 2 GiB, which is not reached";
    else
        why << "damaged: the first directory lies outside the file";
}

// A file of `size` bytes that begins with `head` (`got` bytes of it) and is no TIFF file: what
// a few other kinds begin with names it.
void DescribeOtherFile(const uint8_t* head, int16_t got, int32_t size, FileDescription& out) {
    Text what(out.What), why(out.Why);
    struct Magic {
        const char* bytes;
        int16_t size;
        const char* kind;
    };
    static constexpr Magic MAGICS[] = {
        {"\x89PNG", 4, "a PNG file"},
        {"BM", 2, "a BMP file"},
        {"\xFF\xD8\xFF", 3, "a JPEG file"},
        {"GIF8", 4, "a GIF file"},
        {"%PDF", 4, "a PDF file"},
        {"PK\x03\x04", 4, "a ZIP file"},
        {"\x7F"
         "ELF",
         4, "an executable"},
    };
    for (const Magic& m : MAGICS)
        if (got >= m.size && std::memcmp(head, m.bytes, size_t(m.size)) == 0) what << m.kind;
    if (what.Empty() && size == 0) what << "an empty file";
    // The reason names the kind the file is, when it shows one.
    if (!what.Empty())
        why << out.What << ", not a TIFF file";
    else if (size >= 0 && size < 8)
        why << "too short for a TIFF file";
    else
        why << "not a TIFF file";
    if (what.Empty()) (what << "a file of ").Number(size < 0 ? 0 : uint32_t(size)) << " bytes";
}

// What a file whose header or first directory the parse could not read is.
void DescribeUnparsed(HostFileBlock block, int16_t code, FileDescription& out) {
    if (code == ERR_OPEN_READ) return; // the host knows the system's reason
    // A close that failed left the file in the block: it is not opened over it.
    if (FileBlockHandle(block) != -1 || FileBlockOpen(block, OPEN_READ) < 0) return;
    const int32_t size = FileBlockSize(block);
    uint8_t head[8] = {};
    const int16_t got = FileBlockRead(block, head, sizeof head);
    CloseOwnFile(block);
    const uint16_t order = uint16_t(head[0] | (head[1] << 8));
    const bool swap = order == BYTE_ORDER_BIG_ENDIAN;
    const uint16_t magic = Load16(head + 2, swap);
    const bool tiff = got == int16_t(sizeof head) && (order == BYTE_ORDER_LITTLE_ENDIAN || swap) &&
                      (magic == TIFF_MAGIC || magic == BIGTIFF_MAGIC);
    if (tiff)
        DescribeUnreadTiff(magic, code, out);
    else
        DescribeOtherFile(head, got, size, out);
}

// The largest area a read into a bitmap of `depth` bits fills: rows, 4-byte aligned as a
// bitmap's rows are, that fit the 16-bit RowBytes, of at most 65535 columns and rows.
void AreaLimits(uint16_t depth, FileDescription& out) {
    if (depth == 0) return;
    const uint32_t columns = (uint32_t(UINT16_MAX) / 4 * 4 * 8) / depth;
    out.MaxColumns = columns < UINT16_MAX ? columns : UINT16_MAX;
    out.MaxRows = UINT16_MAX;
}

void DescribeLayout(const TiffInfo& info, const DirectoryState& dir, FileDescription& out) {
    out.Planes =
        info.PlanarConfig == PLANAR_SEPARATE && info.SamplesPerPixel > 1 ? info.SamplesPerPixel : 1;
    if (dir.Tiled) {
        out.Layout = TB_LAYOUT_TILES;
        out.ChunkWidth = dir.TileWidth;
        out.ChunkLength = dir.TileLength;
    } else if (dir.StripOffsetsPos != 0) {
        out.Layout = TB_LAYOUT_STRIPS;
        out.ChunkWidth = dir.FullWidth;
        const uint32_t rows = dir.RowsPerStrip;
        out.ChunkLength = rows == 0 || rows > dir.FullHeight ? dir.FullHeight : rows;
    }
}

// What the open file shows beside the directory: pages, resolution, strips past its end.
void DescribeFileParts(HostFileBlock block, const TiffInfo& info, const ReadPlan* plan,
                       FileDescription& out) {
    const DirectoryState& dir = Directory();
    const int32_t size = FileBlockSize(block);
    const uint64_t fileSize = size < 0 ? 0 : uint64_t(size);
    const Chain chain{block, dir.BigTiff, dir.SwapBytes};
    const uint64_t first = uint64_t(dir.FirstEntryPos) - chain.CountBytes();
    const uint64_t firstLink =
        uint64_t(dir.FirstEntryPos) + uint64_t(dir.EntryCount) * chain.EntryBytes();
    bool cut = false;
    out.Pages = CountPages(chain, first, firstLink, cut);
    if (cut) out.Flags |= TB_DESCRIBED_PAGES_CUT;
    const Rational x = ReadRational(block, dir.XResolutionPos);
    const Rational y = ReadRational(block, dir.YResolutionPos);
    out.XResolution[0] = x.numerator;
    out.XResolution[1] = x.denominator;
    out.YResolution[0] = y.numerator;
    out.YResolution[1] = y.denominator;
    if (DataShort(block, info, plan, fileSize)) out.Flags |= TB_DESCRIBED_DATA_SHORT;
}

void DescribeParsed(HostFileBlock block, TiffInfo& info, FileDescription& out) {
    const DirectoryState& dir = Directory();
    out.Flags |= TB_DESCRIBED_TIFF | TB_DESCRIBED_IMAGE;
    if (dir.BigTiff) out.Flags |= TB_DESCRIBED_BIGTIFF;
    out.Width = dir.FullWidth;
    out.Height = dir.FullHeight;
    out.BitsPerSample = info.BitsPerSample;
    out.SamplesPerPixel = info.SamplesPerPixel;
    out.SampleFormat = dir.SampleFormat;
    out.Compression = info.Compression;
    out.Photometric = dir.PhotometricGiven ? info.Photometric : NO_PHOTOMETRIC;
    out.Orientation = dir.Orientation;
    out.ResolutionUnit = dir.ResolutionUnit;
    out.Kind = KindOf(info, dir);
    DescribeLayout(info, dir, out);

    ReadPlan plan;
    const TiffInfo parsed = info;
    const int16_t planned = PlanForImage(parsed, plan);
    const bool alpha = planned == 0 ? plan.alpha
                                    : dir.ExtraSamplesCount != 0 &&
                                          (dir.ExtraSampleKind == EXTRA_SAMPLE_ASSOCIATED_ALPHA ||
                                           dir.ExtraSampleKind == EXTRA_SAMPLE_UNASSOCIATED_ALPHA);
    if (alpha) out.Flags |= TB_DESCRIBED_ALPHA;
    InfoRecord record{};
    out.Result = InfoQuery(info, record);
    out.Depth = out.Result == 0 ? record.Depth : 0;
    AreaLimits(out.Depth, out);

    if (FileBlockOpen(block, OPEN_READ) >= 0) {
        DescribeFileParts(block, parsed, planned == 0 ? &plan : nullptr, out);
        // A close that fails is reported, as the probe's own parse reports it.
        const int16_t closed = CloseOwnFile(block);
        if (out.Result == 0) out.Result = closed;
    }
    Text what(out.What), why(out.Why);
    DescribeImage(what, parsed, dir, out);
    const bool read = out.Result == 0 && planned == 0;
    if (!read) {
        DescribeStop(why, plan.stop, parsed, dir, out);
        if (why.Empty()) why << "a kind of image the reader does not take";
    } else if (out.Width == 0 || out.Height == 0) {
        (why << "an image of ").Number(out.Width) << " by ";
        why.Number(out.Height) << " pixels: no bitmap can be made of it";
    } else if ((out.Flags & TB_DESCRIBED_DATA_SHORT) != 0) {
        why << "damaged: the image data ends before the image does";
    } else {
        out.Flags |= TB_DESCRIBED_READ;
    }
}

} // namespace

int16_t DescribeFile(HostFileBlock block, FileDescription& out) {
    std::memset(&out, 0, sizeof out);
    TiffInfo info;
    const int16_t code = ParseDirectory(block, info);
    if (code != 0) {
        out.Result = code;
        DescribeUnparsed(block, code, out);
        return code;
    }
    DescribeParsed(block, info, out);
    return out.Result;
}

} // namespace tb
