// The processor's vector level, asked of the processor once.
#include "tiff/vector_level.h"

namespace tb {
namespace {

VectorLevel DetectLevel() {
#if TB_X86_VECTORS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return VectorLevel::Avx2;
    if (__builtin_cpu_supports("ssse3")) return VectorLevel::Ssse3;
    return VectorLevel::Sse2; // every x86-64 processor has SSE2
#else
    return VectorLevel::Scalar;
#endif
}

} // namespace

VectorLevel MachineVectorLevel() {
    static const VectorLevel level = DetectLevel();
    return level;
}

} // namespace tb
