// GetBitmapInfo and the description on the input as a file, through the real file-block path.
#include <cstdio>

#include "fuzz/fuzz_target.h"
#include "interface/host_records.h"

TB_FUZZ_TARGET(probe) {
    static const std::string path = tbfuzz::ScratchPath("probe.tif");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    HostFileBlock block = TbCreateFileBlock(path.c_str());
    InfoRecord info{};
    GetBitmapInfo(block, &info);
    FileDescription description{};
    description.Size = sizeof description;
    TbDescribeFile(block, &description);
    TbFreeFileBlock(block);
    return 0;
}
