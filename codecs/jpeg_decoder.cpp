// JPEG chunks decoded by libjpeg-turbo through a source manager that reads the chunk piece by
// piece from the input buffer. One decompressor serves the whole read: the file's JPEGTables,
// when it has them, are read first as an abbreviated table stream and stay loaded for every
// chunk after (kept in the read's codec session when its chunks come one decode at a time, as
// tiles do). Every warning the library raises (corrupt data, a premature end of the data)
// fails the chunk, so a damaged chunk never reads as decoded. A row the sink offers whole (a
// bitmap row as wide as the image) is decoded straight into it, red-green-blue rows written
// blue, green, red by the library; progress is reported before a row is decoded, and the
// library writes a row only once the data that makes it has decoded without a warning, so a
// cancelled or failed row never reaches the bitmap. libjpeg's errors leave through longjmp
// inside small functions that own nothing with a destructor; its memory comes from the C
// library (its memory manager is a link-time module, not a setting), bounded by
// max_memory_to_use: a baseline decode takes a few rows of the chunk's width per component
// (about 90 KiB for YCbCr strips 2000 pixels wide, 27 KiB for 256 x 256 tiles), a progressive
// one the chunk's coefficients. Beside it the decode holds the input buffer (32 KiB) and one
// row.
#include "codecs/jpeg_decoder.h"

#include "codecs/library_chunks.h"
#include "tiff/row_helpers.h"
#include "tiff/tiff_tags.h"

#ifdef TB_HAVE_JPEG
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#endif

namespace tb {

#ifndef TB_HAVE_JPEG

const char* JpegLibraries() {
    return nullptr;
}

int16_t JpegDecodeChunks(StripInputState&, const CodecRows&, RowSink&) noexcept {
    return ERR_UNSUPPORTED;
}

#else

namespace {

const JOCTET FAKE_EOI[2] = {0xFF, JPEG_EOI};

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int16_t code;
};

struct JpegSource {
    jpeg_source_mgr pub;
    ChunkReader* reader;
};

struct Jpeg {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    JpegSource source;
    bool created;
};

[[noreturn]] void FailJpeg(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    errors->code = cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? ERR_NO_MEMORY : ERR_BAD_FILE;
    std::longjmp(errors->jump, 1);
}

// Warnings (level -1) are damaged data; trace messages are ignored.
void JpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0) FailJpeg(cinfo);
}

void JpegNoOutput(j_common_ptr) {}

void SourceStart(j_decompress_ptr) {}

// The next piece of the chunk; once the chunk is used up, an end-of-image marker, so that the
// library finds the stream's end and warns (which fails the chunk) if it needed more data.
boolean SourceFill(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    const int32_t got = source->reader != nullptr ? source->reader->Next() : 0;
    if (got < 0) {
        reinterpret_cast<JpegErrors*>(cinfo->err)->code = ERR_BAD_FILE;
        std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
    }
    if (got > 0) {
        source->pub.next_input_byte = source->reader->data();
        source->pub.bytes_in_buffer = size_t(got);
    } else {
        source->pub.next_input_byte = FAKE_EOI;
        source->pub.bytes_in_buffer = sizeof FAKE_EOI;
    }
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    while (count > 0) {
        if (source->pub.bytes_in_buffer == 0) SourceFill(cinfo);
        const size_t step = std::min(size_t(count), source->pub.bytes_in_buffer);
        source->pub.next_input_byte += step;
        source->pub.bytes_in_buffer -= step;
        count -= long(step);
    }
}

void SourceEnd(j_decompress_ptr) {}

// Each of these runs libjpeg calls whose errors longjmp back to it; they own nothing with a
// destructor. They answer 0 or the failure's code.

int16_t JpegCreate(Jpeg& j) {
    std::memset(&j, 0, sizeof j);
    j.cinfo.err = jpeg_std_error(&j.errors.pub);
    j.errors.pub.error_exit = FailJpeg;
    j.errors.pub.emit_message = JpegMessage;
    j.errors.pub.output_message = JpegNoOutput;
    if (setjmp(j.errors.jump)) return j.errors.code;
    jpeg_create_decompress(&j.cinfo);
    j.created = true;
    j.cinfo.mem->max_memory_to_use = long(CODEC_LIBRARY_MEMORY_LIMIT);
    j.source.pub.init_source = SourceStart;
    j.source.pub.fill_input_buffer = SourceFill;
    j.source.pub.skip_input_data = SourceSkip;
    j.source.pub.resync_to_restart = jpeg_resync_to_restart;
    j.source.pub.term_source = SourceEnd;
    j.cinfo.src = &j.source.pub;
    return 0;
}

