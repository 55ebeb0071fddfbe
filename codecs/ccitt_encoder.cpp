// The CCITT T.6 encoder. Each coding step finds the changing elements a1, a2 on the coding row
// and b1, b2 on the reference row from a0 on, and codes pass mode when b2 lies left of a1,
// vertical mode when a1 lies within three pixels of b1, horizontal mode (two runs) otherwise.
#include "codecs/ccitt_encoder.h"

#include <bit>
#include <cstring>

#include "codecs/ccitt_tables.h"

namespace tb {
namespace {

constexpr uint32_t OUTPUT_BYTES = 8192;
// More than one coding step ever makes: the mode code and two runs of up to 65535 pixels
// (25 extended make-up codes, a make-up and a terminating code each).
constexpr uint32_t STEP_ROOM = 128;
constexpr uint32_t LONGEST_MAKEUP = 2560;
constexpr int LONGEST_MAKEUP_INDEX = CODE_TABLE_ENTRIES - 1;
static_assert(RunOfIndex(LONGEST_MAKEUP_INDEX) == int32_t(LONGEST_MAKEUP));
constexpr uint32_t EOL_CODE = 1; // 000000000001
constexpr uint32_t EOL_LENGTH = 12;
constexpr int32_t MOST_VERTICAL = 3;

constexpr uint32_t RowBytes(uint32_t width) {
    return (width + 7) / 8;
}

// The first pixel at or after start whose colour is not `colour` (0 white, 1 black), or width
// when there is none before it. Pixels past width are never taken.
uint32_t NextChange(const uint8_t* row, uint32_t start, uint32_t width, uint32_t colour) {
    if (start >= width) return width;
    const uint8_t flip = colour != 0 ? 0xFF : 0x00;
    const uint32_t bytes = RowBytes(width);
    uint32_t at = start >> 3;
    uint8_t v = uint8_t((row[at] ^ flip) & (0xFFu >> (start & 7)));
    while (v == 0) {
        ++at;
        // Whole words of the colour are skipped at once.
        uint64_t word;
        const uint64_t same = flip != 0 ? ~uint64_t(0) : 0;
        while (at + 8 <= bytes && (std::memcpy(&word, row + at, 8), word == same))
            at += 8;
        if (at >= bytes) return width;
        v = uint8_t(row[at] ^ flip);
    }
    const uint32_t position = at * 8 + uint32_t(std::countl_zero(v));
    return position < width ? position : width;
}

inline uint32_t Pixel(const uint8_t* row, uint32_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

} // namespace

uint32_t FaxT6WorkBytes(uint32_t width) {
    return 2 * RowBytes(width) + OUTPUT_BYTES;
}

FaxT6StripEncoder::FaxT6StripEncoder(uint8_t* work, uint32_t width, StripOutput& output)
    : output_(output), width_(width), rowLength_(RowBytes(width)), coding_(work),
      reference_(work + RowBytes(width)), out_(work + 2 * RowBytes(width)) {}

void FaxT6StripEncoder::BeginStrip() {
    std::memset(reference_, 0, rowLength_);
    pending_ = 0;
    bits_ = 0;
    count_ = 0;
}

void FaxT6StripEncoder::MakeRoom() {
    if (OUTPUT_BYTES - pending_ >= STEP_ROOM) return;
    output_.Write(out_, pending_);
    pending_ = 0;
}

void FaxT6StripEncoder::Put(uint32_t code, uint32_t length) {
    bits_ = (bits_ << length) | code;
    count_ += length;
    while (count_ >= 8) {
        count_ -= 8;
        out_[pending_++] = uint8_t(bits_ >> count_);
    }
}

void FaxT6StripEncoder::PutRun(bool black, uint32_t run) {
    const CodeEntry* const table = black ? BlackCodes : WhiteCodes;
    while (run >= LONGEST_MAKEUP + 64) {
        Put(table[LONGEST_MAKEUP_INDEX].Code, table[LONGEST_MAKEUP_INDEX].Length);
        run -= LONGEST_MAKEUP;
    }
    if (run >= 64) {
        const CodeEntry& makeup = table[FIRST_MAKEUP_INDEX - 1 + run / 64];
        Put(makeup.Code, makeup.Length);
        run %= 64;
    }
    Put(table[run].Code, table[run].Length);
}

void FaxT6StripEncoder::EncodeRow() {
    // The rows come with 1 for white; the code's colours are 0 white, 1 black.
    for (uint32_t i = 0; i < rowLength_; ++i)
        coding_[i] = uint8_t(~coding_[i]);
    const uint32_t w = width_;
    const uint8_t* const cur = coding_;
    const uint8_t* const ref = reference_;
    uint32_t start = 0; // a0 + 1, or 0 while a0 is the imaginary pixel before the row
    uint32_t colour = 0;
    for (;;) {
        MakeRoom();
        const uint32_t a1 = NextChange(cur, start, w, colour);
        // b1: the first change on the reference row after a0 to the colour opposite a0's.
        const uint32_t before = start == 0 ? 0 : Pixel(ref, start - 1);
        uint32_t b1 = NextChange(ref, start, w, before);
        if (before != colour) b1 = NextChange(ref, b1 + 1, w, colour);
        const uint32_t b2 = NextChange(ref, b1 + 1, w, colour ^ 1);
        if (b2 < a1) {
            Put(ModeCodes[MODE_PASS].Code, ModeCodes[MODE_PASS].Length);
            start = b2 + 1;
            continue;
        }
        const int32_t delta = int32_t(a1) - int32_t(b1);
        if (delta >= -MOST_VERTICAL && delta <= MOST_VERTICAL) {
            const CodeEntry& mode = ModeCodes[MOST_VERTICAL - delta];
            Put(mode.Code, mode.Length);
            if (a1 >= w) break;
            start = a1 + 1;
            colour ^= 1;
            continue;
        }
        const uint32_t a2 = NextChange(cur, a1 + 1, w, colour ^ 1);
        Put(ModeCodes[MODE_HORIZONTAL].Code, ModeCodes[MODE_HORIZONTAL].Length);
        const uint32_t a0 = start == 0 ? 0 : start - 1;
        PutRun(colour != 0, a1 - a0);
        PutRun(colour == 0, a2 - a1);
        if (a2 >= w) break;
        start = a2 + 1;
    }
    uint8_t* const coded = coding_;
    coding_ = reference_;
    reference_ = coded;
}

void FaxT6StripEncoder::EndStrip() {
    MakeRoom();
    Put(EOL_CODE, EOL_LENGTH);
    Put(EOL_CODE, EOL_LENGTH);
    if (count_ > 0) Put(0, 8 - count_);
    output_.Write(out_, pending_);
    pending_ = 0;
}

} // namespace tb
