// The read driver. The file is open from just after the directory parse until the decode is
// over; the strip (or tile) table lives from its load until the decode is over; the colour map
// step opens the file again by itself.
#include "reader/read_driver.h"

#include <algorithm>

#include "codecs/library_codecs.h"
#include "codecs/lzw_decoder.h"
#include "codecs/strip_input.h"
#include "codecs/strip_rows.h"
#include "hostio/file_blocks.h"
#include "reader/chunk_bands.h"
#include "reader/classify.h"
#include "reader/color_map.h"
#include "reader/convert_step.h"
#include "reader/directory.h"
#include "reader/row_step.h"
#include "tiff/area_rows.h"
#include "tiff/validate.h"

namespace tb {
namespace {

// The strip input over `count` chunks of the table from `first` on.
StripInputState InputOver(const ReadContext& c, int32_t first, int32_t count) {
    StripInputState in;
    in.block = c.block;
    in.stripOffsets = c.stripOffsets + first;
    in.stripByteCounts = c.stripByteCounts + first;
    in.stripCount = count;
    in.fillOrder = c.fillOrder;
    return in;
}

// The LZW rows: a work block for the decoder's tables, its input and one file row of
// `rowLength` bytes, taken before anything is decoded and given back after. `decode` (false:
// the image has no rows to decode) answers the decode's result, or `refusal` without one.
template <typename Decode> int16_t WithLzwWork(uint32_t rowLength, Decode decode) {
    if (uint64_t(rowLength) + LZW_DECODER_WORK_BYTES > uint64_t(INT32_MAX)) return ERR_NO_MEMORY;
    const LockedSizedBlock work(int32_t(rowLength + LZW_DECODER_WORK_BYTES));
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    return decode(work.data());
}

// The LZW rows of a strip-laid image. The contract's kinds size the row by the bitmap's pixel
// (anything but the bitmap's own pixel size would write past the area); every other kind by
// the file's row.
int16_t DecodeLzwImage(const ReadContext& c, const ReadPlan& plan, const ImageDescriptor& d,
                       StripInputState& in, RowSink& sink) {
    const uint32_t bytesPerPixel = d.Header->biBitCount / 8u;
    const uint16_t samples = c.info.SamplesPerPixel;
    const bool contract = c.variant != 0;
    const uint32_t rowLength =
        contract ? uint32_t(c.info.Width) * bytesPerPixel : plan.fileRowBytes;
    return WithLzwWork(rowLength, [&](uint8_t* base) -> int16_t {
        if (c.PlacedRows == 0 || c.stripCount <= 0) return 0;
        if (contract && ((samples != 1 && samples != 3) || bytesPerPixel != samples))
            return ERR_BAD_FILE;
        if (c.info.Width == 0) return ERR_BAD_FILE;
        return LzwDecodeImage(base, in,
                              LzwRows{contract ? uint32_t(c.info.Width) * samples : rowLength,
                                      c.rowsPerStrip, c.info.Height},
                              sink);
    });
}

// The longest JPEGTables read: tables of four components take a few hundred bytes.
constexpr uint32_t MAX_JPEG_TABLES_BYTES = 65536;

// A library codec's rows: the chunks of `in` hold `rowsPerChunk` rows of `rowLength` bytes,
// `imageRows` in all; JPEG's tables are read from the file for the decode, once a read when
// its chunks come in several decodes of one `session` (the codec keeps them loaded).
int16_t DecodeLibraryRows(const ReadContext& c, StripInputState& in, uint32_t rowLength,
                          uint32_t rowsPerChunk, uint32_t imageRows, RowSink& sink,
                          CodecSession* session = nullptr) {
    const LibraryCodec* codec = FindLibraryCodec(c.info.Compression);
    if (codec == nullptr || !codec->present) return ERR_UNSUPPORTED;
    if (c.PlacedRows == 0 || in.stripCount <= 0) return 0;
    CodecRows rows{rowLength, rowsPerChunk, imageRows};
    rows.photometric = c.info.Photometric;
    rows.samplesPerPixel = c.info.SamplesPerPixel;
    rows.session = session;
    const DirectoryState& directory = Directory();
    const bool tables = c.info.Compression == uint16_t(LibraryCompression::Jpeg) &&
                        directory.JpegTablesPos != 0 && directory.JpegTablesCount != 0 &&
                        (session == nullptr || session->state() == nullptr);
    if (!tables) return codec->decode(in, rows, sink);
    const uint32_t length = directory.JpegTablesCount;
    if (length > MAX_JPEG_TABLES_BYTES || directory.JpegTablesPos > uint32_t(INT32_MAX))
        return ERR_BAD_FILE;
    auto* bytes = static_cast<uint8_t*>(LocalAllocFixed(length));
    if (bytes == nullptr) return ERR_NO_MEMORY;
    int16_t result = ERR_BAD_FILE;
    if (FileBlockSeek(c.block, int32_t(directory.JpegTablesPos), 0) == 0 &&
        FileBlockReadFully(c.block, bytes, length) == int32_t(length)) {
        rows.jpegTables = bytes;
        rows.jpegTablesLength = length;
        result = codec->decode(in, rows, sink);
    }
    LocalFreeFixed(bytes);
    return result;
}

// One chunk (a tile, or one plane's strip) of a banded image, read by itself.
class PlanChunks final : public ChunkDecoder {
  public:
    PlanChunks(const ReadContext& c, const ReadPlan& plan) : c_(c), plan_(plan) {}

