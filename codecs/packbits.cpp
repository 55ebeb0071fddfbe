// PackBits rows: runs of a photo are short and of either kind at random, so the common case
// moves whole 16-byte pieces chosen by mask instead of branching on every header.
#include "codecs/packbits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tb {
namespace {

// PackBits runs (at most 128 bytes) are moved in whole 16-byte pieces, plain vector moves.
constexpr uint32_t RUN_PIECE = 16;

// The bytes a PackBits header stands for (the no-op header 128 produces nothing).
struct RunLengths {
    uint8_t bytes[256];
    constexpr RunLengths() : bytes() {
        for (uint32_t h = 0; h < 256; ++h)
            bytes[h] = static_cast<uint8_t>(h < 128 ? h + 1 : h > 128 ? 257 - h : 0);
    }
};
constexpr RunLengths RUN_LENGTHS;

// Vectors are handed around by reference only: a 32-bit build without vector registers
// would pass them by value differently.
using Piece = uint8_t __attribute__((vector_size(RUN_PIECE)));

// Stores the piece of a run at `from`: the input's bytes where `literal` is all ones, else the
// repeated byte.
inline void StoreRunPiece(uint8_t* to, const uint8_t* from, const Piece& literal,
                          const Piece& repeated, const Piece& flip) {
    Piece v;
    std::memcpy(&v, from, sizeof v);
    v = ((v & literal) | (repeated & ~literal)) ^ flip;
    std::memcpy(to, &v, sizeof v);
}

// A run of `sizeof(Word)` to twice that many bytes as two word stores, one from the run's
// first byte and one ending on its last (they overlap when the run is shorter than two words).
template <typename Word> inline void FillEnds(uint8_t* to, uint8_t value, uint32_t length) {
    const Word v = Word(value) * (~Word(0) / 0xFF);
    std::memcpy(to, &v, sizeof v);
    std::memcpy(to + length - sizeof v, &v, sizeof v);
}

// The same for a copied run, each byte XORed with `flip`: both words are read before either is
// stored.
template <typename Word>
inline void CopyEnds(uint8_t* to, const uint8_t* from, uint32_t length, uint8_t flip) {
    const Word flips = Word(flip) * (~Word(0) / 0xFF);
    Word first, last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + length - sizeof last, sizeof last);
    first ^= flips;
    last ^= flips;
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + length - sizeof last, &last, sizeof last);
}

// `length` bytes of `value` at `to` by whole 16-, 8- or 4-byte stores, the last of each size
// ending on the run's last byte, so that nothing past the run is written (an inline memset of a
// length known only at run time is a slow string store).
inline void FillRun(uint8_t* to, uint8_t value, uint32_t length) {
    if (length >= RUN_PIECE) {
        const Piece v = Piece{} + value;
        for (uint32_t i = 0; i + RUN_PIECE < length; i += RUN_PIECE)
            std::memcpy(to + i, &v, RUN_PIECE);
        std::memcpy(to + length - RUN_PIECE, &v, RUN_PIECE);
    } else if (length >= 8) {
        FillEnds<uint64_t>(to, value, length);
    } else if (length >= 4) {
        FillEnds<uint32_t>(to, value, length);
    } else if (length > 0) {
        to[0] = value;
        to[length / 2] = value;
        to[length - 1] = value;
    }
}

// `length` bytes from `from` to `to`, each XORed with `flip`, by whole 16-, 8- or 4-byte moves,
// the last of each size ending on the run's last byte: nothing outside the run is read or
// written.
inline void CopyRun(uint8_t* to, const uint8_t* from, uint32_t length, uint8_t flip) {
    if (length >= RUN_PIECE) {
        const Piece flips = Piece{} + flip;
        Piece v;
        for (uint32_t i = 0; i + RUN_PIECE < length; i += RUN_PIECE) {
            std::memcpy(&v, from + i, RUN_PIECE);
            v ^= flips;
            std::memcpy(to + i, &v, RUN_PIECE);
        }
        std::memcpy(&v, from + length - RUN_PIECE, RUN_PIECE);
        v ^= flips;
        std::memcpy(to + length - RUN_PIECE, &v, RUN_PIECE);
    } else if (length >= 8) {
        CopyEnds<uint64_t>(to, from, length, flip);
    } else if (length >= 4) {
        CopyEnds<uint32_t>(to, from, length, flip);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            to[i] = uint8_t(from[i] ^ flip);
    }
}

} // namespace

