// The filter's additional calls, reached directly or, on Windows, through the DLL's exports.
#include "host/filter/filter_calls.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tbhost {

namespace {

#if defined(_WIN32)
using WriteWithOptionsCall = int32_t(TB_CALL*)(ImageDescriptor*, HostFileBlock, ProgressRecord*,
                                               const WriteOptions*);
using SetBackgroundCall = int32_t(TB_CALL*)(int32_t, int32_t, int32_t);
using DescribeCall = int32_t(TB_CALL*)(HostFileBlock, FileDescription*);

// An export of the filter DLL the host was started with, or null when it has none; as a
// pointer of no particular type, which each caller casts to the export's own.
using AnyCall = void (*)();
AnyCall FilterExport(const char* name) {
    HMODULE filter = GetModuleHandleA("tiffbridge.dll");
    FARPROC address = filter != nullptr ? GetProcAddress(filter, name) : nullptr;
    return reinterpret_cast<AnyCall>(reinterpret_cast<void*>(address));
}
#endif

} // namespace

int32_t WriteBitmapWithOptions(ImageDescriptor* descriptor, HostFileBlock block,
                               ProgressRecord* progress, const WriteOptions* options,
                               bool* offered) {
#if defined(_WIN32)
    const auto call =
        reinterpret_cast<WriteWithOptionsCall>(FilterExport("TbWriteBitmapWithOptions"));
    *offered = call != nullptr;
    return call != nullptr ? call(descriptor, block, progress, options) : int32_t(ERR_UNSUPPORTED);
#else
    *offered = true;
    return TbWriteBitmapWithOptions(descriptor, block, progress, options);
#endif
}

int32_t DescribeFile(HostFileBlock block, FileDescription* description, bool* offered) {
#if defined(_WIN32)
    const auto call = reinterpret_cast<DescribeCall>(FilterExport("TbDescribeFile"));
    *offered = call != nullptr;
    return call != nullptr ? call(block, description) : int32_t(ERR_UNSUPPORTED);
#else
    *offered = true;
    return TbDescribeFile(block, description);
#endif
}

bool SetReadBackground(uint8_t red, uint8_t green, uint8_t blue) {
#if defined(_WIN32)
    const auto call = reinterpret_cast<SetBackgroundCall>(FilterExport("TbSetReadBackground"));
    if (call == nullptr) return false;
    call(red, green, blue);
    return true;
#else
    TbSetReadBackground(red, green, blue);
    return true;
#endif
}

} // namespace tbhost
