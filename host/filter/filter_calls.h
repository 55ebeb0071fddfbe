// The filter's calls beside the contract's, as the host reaches them: directly where the
// library exports them, and on Windows looked up in the loaded DLL, whose export table may
// lack them (the host then says what it cannot do rather than failing to start).
#pragma once

#include <cstdint>

#include "interface/host_records.h"

namespace tbhost {

// TbWriteBitmapWithOptions; false in `*offered` (and ERR_UNSUPPORTED) when the filter has none.
int32_t WriteBitmapWithOptions(ImageDescriptor* descriptor, HostFileBlock block,
                               ProgressRecord* progress, const WriteOptions* options,
                               bool* offered);

// TbDescribeFile; false in `*offered` (and ERR_UNSUPPORTED, the record untouched) when the
// filter has none: the host then cannot tell pages, resolution, orientation or why a file is
// refused beyond the result code.
int32_t DescribeFile(HostFileBlock block, FileDescription* description, bool* offered);

// TbSetReadBackground; false when the filter has none (its reads composite over white).
bool SetReadBackground(uint8_t red, uint8_t green, uint8_t blue);

} // namespace tbhost
