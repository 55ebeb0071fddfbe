// A progress function for tests that drive a decoder or encoder directly: it records every
// percentage reported and answers cancel at a chosen call.
#pragma once

#include <cstdint>
#include <vector>

#include "interface/host_records.h"

namespace tbtest {

// Installs the recorder as the codecs' progress function until Stop(); cancelAt 0 never
// cancels, N answers -128 to the Nth call.
void StartProgressRecorder(int32_t cancelAt);
// Removes it again and returns the percentages seen.
std::vector<int32_t> StopProgressRecorder();

} // namespace tbtest