    int16_t DecodeChunk(uint32_t chunk, uint32_t rows, RowSink& sink) override {
        // A chunk the table does not have, or one the file left out, is missing.
        if (chunk >= uint32_t(c_.stripCount)) return ERR_BAD_FILE;
        if (c_.stripOffsets[chunk] == 0 || c_.stripByteCounts[chunk] == 0) return ERR_BAD_FILE;
        StripInputState in = InputOver(c_, int32_t(chunk), 1);
        const uint32_t rowBytes = plan_.layout.chunkRowBytes;
        if (plan_.decompression->source == RowSource::Lzw)
            return WithLzwWork(rowBytes, [&](uint8_t* base) {
                return LzwDecodeImage(base, in, LzwRows{rowBytes, rows, rows}, sink);
            });
        if (plan_.decompression->source == RowSource::Library)
            return DecodeLibraryRows(c_, in, rowBytes, plan_.layout.chunkRows, rows, sink,
                                     &session_);
        if (ReadsWhole(chunk, rows, sink)) return ReadWhole(chunk, sink);
        const RowFormat format{
            plan_.rowKind,       rowBytes,          static_cast<uint16_t>(plan_.layout.chunkWidth),
            plan_.bitsPerSample, plan_.keepIndexes, 0};
        return DecodeStrips(in, format, sink);
    }

    bool HoldsStoredRows(uint32_t chunk, uint32_t rows) override {
        if (!Stored() || chunk >= uint32_t(c_.stripCount) || c_.stripOffsets[chunk] == 0)
            return false;
        const uint64_t bytes = uint64_t(rows) * plan_.layout.chunkRowBytes;
        if (c_.stripByteCounts[chunk] < bytes || bytes > uint64_t(INT32_MAX)) return false;
        // Rows read straight into the bitmap must all be there: the file is measured once.
        if (fileBytes_ < 0) {
            const int32_t size = FileBlockSize(c_.block);
            fileBytes_ = size < 0 ? 0 : size;
        }
        return uint64_t(c_.stripOffsets[chunk]) + bytes <= uint64_t(fileBytes_);
    }
    int16_t ReadStoredRows(uint32_t chunk, uint64_t from, const platform::FileSpan* spans,
                           uint32_t count) override {
        uint64_t bytes = 0;
        for (uint32_t k = 0; k < count; ++k)
            bytes += spans[k].bytes;
        const int32_t got =
            FileBlockReadSpans(c_.block, c_.stripOffsets[chunk] + from, spans, count);
        return got >= 0 && uint64_t(got) == bytes ? 0 : int16_t(ERR_BAD_FILE);
    }

  private:
    // An uncompressed chunk of stored rows.
    bool Stored() const {
        const RowKind kind = plan_.rowKind;
        const bool raw = kind == RowKind::Bits || kind == RowKind::Bytes || kind == RowKind::Rgb;
        return plan_.decompression->source == RowSource::Strips && raw &&
               c_.fillOrder == FILL_ORDER_MSB_FIRST;
    }
    // An uncompressed chunk stored as it is placed, whose bytes hold its rows and whose sink
    // takes it whole, is read into the sink's area with one read.
    bool ReadsWhole(uint32_t chunk, uint32_t rows, const RowSink& sink) const {
        if (!Stored()) return false;
        const ChunkArea area = sink.WholeChunk();
        const uint64_t bytes = uint64_t(rows) * plan_.layout.chunkRowBytes;
        return area.at != nullptr && area.rows == rows &&
               area.rowBytes == plan_.layout.chunkRowBytes && bytes <= uint64_t(INT32_MAX) &&
               c_.stripByteCounts[chunk] >= bytes && c_.stripOffsets[chunk] <= uint32_t(INT32_MAX);
    }
    int16_t ReadWhole(uint32_t chunk, RowSink& sink) const {
        const ChunkArea area = sink.WholeChunk();
        const auto bytes = int32_t(uint64_t(area.rows) * area.rowBytes);
        if (FileBlockSeek(c_.block, int32_t(c_.stripOffsets[chunk]), 0) != 0 ||
            FileBlockReadFully(c_.block, area.at, bytes) != bytes)
            return ERR_BAD_FILE;
        sink.DeliveredChunk();
        return 0;
    }

