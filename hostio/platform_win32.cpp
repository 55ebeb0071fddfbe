// The platform layer of the Windows filter: movable and fixed memory and files by handle on
// the real Windows API. The test-only fault plan and the memory counters behave as on every
// other platform, so the same failure paths can be driven here.
// platform.h comes first: <windows.h> defines the OF_ access names as macros.
#include "hostio/platform.h"
#include "hostio/platform_accounting.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The layer's access values go to _lopen unchanged.
static_assert(OF_READ == 0x0000 && OF_WRITE == 0x0001 && OF_READWRITE == 0x0002 &&
              OF_SHARE_EXCLUSIVE == 0x0010 && OF_SHARE_DENY_WRITE == 0x0020);
static_assert(HFILE_ERROR == tb::platform::FILE_ERROR);

namespace tb::platform {

// The system may round a block up; the counters take the size it reports, at allocation and at
// free alike, so that they balance.
MemHandle GlobalAllocMovable(size_t bytes) {
    if (accounting::AllocationFails()) return nullptr;
    HGLOBAL handle = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (handle == nullptr) return nullptr;
    accounting::CountAllocation(::GlobalSize(handle));
    return handle;
}

void* GlobalLockBlock(MemHandle handle) {
    if (handle == nullptr) return nullptr;
    if (accounting::LockFails()) return nullptr;
    return ::GlobalLock(static_cast<HGLOBAL>(handle));
}

void GlobalUnlockBlock(MemHandle handle) {
    if (handle != nullptr) ::GlobalUnlock(static_cast<HGLOBAL>(handle));
}

void GlobalFreeBlock(MemHandle handle) {
    if (handle == nullptr) return;
    accounting::CountFree(::GlobalSize(static_cast<HGLOBAL>(handle)));
    ::GlobalFree(static_cast<HGLOBAL>(handle));
}

size_t GlobalBlockSize(MemHandle handle) {
    return handle != nullptr ? ::GlobalSize(static_cast<HGLOBAL>(handle)) : 0;
}

void* LocalAllocFixed(size_t bytes) {
    if (accounting::AllocationFails()) return nullptr;
    HLOCAL memory = ::LocalAlloc(LMEM_FIXED, bytes);
    if (memory == nullptr) return nullptr;
    accounting::CountAllocation(::LocalSize(memory));
    return memory;
}

void LocalFreeFixed(void* memory) {
    if (memory == nullptr) return;
    accounting::CountFree(::LocalSize(memory));
    ::LocalFree(memory);
}

namespace {

HANDLE SystemHandle(int32_t handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

// Only files on a disk are images: a device (NUL, CON, COM1), a console or a pipe would read
// as nothing, block, or swallow a written image while the write reported success.
int32_t OnlyDiskFiles(HFILE handle) {
    if (handle == HFILE_ERROR) return FILE_ERROR;
    if (::GetFileType(SystemHandle(handle)) != FILE_TYPE_DISK) {
        ::_lclose(handle);
        return FILE_ERROR;
    }
    return handle;
}

} // namespace

int32_t FileOpen(const char* path, uint32_t access) {
    if (accounting::OpenFails()) return FILE_ERROR;
    return OnlyDiskFiles(::_lopen(path, static_cast<int>(access)));
}

int32_t FileCreate(const char* path) {
    if (accounting::OpenFails()) return FILE_ERROR;
    return OnlyDiskFiles(::_lcreat(path, 0));
}

int32_t FileRead(int32_t handle, void* buffer, uint32_t count) {
    if (accounting::ReadFails()) return FILE_ERROR;
    UINT got = ::_lread(static_cast<HFILE>(handle), buffer, count);
    return got == static_cast<UINT>(HFILE_ERROR) ? FILE_ERROR : static_cast<int32_t>(got);
}

int32_t FileReadSpans(int32_t handle, uint64_t offset, const FileSpan* spans, uint32_t count) {
    if (accounting::ReadFails()) return FILE_ERROR;
    if (count > MAX_FILE_SPANS || offset > uint64_t(INT64_MAX)) return FILE_ERROR;
    uint64_t asked = 0;
    for (uint32_t i = 0; i < count; ++i)
        asked += spans[i].bytes;
    if (asked > uint64_t(INT32_MAX)) return FILE_ERROR;
    // ReadFileScatter wants page buffers and an unbuffered handle: one positioned read a span
    // does the same on the handles the filter opens.
    const HANDLE file = SystemHandle(handle);
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return FILE_ERROR;
    uint32_t done = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto* into = static_cast<uint8_t*>(spans[i].buffer);
        uint32_t filled = 0;
        while (filled < spans[i].bytes) {
            DWORD got = 0;
            if (!::ReadFile(file, into + filled, spans[i].bytes - filled, &got, nullptr))
                return FILE_ERROR;
            if (got == 0) return static_cast<int32_t>(done); // the file ends here
            filled += got;
            done += got;
        }
    }
    return static_cast<int32_t>(done);
}

int32_t FileWrite(int32_t handle, const void* buffer, uint32_t count) {
    if (accounting::PlanWrite(count) == accounting::WriteFate::Fail) return FILE_ERROR;
    // _lwrite of 0 bytes truncates the file at its position: a write of nothing stores nothing.
    if (count == 0) return 0;
    UINT put = ::_lwrite(static_cast<HFILE>(handle), static_cast<LPCCH>(buffer), count);
    return put == static_cast<UINT>(HFILE_ERROR) ? FILE_ERROR : static_cast<int32_t>(put);
}

int32_t FileWriteSpans(int32_t handle, const FileWriteSpan* spans, uint32_t count) {
    if (count > MAX_FILE_SPANS) return FILE_ERROR;
    uint64_t asked = 0;
    for (uint32_t i = 0; i < count; ++i)
        asked += spans[i].bytes;
    if (asked > uint64_t(INT32_MAX)) return FILE_ERROR;
    uint32_t allowed = uint32_t(asked);
    if (accounting::PlanWrite(allowed) == accounting::WriteFate::Fail) return FILE_ERROR;
    // WriteFileGather wants page buffers and an unbuffered handle: one write a span at the
    // handle's position does the same on the handles the filter opens.
    const HANDLE file = SystemHandle(handle);
    uint32_t done = 0;
    for (uint32_t i = 0; i < count && done < allowed; ++i) {
        const auto* from = static_cast<const uint8_t*>(spans[i].buffer);
        const uint32_t take = spans[i].bytes < allowed - done ? spans[i].bytes : allowed - done;
        uint32_t stored = 0;
        while (stored < take) {
            DWORD put = 0;
            if (!::WriteFile(file, from + stored, take - stored, &put, nullptr))
                return done ? static_cast<int32_t>(done) : FILE_ERROR;
            if (put == 0) return static_cast<int32_t>(done);
            stored += put;
            done += put;
        }
    }
    return static_cast<int32_t>(done);
}

int32_t FileSeek(int32_t handle, int32_t offset, int origin) {
    if (accounting::SeekFails()) return FILE_ERROR;
    LONG position = ::_llseek(static_cast<HFILE>(handle), offset, origin);
    return position < 0 ? FILE_ERROR : static_cast<int32_t>(position);
}

int32_t FileClose(int32_t handle) {
    // A planned failure keeps the handle open, as the callers must assume after any refusal.
    if (accounting::CloseFails()) {
        accounting::NoteKeptHandle(handle);
        return FILE_ERROR;
    }
    return ::_lclose(static_cast<HFILE>(handle)) == HFILE_ERROR ? FILE_ERROR : 0;
}

void FileRelease(int32_t handle) {
    // A handle the system refused to close is not valid any more; closing it again could
    // close another file that has since been given its number.
    if (accounting::TakeKeptHandle(handle)) ::_lclose(static_cast<HFILE>(handle));
}

bool FileDelete(const char* path, uint32_t* systemError) {
    uint32_t ignored;
    if (systemError == nullptr) systemError = &ignored;
    if (accounting::DeleteFails()) {
        *systemError = ERROR_ACCESS_DENIED;
        return false;
    }
    if (::DeleteFileA(path)) {
        *systemError = 0;
        return true;
    }
    *systemError = ::GetLastError();
    return false;
}

bool FileGetIdentity(int32_t handle, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (identity == nullptr || !::GetFileInformationByHandle(SystemHandle(handle), &information))
        return false;
    identity->volume = information.dwVolumeSerialNumber;
    identity->file = (uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity->size = (uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    identity->modified = int64_t((uint64_t(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                 information.ftLastWriteTime.dwLowDateTime);
    return true;
}

} // namespace tb::platform
