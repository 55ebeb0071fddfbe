// Reading files through ReadBitmap in tests, and checking what a read placed against the
// pixels libtiff decodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/host_records.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace tbtest {

// ReadBitmap on a fresh, closed file block for the path, into the bitmap's descriptor.
int32_t ReadInto(const std::string& path, TestBitmap& bitmap, ProgressRecord* record = nullptr);

// Compares every byte of the bitmap's pixel rows with what a read of `expected` into its
// area must leave: the image's top-left pixel at the area's top-left corner, cropped to the
// area, and every other pixel (and bit) as it was in `before`. Returns "" when all agree, or
// where the first difference lies.
std::string CheckPlacement(const ExpectedBitmap& expected, const TestBitmap& bitmap,
                           const std::vector<uint8_t>& before);

// The image of a file as the filter must place it, decoded by libtiff.
ExpectedBitmap ExpectedFor(const std::string& path);

} // namespace tbtest