    const ReadContext& c_;
    const ReadPlan& plan_;
    CodecSession session_;   // a library codec's state, kept from tile to tile
    int64_t fileBytes_ = -1; // the file's length once measured
};

// The bands of tiles or planes; tiles go to `segments` a tile at a time.
int16_t DecodeBanded(const ReadContext& c, const ReadPlan& plan, RowSink& sink,
                     SegmentSink* segments) {
    const ChunkLayout& layout = plan.layout;
    BandLayout bands;
    bands.imageRows = c.info.Height;
    bands.imageWidth = c.info.Width;
    // A band never holds more rows than the image (a tile may be longer than the image).
    bands.chunkRows = std::min<uint32_t>(layout.chunkRows, c.info.Height);
    bands.chunkWidth = layout.chunkWidth;
    bands.chunkRowBytes = layout.chunkRowBytes;
    bands.chunksAcross = layout.chunksAcross;
    bands.chunksDown = layout.chunksDown;
    bands.planes = layout.planes;
    bands.samplesInChunk = layout.planes > 1 ? 1 : plan.samplesPerPixel;
    bands.bitsPerSample = plan.bitsPerSample;
    bands.bigEndian = plan.bigEndianSamples;
    bands.predictor = plan.predictor;
    bands.planeScale = ScaleOf(plan);
    bands.slotBgr = plan.form != SampleForm::Convert && plan.bitmapDepth == 24 &&
                    layout.planes == 1 && plan.samplesPerPixel == 3 && plan.bitsPerSample == 8;
    PlanChunks chunks(c, plan);
    return DecodeBands(bands, chunks, sink, segments);
}

// RowsPerStrip, when it lays the image's rows out over exactly the strips the file has: each
// strip's rows then start at its own offset, as every reader of TIFF reads them, and what a
// strip holds past its rows is padding. Files whose RowsPerStrip is missing or does not match
// the strip count, or whose byte counts had to be derived, are read as one stream of rows, as
// the strips follow each other.
uint32_t StripRows(const TiffInfo& info, const DirectoryState& directory, bool needsByteCounts) {
    const uint64_t rows = directory.RowsPerStrip;
    const int32_t strips = directory.StripCount;
    if (rows == 0 || info.Height == 0 || strips <= 1) return 0;
    if (needsByteCounts && !directory.StripByteCountsKept) return 0;
    if ((info.Height + rows - 1) / rows != uint64_t(strips)) return 0;
    return static_cast<uint32_t>(rows);
}

// What the parse and the strip table say of the image, for its decode.
void TakeImage(ReadContext& c, const StripTable& strips, bool lzw) {
    const DirectoryState& directory = Directory();
    c.sampleDepth = directory.SampleDepth;
    c.predictor = directory.Predictor;
    c.fillOrder = directory.FillOrder;
    c.t4Options = directory.T4Options;
    c.hasColorMap = directory.ColorMapCount != 0;
    c.stripCount = directory.StripCount;
    c.stripOffsets = strips.StripOffsets;
    c.stripByteCounts = strips.StripByteCounts;
    // LZW strips end at their own EndOfInformation: their byte counts are not needed.
    c.rowsPerStrip = StripRows(c.info, directory, !lzw);
}

// The decode of an image that is none of the contract's kinds, once its plan is composed: the
// bitmap must have the plan's depth; a tiled image's tile table is loaded for the decode.
int16_t DecodeComposed(ReadContext& c, const StripTable& strips, const ImageDescriptor& d) {
    const ReadPlan& plan = c.plan;
    if (d.Header->biBitCount != plan.bitmapDepth) return ERR_BAD_DEPTH;
    if (plan.fileRowBytes > MAX_PLAN_ROW_BYTES) return ERR_UNSUPPORTED;
    TakeImage(c, strips, plan.decompression->source == RowSource::Lzw);
    c.fileRowBytes = plan.fileRowBytes;
    if (!plan.layout.tiled) return DecodeImage(c, d);
    StripTable tiles;
    int16_t code = LoadTileTable(c.block, tiles, plan.layout.chunkCount);
    if (code != 0) return code;
    ReadContext tiled = c;
    tiled.stripCount = int32_t(plan.layout.chunkCount);
    tiled.stripOffsets = tiles.StripOffsets;
    tiled.stripByteCounts = tiles.StripByteCounts;
    code = DecodeImage(tiled, d);
    FreeStripTable(tiles);
    return code;
}

// The plan's row source over the whole image into `sink`: the bands of tiles or planes, or the
// strips through the LZW decoder, a library codec, or the strip rows in `format`.
int16_t DecodeRows(const ReadContext& c, const ReadPlan& plan, const ImageDescriptor& d,
                   const RowFormat& format, RowSink& sink, SegmentSink& segments) {
    if (plan.layout.banded) return DecodeBanded(c, plan, sink, &segments);
    StripInputState in = InputOver(c, 0, c.stripCount);
    switch (plan.decompression->source) {
    case RowSource::Lzw:
        return DecodeLzwImage(c, plan, d, in, sink);
    case RowSource::Library:
        return DecodeLibraryRows(c, in, plan.fileRowBytes, plan.layout.chunkRows, c.info.Height,
                                 sink);
    default:
        return DecodeStrips(in, format, sink);
    }
}

// The rows of an image whose samples the conversion step brings to the bitmap's: its working
// row beside the codec's, the conversion between the codec (or the bands) and the placement.
// Uncompressed YCbCr: block rows from the strips, each made into its image rows.
int16_t DecodeYCbCr(const ReadContext& c, const ReadPlan& plan, const RowStepSetup& step) {
    const uint64_t bytes = YCbCrWorkBytes(plan, c.info.Width);
    if (bytes > SIZE_MAX) return ERR_NO_MEMORY;
    auto* work = static_cast<uint8_t*>(LocalAllocFixed(size_t(bytes)));
    if (work == nullptr) return ERR_NO_MEMORY;
    int16_t result = 0;
    {
        PlacingRowSink placing(step);
        YCbCrRowSink convert(plan, c.info.Width, Directory(), work, placing);
        StripInputState in = InputOver(c, 0, c.stripCount);
        const RowFormat format{RowKind::Bytes, plan.fileRowBytes,           c.info.Width, 8,
                               false,          c.rowsPerStrip / plan.ycbcrV};
        result = DecodeStrips(in, format, convert);
        if (result == 0 && convert.Cancelled()) result = ERR_CANCELLED;
    }
    LocalFreeFixed(work);
    return result;
}

int16_t DecodeConverted(const ReadContext& c, const ReadPlan& plan, const ImageDescriptor& d,
                        RowStepSetup step) {
    if (plan.colour == ColourModel::YCbCr) return DecodeYCbCr(c, plan, step);
    ConversionSetup setup;
    setup.width = c.info.Width;
    setup.photometric = c.info.Photometric;
    setup.samplesAre8 = plan.layout.planes > 1;
    setup.undoPredictor = plan.predictor && !plan.layout.banded;
    const uint8_t* background = ReadBackground();
    for (int k = 0; k < 3; ++k)
        setup.background[k] = background[k];
    const uint64_t bytes = ConversionBytes(plan, setup);
    if (bytes > SIZE_MAX) return ERR_NO_MEMORY;
    auto* work = static_cast<uint8_t*>(LocalAllocFixed(size_t(bytes)));
    if (work == nullptr) return ERR_NO_MEMORY;
    int16_t result = 0;
    {
        const bool lzw = plan.decompression->source == RowSource::Lzw && !plan.layout.banded;
        if (lzw) step.progress = ProgressRule{0, int32_t(c.PlacedRows)};
        PlacingRowSink placing(step);
        ConvertingRowSink convert(plan, setup, work, placing);
        const RowFormat format{plan.rowKind,       plan.fileRowBytes, c.info.Width,
                               plan.bitsPerSample, plan.keepIndexes,  c.rowsPerStrip};
        result = DecodeRows(c, plan, d, format, convert, convert);
    }
    LocalFreeFixed(work);
    return result;
}

} // namespace

uint64_t FileRowBytes(const TiffInfo& info) {
    return RowBytesOf(info.Width, info.SamplesPerPixel, info.BitsPerSample);
}

int16_t DecodeImage(const ReadContext& c, const ImageDescriptor& d) noexcept {
    const ReadPlan plan = c.variant != 0 ? ContractPlan(c.variant, c.info, c.sampleDepth,
                                                        c.predictor, c.hasColorMap, c.t4Options)
                                         : c.plan;
    if (plan.decompression == nullptr) return ERR_UNSUPPORTED;

    RowStepSetup step;
    step.destination = AreaRowAddress(d, 0);
    step.rowBytes = d.RowBytes;
    step.rows = c.PlacedRows;
    step.columns = c.PlacedColumns;
    step.startBit = static_cast<uint8_t>(d.StartX % 8);
    step.bitmapBits = d.Header->biBitCount;
    step.invert = Inverts(plan.invert, c.info.Photometric);
    // Reported before each row, measured against the area's height, so that a short image
    // ends at 100 as well.
    step.progress = ProgressRule{1, int32_t(d.EndY) - int32_t(d.StartY) + 1};

    if (plan.form == SampleForm::Convert) return DecodeConverted(c, plan, d, step);
    const RowSource source = plan.decompression->source;
    if (!plan.layout.banded && (source == RowSource::Lzw || source == RowSource::Library))
        step.predictor = plan.placedPredictor;
    // LZW rows are reported once decoded, measured against the rows placed.
    if (!plan.layout.banded && source == RowSource::Lzw)
        step.progress = ProgressRule{0, int32_t(c.PlacedRows)};
    PlacingRowSink sink(step);
    const RowFormat format{plan.rowKind,  c.fileRowBytes,   c.info.Width,
                           c.sampleDepth, plan.keepIndexes, c.rowsPerStrip};
    return DecodeRows(c, plan, d, format, sink, sink);
}

int16_t ReadTiffFile(HostFileBlock block, ImageDescriptor& d) noexcept {
    int16_t code = ValidateReadDescriptor(d);
    if (code != 0) return code;
    // The strip count of an earlier operation is not this read's: the parse sets it only when
    // the file has StripOffsets.
    Directory().StripCount = 0;
    Directory().StripCountTooLarge = false;

    ReadContext c;
    // What the decode's open is checked against: the name may name another file by then,
    // whose strips would be read with this file's tags.
    FileIdentity parsed;
    code = ParseDirectory(block, c.info, nullptr, &parsed);
    if (code != 0) return code;
    if (FileBlockOpen(block, OPEN_READ) < 0) return ERR_OPEN_READ;
    c.block = block;

    const TiffInfo& info = c.info;
    const auto areaRows = static_cast<uint16_t>(d.EndY - d.StartY + 1);
    const auto areaColumns = static_cast<uint16_t>(d.EndX - d.StartX + 1);
    c.PlacedRows = info.Height < areaRows ? info.Height : areaRows;
    c.PlacedColumns = info.Width < areaColumns ? info.Width : areaColumns;

    // What the colour map step checks the file it opens again against.
    FileIdentity decoded;
    code = FileBlockIdentity(block, decoded);
    if (code == 0 && !(decoded == parsed)) code = ERR_BAD_FILE;
    StripTable strips;
    if (code == 0) code = LoadStripTable(block, strips);
    if (code == 0) {
        code = ClassifyImage(d, info);
        if (code == 0) {
            c.variant = CurrentVariant();
            const uint64_t rowBytes = FileRowBytes(info);
            TakeImage(c, strips, c.variant == VARIANT_8BIT_LZW || c.variant == VARIANT_RGB_LZW);
            c.fileRowBytes = static_cast<uint32_t>(rowBytes);
            // Longer than the row of any image the reader supports: only a nonsensical
            // combination of samples and bits gets here.
            code = rowBytes > MAX_FILE_ROW_BYTES ? int16_t(ERR_UNSUPPORTED) : DecodeImage(c, d);
        } else if (code == ERR_UNSUPPORTED || code == ERR_BAD_FILE) {
            // None of the contract's kinds: the plan composed from the directory reads it, or
            // the classification's refusal stands.
            if (ComposeReadPlan(info, Directory(), c.plan) == 0)
                code = DecodeComposed(c, strips, d);
        }
        FreeStripTable(strips);
    }
    // A close that fails still takes the handle out of the block: the host never opened it.
    const int16_t closed = CloseOwnFile(block);
    if (code == 0) code = closed;
    if (code != 0) return code;

    if (d.Palette != nullptr) {
        const int16_t colors = ReadColorMap(block, d.Palette, PaletteCapacity(*d.Header), decoded);
        // The image is in the bitmap, but without its colours the read has not succeeded;
        // the colour table and its flags stay as the host had them.
        if (colors < 0) return colors;
        d.Colors = colors;
    } else {
        d.Colors = 0;
    }
    d.TypeFlags = static_cast<int16_t>(d.TypeFlags & ~1);
    if (d.Colors == 0) DefaultPalette(d);
    return 0;
}

} // namespace tb
