// The host's calls into the filter on one TIFF file: the file block made for its path and
// freed with it, the probe and the read, each tried again for a while when another program
// holds the file (the filter opens each file for itself alone).
#pragma once

#include <cstdint>
#include <string>

#include "interface/host_records.h"

namespace tbhost {

class FilterFile {
  public:
    explicit FilterFile(const std::string& path);
    ~FilterFile();
    FilterFile(const FilterFile&) = delete;
    FilterFile& operator=(const FilterFile&) = delete;

    // False when no file block could be allocated (nothing can be asked of the filter).
    bool Made() const { return block_ != nullptr; }
    // GetBitmapInfo's answer; `info` as the filter left it.
    int32_t Probe(InfoRecord* info);
    // TbDescribeFile's answer into `description` (its Size set here); false in `*offered`
    // when the filter has no such call.
    int32_t Describe(FileDescription* description, bool* offered);
    // ReadBitmap's answer into `descriptor`, with progress through `progress`.
    int32_t Read(ImageDescriptor* descriptor, ProgressRecord* progress);

  private:
    std::string path_;
    HostFileBlock block_;
};

} // namespace tbhost
