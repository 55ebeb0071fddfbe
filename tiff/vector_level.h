// The vector instructions a row step may use, found once per process: steps that have vector
// forms choose among them at run time, and every form gives exactly the bytes of the scalar
// one, which the tests check by asking for each level in turn.
#pragma once

#include <cstdint>

namespace tb {

// Ordered: each level includes the ones before it.
enum class VectorLevel : uint8_t {
    Scalar,
    Sse2,
    Ssse3,
    Avx2,
};

// The best level this processor and this build run: Scalar where the build has no x86-64
// vector forms (the 32-bit library, other processors).
VectorLevel MachineVectorLevel();

// `wanted`, or the machine's level when that is lower.
inline VectorLevel UsableLevel(VectorLevel wanted) {
    const VectorLevel machine = MachineVectorLevel();
    return wanted < machine ? wanted : machine;
}

} // namespace tb

// The vector forms are compiled where the compiler can target each level per function.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TB_X86_VECTORS 1
#else
#define TB_X86_VECTORS 0
#endif
