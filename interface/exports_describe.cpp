// TbDescribeFile: what a file is, for a host's own words, beside the contract's probe. Closes a
// file the host left open and reopens it afterwards, as GetBitmapInfo does, and fills no more
// of the host's record than the size it gives.
#include <cstring>

#include "hostio/file_blocks.h"
#include "interface/exports.h"
#include "reader/describe.h"

namespace {

// The bytes of a record the oldest host gives: Size, Result and Flags.
constexpr uint32_t MIN_DESCRIPTION_BYTES = 8;

int16_t DescribeBlock(HostFileBlock block, FileDescription* description) {
    if (description == nullptr || description->Size < MIN_DESCRIPTION_BYTES)
        return ERR_BAD_DESCRIPTOR;
    const uint32_t size =
        description->Size < sizeof(FileDescription) ? description->Size : sizeof(FileDescription);
    FileDescription full{};
    bool wasOpen = false;
    int16_t result = tb::CloseHostFile(block, wasOpen);
    if (result == 0) result = tb::DescribeFile(block, full);
    result = tb::ReopenHostFile(block, wasOpen, result);
    full.Result = result;
    full.Size = size;
    std::memcpy(description, &full, size);
    return result;
}

} // namespace

extern "C" TB_EXPORT int32_t TB_CALL TbDescribeFile(HostFileBlock block,
                                                    FileDescription* description) {
    return tb::GuardExport([&] { return DescribeBlock(block, description); });
}
