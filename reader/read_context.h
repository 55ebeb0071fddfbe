// What one read works on besides the descriptor and the parsed directory, created by the read
// driver and handed down to the decoders.
#pragma once

#include "interface/host_records.h"
#include "tiff/strip_table.h"

namespace tb {

struct ReadContext {
    HostFileBlock file = nullptr; // open from just after the parse until the decode is over
    StripTable strips;            // loaded after the parse, freed when the decode is over
};

} // namespace tb
