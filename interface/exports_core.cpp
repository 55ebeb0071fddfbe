// The exports that need no driver: LibMain, GetWriterCapability and the host-side file block
// conveniences.
#include <cstring>

#include "hostio/file_blocks.h"
#include "interface/exports.h"

extern "C" {

TB_EXPORT int32_t TB_CALL LibMain(void* /*instance*/) { return 1; }

TB_EXPORT int32_t TB_CALL GetWriterCapability(int32_t kind, int32_t /*ignored*/) {
    return tb::GuardExport([&] { return kind >= 1 && kind <= 3 ? 1 : 0; });
}

TB_EXPORT HostFileBlock TB_CALL TbCreateFileBlock(const char* path) {
    if (path == nullptr) return nullptr;
    const size_t length = std::strlen(path);
    // The fields before PathName take 26 bytes in the packed layout, so "a.tif" needs 26 + 5 + 1 =
    // 32, the last byte for the terminating zero.
    const size_t payload = offsetof(HostFileBlockPayload, PathName) + length + 1;
    // The allocator is given a 32-bit signed size; a longer path would change value in the cast
    // below.
    if (payload > INT32_MAX) return nullptr;
    tb::SizedBlock block = tb::SizedBlockAlloc(static_cast<int32_t>(payload));
    if (block == nullptr) return nullptr;
    auto* p = static_cast<HostFileBlockPayload*>(tb::SizedBlockLock(block));
    if (p == nullptr) {
        // The caller gets only null here and could never free the block itself.
        tb::SizedBlockFree(block);
        return nullptr;
    }
    p->FileHandle = -1;
    p->LastError = 0;
    std::memset(p->Reserved, 0, sizeof p->Reserved);
    std::memcpy(p->PathName, path, length + 1);
    tb::SizedBlockUnlock(block);
    return block;
}

TB_EXPORT void TB_CALL TbFreeFileBlock(HostFileBlock block) {
    // A null block is accepted and does nothing, so the result of a failed TbCreateFileBlock can
    // be passed on.
    if (block != nullptr) tb::SizedBlockFree(block);
}

// Pair each successful lock with TbUnlockFileBlock; a null from the lock reaches the host
// unchanged.
TB_EXPORT HostFileBlockPayload* TB_CALL TbLockFileBlock(HostFileBlock block) {
    return static_cast<HostFileBlockPayload*>(tb::SizedBlockLock(block));
}

TB_EXPORT void TB_CALL TbUnlockFileBlock(HostFileBlock block) { tb::SizedBlockUnlock(block); }

} // extern "C"

TB_DEFINE_TWIN(int32_t, GETWRITERCAPABILITY, GetWriterCapability, (int32_t, int32_t))