uint32_t UnpackRuns(uint8_t* destination, const uint8_t* source, uint32_t n, uint32_t available,
                    uint8_t flip, bool* complete) {
    uint32_t used = 0;
    const Piece flipPiece = Piece{} + flip;
    // Where the row and the input both have room for four pieces, a run of up to 64 bytes is
    // written as four pieces taken either from the input (literal) or from its repeated byte,
    // chosen by a mask rather than a branch: the runs of a photo are short and of either kind
    // at random. Bytes stored past a run's end lie in the row and are overwritten by the runs
    // that follow, or cleared when the input ends first.
    constexpr uint32_t SPAN = 4 * RUN_PIECE;
    constexpr uint32_t LONGEST_RUN = 128;
    while (n >= SPAN && available - used > SPAN) {
        const uint8_t* const run = source + used;
        const uint32_t header = run[0];
        const uint32_t length = RUN_LENGTHS.bytes[header];
        // All ones for a literal run. The next header's position waits on the advance, so it
        // is computed without a lookup or a branch: header + 2, 2, or 1 for the no-op 128.
        const uint32_t literalMask = 0u - ((header >> 7) ^ 1u);
        const uint32_t advance = (header & literalMask) + 2u - uint32_t(header == 128);
        const Piece literal = Piece{} + static_cast<uint8_t>(literalMask);
        const Piece repeated = Piece{} + run[1];
        if (length > SPAN) {
            // A long run (up to 128 bytes) where both have room for 128 more, else the careful
            // loop below.
            if (n < LONGEST_RUN || available - used <= LONGEST_RUN) break;
            for (uint32_t i = SPAN; i < LONGEST_RUN; i += RUN_PIECE)
                StoreRunPiece(destination + i, run + 1 + i, literal, repeated, flipPiece);
        }
        for (uint32_t i = 0; i < SPAN; i += RUN_PIECE)
            StoreRunPiece(destination + i, run + 1 + i, literal, repeated, flipPiece);
        destination += length;
        n -= length;
        used += advance;
    }
    // The rest of the row, run by run, each run stored exactly, flipped on the way.
    while (n > 0) {
        if (used >= available) break;
        const uint32_t header = source[used++];
        if (header < 128) {
            const uint32_t wanted = std::min(header + 1, n);
            const uint32_t copied = std::min(wanted, available - used);
            CopyRun(destination, source + used, copied, flip);
            used += copied;
            destination += copied;
            n -= copied;
            if (copied < wanted) break;
        } else if (header > 128) {
            if (used >= available) break;
            const uint8_t value = uint8_t(source[used++] ^ flip);
            const uint32_t length = std::min(257 - header, n);
            FillRun(destination, value, length);
            destination += length;
            n -= length;
        }
        // 128 is the no-op header: the next byte is another header.
    }
    // Input that ends inside the row leaves the rest of it blank (flipped) rather than stale.
    if (complete != nullptr) *complete = n == 0;
    if (n > 0) std::memset(destination, flip, n);
    return used;
}

uint32_t PackBitsRowExtent(const uint8_t* source, uint32_t n, uint32_t available) {
    uint32_t used = 0;
    while (n > 0) {
        if (used >= available) return UINT32_MAX;
        const uint32_t header = source[used++];
        if (header < 128) {
            // A literal run cut at the row's end leaves its other bytes for the next row.
            const uint32_t length = std::min(header + 1, n);
            if (length > available - used) return UINT32_MAX;
            used += length;
            n -= length;
        } else if (header > 128) {
            if (used >= available) return UINT32_MAX;
            ++used;
            n -= std::min(257 - header, n);
        }
    }
    return used;
}

uint32_t UnpackBitsRow(uint8_t* destination, const uint8_t* source, uint32_t n,
                       uint32_t available) {
    return UnpackRuns(destination, source, n, available, 0);
}

} // namespace tb