// The abbreviated table stream of JPEGTables.
int16_t JpegReadTables(Jpeg& j, const uint8_t* tables, uint32_t length) {
    if (setjmp(j.errors.jump)) return j.errors.code;
    j.source.reader = nullptr;
    j.source.pub.next_input_byte = tables;
    j.source.pub.bytes_in_buffer = length;
    if (jpeg_read_header(&j.cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) return ERR_BAD_FILE;
    return 0;
}

// The samples of a pixel of the Photometric's colour model.
int ColourComponents(uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_WHITE_IS_ZERO:
    case PHOTOMETRIC_BLACK_IS_ZERO:
        return 1;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
        return 3;
    case PHOTOMETRIC_SEPARATED:
        return 4;
    default:
        return 0;
    }
}

// Whether the chunks' red-green-blue rows may be written blue, green, red by the library
// (libjpeg-turbo's extended colour spaces; a libjpeg without them writes red, green, blue).
bool CanWriteBgr(const CodecRows& rows) {
#ifdef JCS_EXTENSIONS
    return (rows.photometric == PHOTOMETRIC_RGB || rows.photometric == PHOTOMETRIC_YCBCR) &&
           rows.samplesPerPixel == 3;
#else
    (void)rows;
    return false;
#endif
}

J_COLOR_SPACE RgbOrder(bool bgr) {
#ifdef JCS_EXTENSIONS
    return bgr ? JCS_EXT_BGR : JCS_RGB;
#else
    (void)bgr;
    return JCS_RGB;
#endif
}

// Reads a chunk's header and starts its decode: its picture must be as wide as the rows, hold
// at least the chunk's rows and have the components the Photometric gives (with the extra
// samples, which are decoded as stored like every component of such a stream). `bgr` asks
// for red-green-blue rows in the bitmap's blue-green-red order.
int16_t JpegStartChunk(Jpeg& j, ChunkReader& reader, const CodecRows& rows, uint32_t chunkRows,
                       bool bgr) {
    if (setjmp(j.errors.jump)) return j.errors.code;
    j.source.reader = &reader;
    j.source.pub.next_input_byte = nullptr;
    j.source.pub.bytes_in_buffer = 0;
    if (jpeg_read_header(&j.cinfo, TRUE) != JPEG_HEADER_OK) return ERR_BAD_FILE;
    jpeg_decompress_struct& c = j.cinfo;
    const int colour = ColourComponents(rows.photometric);
    const int components = rows.samplesPerPixel;
    if (colour == 0 || components < colour) return ERR_BAD_FILE;
    if (components > colour) {
        // YCbCr with extra samples has no conversion that leaves them as they are.
        if (rows.photometric == PHOTOMETRIC_YCBCR) return ERR_BAD_FILE;
        c.jpeg_color_space = JCS_UNKNOWN;
        c.out_color_space = JCS_UNKNOWN;
    } else {
        switch (rows.photometric) {
        case PHOTOMETRIC_WHITE_IS_ZERO:
        case PHOTOMETRIC_BLACK_IS_ZERO:
            c.jpeg_color_space = JCS_GRAYSCALE;
            c.out_color_space = JCS_GRAYSCALE;
            break;
        case PHOTOMETRIC_RGB:
            c.jpeg_color_space = JCS_RGB;
            c.out_color_space = RgbOrder(bgr);
            break;
        case PHOTOMETRIC_YCBCR:
            c.jpeg_color_space = JCS_YCbCr;
            c.out_color_space = RgbOrder(bgr);
            break;
        default:
            // An Adobe YCCK stream is turned into CMYK by the library; any other is CMYK as
            // stored.
            if (c.jpeg_color_space != JCS_YCCK) c.jpeg_color_space = JCS_CMYK;
            c.out_color_space = JCS_CMYK;
            break;
        }
    }
    if (c.num_components != components ||
        uint64_t(c.image_width) * uint32_t(components) != rows.rowLength ||
        c.image_height < chunkRows)
        return ERR_BAD_FILE;
    if (!jpeg_start_decompress(&c)) return ERR_BAD_FILE;
    if (uint64_t(c.output_width) * uint32_t(c.output_components) != rows.rowLength)
        return ERR_BAD_FILE;
    return 0;
}

int16_t JpegReadRow(Jpeg& j, uint8_t* row) {
    if (setjmp(j.errors.jump)) return j.errors.code;
    JSAMPROW rowPointer = row;
    return jpeg_read_scanlines(&j.cinfo, &rowPointer, 1) == 1 ? 0 : ERR_BAD_FILE;
}

// Ends the chunk's decode, whatever state it is in, keeping the tables.
void JpegEndChunk(Jpeg& j) {
    jpeg_abort_decompress(&j.cinfo);
}

// What a read keeps from chunk to chunk: the decompressor with its error and source managers
// and the tables it has loaded, the input buffer and the row the library decodes into when a
// row cannot take its output itself.
struct JpegState {
    Jpeg j;
    uint8_t* input;
    uint8_t* row;
    uint32_t rowBytes;
};

