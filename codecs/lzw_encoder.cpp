// The LZW encoder. The string tree is indexed by an open-addressing hash keyed by (parent code,
// byte), which finds the same child the sibling lists would, so the code sequence is the one the
// tree defines; codes are packed as they are emitted through a 64-bit bit buffer into the
// output region, which is written every 4046 codes and at the end of each strip.
#include "codecs/lzw_encoder.h"

#include <bit>
#include <cstring>

#include "codecs/codec_abort.h"
#include "codecs/lzw_decoder.h"
#include "codecs/progress.h"
#include "hostio/file_blocks.h"

namespace tb {
namespace {

// Regions of the work block: the child index, then the packed output, then the row buffer.
constexpr uint32_t OUTPUT_SIZE = 6144;
constexpr uint32_t INDEX_OFFSET = 0;
constexpr uint32_t INDEX_SLOTS = (LZW_ENCODER_WORK_BYTES - OUTPUT_SIZE) / 4;
constexpr uint32_t OUTPUT_OFFSET = INDEX_OFFSET + INDEX_SLOTS * 4;
constexpr uint32_t ROW_OFFSET = LZW_ENCODER_WORK_BYTES;
static_assert(OUTPUT_OFFSET + OUTPUT_SIZE <= ROW_OFFSET, "the regions fit the fixed part");
// The table never holds more than the entries 258..4093, so the index stays below 70% full.
static_assert(INDEX_SLOTS * 7 > 10 * (LZW_TABLE_LIMIT - LZW_FIRST_FREE), "index load stays low");

constexpr uint32_t CODE_CHUNK = 4046; // codes packed and written together
// A chunk of 12-bit codes, the carried partial word and the 4-byte stores fit the output.
static_assert((CODE_CHUNK * 12 + 15) / 8 + 4 <= OUTPUT_SIZE, "a chunk fits the output region");

// An index slot holds (parent << 8 | byte) << 12 | code; all ones marks an empty slot, which
// no entry can produce because parents stay below 4094.
constexpr uint32_t EMPTY_SLOT = 0xFFFFFFFFu;

constexpr uint32_t MIN_WIDTH = 9;
constexpr uint32_t FIRST_THRESHOLD = 512;

struct LzwEncoderState {
    // Area.
    const ImageDescriptor* source = nullptr;
    uint32_t bytesPerPixel = 1;
    uint32_t rowLength = 0; // area width x bytes per pixel
    int32_t rowsLeft = 0;
    int32_t totalRows = 0;
    int32_t rowsPerStrip = 0;
    int32_t rowsLeftInStrip = 0;
    int32_t dibRow = 0; // bitmap row of the next row to fetch
    // Strips.
    HostFileBlock block = nullptr;
    uint32_t* offsets = nullptr;
    int32_t offsetCount = 0;
    int16_t status = 0;
    // Work block regions.
    uint32_t* index = nullptr;
    uint8_t* output = nullptr;
    uint8_t* row = nullptr;
};

LzwEncoderState& Encoder() {
    thread_local LzwEncoderState state;
    return state;
}

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t SlotOf(uint32_t key) {
    // Fibonacci hashing, then a multiply to map onto the slot count.
    const uint32_t mixed = key * 2654435761u;
    return static_cast<uint32_t>((uint64_t(mixed) * INDEX_SLOTS) >> 32);
}

void ResetTable(uint32_t* index) {
    std::memset(index, 0xFF, INDEX_SLOTS * sizeof(uint32_t));
}

void WriteOutput(HostFileBlock block, const uint8_t* output, uint32_t length) {
    const int16_t put = FileBlockWrite(block, output, static_cast<int32_t>(length));
    if (put < 0 || static_cast<uint32_t>(put) < length) AbortCodec(ERR_WRITE_FAILED);
}

void FetchRow(LzwEncoderState& s) {
    const ImageDescriptor& d = *s.source;
    const uint8_t* from =
        d.Buffer + size_t(d.RowBytes) * uint32_t(s.dibRow) + size_t(d.StartX) * s.bytesPerPixel;
    std::memcpy(s.row, from, s.rowLength);
    --s.dibRow;
    if (s.bytesPerPixel == 3) {
        // The bitmap's blue-green-red becomes the file's red-green-blue.
        uint8_t* const end = s.row + s.rowLength;
        for (uint8_t* p = s.row; p < end; p += 3) {
            const uint8_t blue = p[0];
            p[0] = p[2];
            p[2] = blue;
        }
    }
}

// The row buffer is used up: true when the strip has no further byte (end of the image, end
// of the strip or a cancel), otherwise the next row has been fetched.
bool RowFinished(LzwEncoderState& s) {
    if (--s.rowsLeft == 0) return true;
    if (--s.rowsLeftInStrip == 0) return true;
    const int32_t percent = 100 - s.rowsLeft * 100 / s.totalRows;
    if (ProgressCancelled(Progress(), percent)) {
        s.status = ERR_CANCELLED;
        s.rowsLeft = -1;
        return true;
    }
    FetchRow(s);
    return false;
}

void EncodeStrip(LzwEncoderState& s) {
    FetchRow(s);
    uint32_t* const index = s.index;
    uint8_t* const output = s.output;
    const HostFileBlock block = s.block;
    ResetTable(index);
    uint32_t nextFree = LZW_FIRST_FREE;

    // The packer lives in locals so that the byte stores into the output cannot alias it.
    uint64_t bitBuffer = 0; // the low bitCount bits are pending, first bit most significant
    uint32_t bitCount = 0;
    uint32_t width = MIN_WIDTH;
    uint32_t counter = LZW_FIRST_FREE;
    uint32_t threshold = FIRST_THRESHOLD;
    uint32_t pending = 0; // codes since the last write
    uint32_t length = 0;  // bytes waiting in the output
    auto emit = [&](uint32_t code) {
        bitBuffer = (bitBuffer << width) | code;
        bitCount += width;
        if (bitCount >= 32) {
            bitCount -= 32;
            StoreBigEndian32(output + length, static_cast<uint32_t>(bitBuffer >> bitCount));
            length += 4;
        }
        if (code == uint32_t(LZW_CLEAR)) {
            width = MIN_WIDTH;
            counter = LZW_FIRST_FREE;
            threshold = FIRST_THRESHOLD;
        } else if (++counter == threshold) {
            ++width;
            threshold <<= 1;
        }
        if (++pending == CODE_CHUNK) [[unlikely]] {
            // The whole 16-bit words of a full chunk are written; a partial word carries over.
            while (bitCount >= 16) {
                bitCount -= 16;
                const auto word = static_cast<uint32_t>(bitBuffer >> bitCount);
                output[length++] = static_cast<uint8_t>(word >> 8);
                output[length++] = static_cast<uint8_t>(word);
            }
            WriteOutput(block, output, length);
            pending = 0;
            length = 0;
        }
    };
    emit(LZW_CLEAR);

    const uint8_t* p = s.row;
    const uint8_t* const end = s.row + s.rowLength;
    uint32_t prefix = *p++;
    for (;;) {
        while (p < end) {
            const uint32_t byte = *p++;
            const uint32_t key = (prefix << 8) | byte;
            uint32_t slot = SlotOf(key);
            for (;;) {
                const uint32_t entry = index[slot];
                if ((entry >> 12) == key) {
                    prefix = entry & 0xFFF;
                    goto found;
                }
                if (entry == EMPTY_SLOT) break;
                if (++slot == INDEX_SLOTS) slot = 0;
            }
            index[slot] = (key << 12) | nextFree;
            ++nextFree;
            emit(prefix);
            prefix = byte;
            if (nextFree >= uint32_t(LZW_TABLE_LIMIT)) {
                emit(LZW_CLEAR);
                ResetTable(index);
                nextFree = LZW_FIRST_FREE;
            }
        found:;
        }
        if (RowFinished(s)) break;
        p = s.row;
    }
    emit(prefix);
    emit(LZW_EOI);

    // The strip ends on a byte boundary, padded with zero bits.
    while (bitCount >= 8) {
        bitCount -= 8;
        output[length++] = static_cast<uint8_t>(bitBuffer >> bitCount);
    }
    if (bitCount > 0) output[length++] = static_cast<uint8_t>(bitBuffer << (8 - bitCount));
    WriteOutput(block, output, length);
}

// Where the next strip begins. A position the file cannot report would be written into the
// directory as a strip offset: the write fails instead.
uint32_t StripPosition(HostFileBlock block) {
    const int32_t position = FileBlockTell(block);
    if (position < 0) AbortCodec(ERR_WRITE_FAILED);
    return static_cast<uint32_t>(position);
}

} // namespace

int16_t LzwEncodeImage(uint8_t* work, HostFileBlock block, int32_t stripBytes,
                       const ImageDescriptor& d, uint32_t* offsets) noexcept {
    LzwEncoderState& s = Encoder();
    s = LzwEncoderState{};
    if (d.Header == nullptr || (d.Header->biBitCount != 8 && d.Header->biBitCount != 24))
        return ERR_BAD_DEPTH;
    s.source = &d;
    s.block = block;
    s.offsets = offsets;

    s.bytesPerPixel = d.Header->biBitCount / 8u;
    const uint32_t width = uint32_t(d.EndX) - d.StartX + 1;
    s.rowLength = width * s.bytesPerPixel;
    s.rowsLeft = int32_t(d.EndY) - d.StartY + 1;
    s.totalRows = s.rowsLeft;
    s.rowsPerStrip = stripBytes > 0 ? stripBytes / int32_t(s.rowLength) : 0;
    // A budget below one row never ends a strip early: the rest of the image is one strip.
    if (s.rowsPerStrip <= 0) s.rowsPerStrip = s.totalRows;
    s.dibRow = static_cast<uint16_t>(static_cast<uint16_t>(d.Header->biHeight) - 1 - d.StartY);
    s.index = reinterpret_cast<uint32_t*>(work + INDEX_OFFSET);
    s.output = work + OUTPUT_OFFSET;
    s.row = work + ROW_OFFSET;

    try {
        s.offsets[s.offsetCount++] = StripPosition(block);
        while (s.rowsLeft > 0) {
            s.rowsLeftInStrip = s.rowsPerStrip;
            EncodeStrip(s);
            s.offsets[s.offsetCount++] = StripPosition(block);
        }
    } catch (const CodecAbort& abort) {
        return abort.code;
    }
    return s.status;
}

} // namespace tb
