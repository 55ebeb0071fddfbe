// The picture a read placed in the file's stored order, turned as its Orientation tag says it
// is to be shown, as ImageMagick's -auto-orient turns it.
#pragma once

#include <cstdint>

#include "host/pictures/bmp_file.h"

namespace tbhost {

// Whether an Orientation value turns the picture (2 to 8; 1, 0 and unknown values do not).
bool Turns(uint16_t orientation);

// Replaces `bitmap` by its pixels turned for `orientation` (the mirrored and rotated forms
// of values 2 to 8; 5 to 8 swap width and height, and the resolutions with them), keeping its
// depth and colour table. Throws std::bad_alloc when the turned bitmap cannot be made.
void ApplyOrientation(uint16_t orientation, HostBitmap* bitmap);

} // namespace tbhost
