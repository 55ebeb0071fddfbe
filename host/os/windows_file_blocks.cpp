// The file block conveniences of the command-line host on Windows. The DLL exports only the
// filter's operations, so here the host makes its file blocks itself, as every Windows host
// does: a movable global block with a 4-byte length prefix and the payload behind it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "interface/host_records.h"

namespace {
constexpr size_t PREFIX = 4;
}

extern "C" {

HostFileBlock TB_CALL TbCreateFileBlock(const char* path) {
    if (path == nullptr) return nullptr;
    const size_t length = std::strlen(path);
    const size_t payload = offsetof(HostFileBlockPayload, PathName) + length + 1;
    if (payload > INT32_MAX - PREFIX) return nullptr;
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, PREFIX + payload);
    if (block == nullptr) return nullptr;
    auto* base = static_cast<uint8_t*>(::GlobalLock(block));
    if (base == nullptr) {
        ::GlobalFree(block);
        return nullptr;
    }
    const int32_t prefix = static_cast<int32_t>(payload);
    std::memcpy(base, &prefix, PREFIX);
    auto* p = reinterpret_cast<HostFileBlockPayload*>(base + PREFIX);
    p->FileHandle = -1;
    p->LastError = 0;
    std::memset(p->Reserved, 0, sizeof p->Reserved);
    std::memcpy(p->PathName, path, length + 1);
    ::GlobalUnlock(block);
    return block;
}

void TB_CALL TbFreeFileBlock(HostFileBlock block) {
    if (block != nullptr) ::GlobalFree(static_cast<HGLOBAL>(block));
}

HostFileBlockPayload* TB_CALL TbLockFileBlock(HostFileBlock block) {
    auto* base = static_cast<uint8_t*>(::GlobalLock(static_cast<HGLOBAL>(block)));
    return base ? reinterpret_cast<HostFileBlockPayload*>(base + PREFIX) : nullptr;
}

void TB_CALL TbUnlockFileBlock(HostFileBlock block) {
    ::GlobalUnlock(static_cast<HGLOBAL>(block));
}

} // extern "C"
