// The strip table: where each strip of a file lies and how long it is. The reader loads one
// from a directory; the writer fills one as its strips go out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb {

// The most uncompressed image data one written strip holds (rows longer than it get a strip
// each), and the size of the reader's strip input buffer: one strip of a file the writer made
// fits it whole.
constexpr int32_t STRIP_BUDGET = 12144;

// One fixed local block of count x 8 + 4 bytes, counts first, then offsets, then 4 spare
// bytes (room for the writer's end-of-data offset). The operation that allocates a table owns
// it and frees it before it returns.
struct StripTable {
    uint32_t* StripByteCounts = nullptr; // the block's address; freed through it
    uint32_t* StripOffsets = nullptr;
};

// Allocates and clears the table for count strips: 0 or ERR_NO_MEMORY (also for a negative
// count). A directory's StripCount and the writer's both stay within 65535 strips.
int16_t AllocStripTable(StripTable& table, int32_t count);
// Frees the table, if it has a block, and leaves it empty.
void FreeStripTable(StripTable& table);

} // namespace tb
