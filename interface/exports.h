// What the export files share: the boundary guard, the twin-export helper and the progress
// relay.
#pragma once

#include <cstdint>

#include "interface/host_records.h"

// Defines an upper-case twin as an alias of its mixed-case export: one function, two names.
// The Windows DLL gets its twins from the module-definition file instead.
#if defined(_WIN32)
#define TB_DEFINE_TWIN(result, twin, target, params)
#else
#define TB_DEFINE_TWIN(result, twin, target, params)                                               \
    extern "C" TB_EXPORT result TB_CALL twin params __attribute__((alias(#target)));
#endif

namespace tb {

// The boundary of every export that answers a result code: no exception ever reaches the host.
// Nothing below throws by design (deep codec failures are caught at the entry of their decode
// or encode); only an allocation through the language could, so anything that escapes the
// body becomes the out-of-memory code.
template <typename Body> int32_t GuardExport(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return ERR_NO_MEMORY;
    }
}

// The function whose address the codecs call: forwards (0, value) to the saved host
// callback, or answers 0 when there is none.
int16_t TB_CALL ProgressRelay(int32_t ignored, int32_t value);

// Start of every read and write: saves the record's Callback as the host callback (unless it
// already holds the relay, when the previously saved one stays), writes the relay's address
// into the record and makes the relay the progress function. A null record means no callback.
void InstallProgressRelay(ProgressRecord* record);

} // namespace tb
