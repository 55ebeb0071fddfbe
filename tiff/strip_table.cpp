// The strip table's allocation.
#include "tiff/strip_table.h"

#include <cstdint>
#include <cstring>

#include "hostio/file_blocks.h"

namespace tb {

int16_t AllocStripTable(StripTable& table, int32_t count) {
    // Sized in size_t: 65535 strips need more than a 16-bit byte count can say.
    if (count < 0 || size_t(count) > (SIZE_MAX - 4) / 8) return ERR_NO_MEMORY;
    const size_t bytes = size_t(count) * 8 + 4;
    auto* block = static_cast<uint8_t*>(LocalAllocFixed(bytes));
    if (block == nullptr) return ERR_NO_MEMORY;
    std::memset(block, 0, bytes);
    table.StripByteCounts = reinterpret_cast<uint32_t*>(block);
    table.StripOffsets = reinterpret_cast<uint32_t*>(block + size_t(count) * 4);
    return 0;
}

void FreeStripTable(StripTable& table) {
    if (table.StripByteCounts != nullptr) LocalFreeFixed(table.StripByteCounts);
    table = StripTable{};
}

} // namespace tb
