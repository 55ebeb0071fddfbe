// One fuzz target per file. In a fuzz build (TB_FUZZ_BUILD) TB_FUZZ_TARGET defines libFuzzer's
// entry; in the test build it registers the body so the normal test suite replays the seed
// corpus and every regression input through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interface/host_records.h"

namespace tbfuzz {

using TargetFunction = int (*)(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    TargetFunction run;
};

std::vector<Target>& Targets();

struct Registration {
    Registration(const char* name, TargetFunction run) { Targets().push_back({name, run}); }
};

// A scratch file on a RAM-backed file system, unique to this process and thread.
std::string ScratchPath(const char* tag);

// Reads little-endian values from the front of a fuzz input, then hands out the rest.
class InputReader {
  public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return size_ ? (--size_, *data_++) : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    const uint8_t* rest() const { return data_; }
    size_t restSize() const { return size_; }

  private:
    const uint8_t* data_;
    size_t size_;
};

// A progress function that answers the cancel value at call number cancelAtCall (0: never);
// a target sets both counters before each call of the filter.
inline uint32_t cancelAtCall = 0;
inline uint32_t progressCalls = 0;
inline int16_t TB_CALL CancelAt(int32_t, int32_t) {
    return ++progressCalls == cancelAtCall ? int16_t(-128) : int16_t(0);
}

} // namespace tbfuzz

// A broken promise stops the fuzzer with the file and line that state it.
#define Require(condition)                                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#if defined(TB_FUZZ_BUILD)
#define TB_FUZZ_TARGET(name)                                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define TB_FUZZ_TARGET(name)                                                                       \
    static int FuzzBody_##name(const uint8_t* data, size_t size);                                  \
    static const tbfuzz::Registration fuzzRegistration_##name(#name, FuzzBody_##name);             \
    static int FuzzBody_##name(const uint8_t* data, size_t size)
#endif