void EndJpegState(void* memory) {
    auto* state = static_cast<JpegState*>(memory);
    if (state == nullptr) return;
    if (state->j.created) jpeg_destroy_decompress(&state->j.cinfo);
    CodecRelease(state->input);
    CodecRelease(state->row);
    CodecRelease(state);
}

// The state of a read, its tables (when the file has them) loaded: 0, or the failure's code
// with nothing kept.
int16_t MakeJpegState(const CodecRows& rows, JpegState*& made) {
    made = nullptr;
    auto* state = static_cast<JpegState*>(CodecAllocate(sizeof(JpegState)));
    if (state == nullptr) return ERR_NO_MEMORY;
    std::memset(state, 0, sizeof *state);
    state->input = static_cast<uint8_t*>(CodecAllocate(CODEC_INPUT_BYTES));
    int16_t code = state->input == nullptr ? int16_t(ERR_NO_MEMORY) : JpegCreate(state->j);
    if (code == 0 && rows.jpegTables != nullptr && rows.jpegTablesLength > 0)
        code = JpegReadTables(state->j, rows.jpegTables, rows.jpegTablesLength);
    if (code != 0) {
        EndJpegState(state);
        return code;
    }
    made = state;
    return 0;
}

// The state's row, at least `bytes` long: false when it cannot be had.
bool RowOf(JpegState& state, uint32_t bytes) {
    if (state.row != nullptr && state.rowBytes >= bytes) return true;
    CodecRelease(state.row);
    state.rowBytes = 0;
    state.row = static_cast<uint8_t*>(CodecAllocate(bytes));
    if (state.row == nullptr) return false;
    state.rowBytes = bytes;
    return true;
}

// Decodes one chunk's rows for the sink. Progress is reported before each row is decoded, so
// that a cancelled row is never written. A row the sink offers whole in the library's order is
// decoded into it; any other into the state's row, then handed on as red, green, blue.
int16_t DecodeChunk(JpegState& state, ChunkReader& reader, const CodecRows& rows,
                    uint32_t chunkRows, RowSink& sink) {
    const uint32_t length = rows.rowLength;
    const DirectRow offered = sink.Direct();
    const bool bgr = CanWriteBgr(rows) && offered.at != nullptr && offered.bgr &&
                     offered.bytes == length && offered.flip == 0;
    int16_t result = JpegStartChunk(state.j, reader, rows, chunkRows, bgr);
    for (uint32_t r = 0; result == 0 && r < chunkRows && sink.RowsLeft() > 0; ++r) {
        if (!sink.Announce()) {
            result = ERR_CANCELLED;
            break;
        }
        const DirectRow direct = sink.Direct();
        if (direct.at != nullptr && direct.bytes == length && direct.flip == 0 &&
            direct.bgr == bgr) {
            result = JpegReadRow(state.j, direct.at);
            if (result == 0) sink.DeliveredDirect();
            continue;
        }
        result = JpegReadRow(state.j, state.row);
        if (result != 0) break;
        if (bgr) SwapRedBlue(state.row, length / 3);
        sink.Deliver(state.row, length);
    }
    JpegEndChunk(state.j);
    return result;
}

} // namespace

const char* JpegLibraries() {
#define TB_JPEG_TEXT(v) #v
#define TB_JPEG_VERSION(v) TB_JPEG_TEXT(v)
    return "libjpeg-turbo " TB_JPEG_VERSION(LIBJPEG_TURBO_VERSION);
#undef TB_JPEG_VERSION
#undef TB_JPEG_TEXT
}

int16_t JpegDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept {
    if (sink.RowsLeft() == 0) return 0;
    CodecSession own;
    CodecSession& session = rows.session != nullptr ? *rows.session : own;
    auto* state = static_cast<JpegState*>(session.state());
    if (state == nullptr) {
        const int16_t code = MakeJpegState(rows, state);
        if (code != 0) return code;
        session.Keep(state, EndJpegState);
    }
    if (!RowOf(*state, rows.rowLength)) return ERR_NO_MEMORY;
    // A JPEG stream is stored byte for byte whatever the FillOrder, as libtiff writes and
    // reads it.
    StripInputState stored = in;
    stored.fillOrder = FILL_ORDER_MSB_FIRST;
    ChunkReader reader(stored, state->input, CODEC_INPUT_BYTES);
    return ForEachChunk(in, rows, sink, [&](int32_t chunk, uint32_t chunkRows) -> int16_t {
        if (!reader.Open(chunk)) return ERR_BAD_FILE;
        return DecodeChunk(*state, reader, rows, chunkRows, sink);
    });
}

#endif

} // namespace tb
