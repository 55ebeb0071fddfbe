// The size of a host bitmap from the width, height and depth a file or a user gives: computed
// in 64 bits and checked against the bounds of a bitmap before anything is allocated for it.
// Every row length and pixel count the host derives from a file comes from here.
#pragma once

#include <cstdint>

namespace tbhost {

// A bitmap is handed to the filter with a 16-bit row length: no host bitmap has longer rows.
constexpr uint64_t MAX_ROW_BYTES = 65535;
// The largest bitmap the host makes for a read.
constexpr uint64_t MAX_BITMAP_BYTES = uint64_t(1) << 31;
// The largest bitmap a picture loader makes (its working rows come beside it).
constexpr uint64_t MAX_PICTURE_BYTES = uint64_t(1) << 30;

// Bytes of one row of `width` pixels at `bits` a pixel, padded to whole 32-bit words; exact for
// every 32-bit width and depth (the product stays below 2^38).
constexpr uint64_t PaddedRowBytes(uint32_t width, uint32_t bits) {
    return (uint64_t(width) * bits + 31) / 32 * 4;
}

struct BitmapSize {
    uint64_t rowBytes = 0; // one padded row
    uint64_t bytes = 0;    // every row, when within the limit
};

// Why a `width` x `height` bitmap at `bits` does not fit: its rows are longer than `rowLimit`
// or all of it is larger than `limit`.
enum class SizeProblem { None, RowTooLong, TooLarge };

// What a picture loader says of a bitmap it refuses for its size.
constexpr const char* SizeRefusal(SizeProblem problem) {
    return problem == SizeProblem::RowTooLong ? "rows longer than 65535 bytes"
                                              : "too large for this host";
}

// Sizes a bitmap without any product that could wrap; `size->bytes` is set only when it fits.
constexpr SizeProblem SizeBitmap(uint32_t width, uint32_t height, uint32_t bits, uint64_t rowLimit,
                                 uint64_t limit, BitmapSize* size) {
    size->rowBytes = PaddedRowBytes(width, bits);
    size->bytes = 0;
    if (size->rowBytes > rowLimit) return SizeProblem::RowTooLong;
    if (height != 0 && size->rowBytes > limit / height) return SizeProblem::TooLarge;
    size->bytes = size->rowBytes * height;
    return SizeProblem::None;
}

// `count` items of `each` bytes into `bytes`; false when that is more than `limit`.
constexpr bool BytesWithin(uint64_t count, uint64_t each, uint64_t limit, uint64_t* bytes) {
    if (each != 0 && count > limit / each) return false;
    *bytes = count * each;
    return *bytes <= limit;
}

} // namespace tbhost
