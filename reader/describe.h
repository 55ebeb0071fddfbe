// The description of a file for a host: what its first image is, the bitmap a read makes of
// it, and what stops a read that the filter does not make, from the same parse and read plan
// the read runs.
#pragma once

#include <cstdint>

#include "interface/host_records.h"

namespace tb {

// The most directories a description counts; a longer chain is reported as cut.
constexpr uint32_t MAX_DESCRIBED_PAGES = 65535;

// Fills the whole of `out` for the file of the block (closed, as the probe leaves it) and
// answers the result GetBitmapInfo gives for it.
int16_t DescribeFile(HostFileBlock block, FileDescription& out);

} // namespace tb
