// The heap a fuzz target's operation takes at its peak, measured through the sanitizer's
// allocator hooks: a target states that no input, however large the sizes it claims, makes
// the code under test take much more memory than the result it builds. Without a sanitizer
// (no hooks to install) nothing is measured and every bound holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
// The sanitizer allocators' own interface, declared weak: absent without a sanitizer.
__attribute__((weak)) int
__sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                          void (*freeHook)(const volatile void*));
__attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();
}

namespace tbfuzz {

// The most heap in use at once since Start, above what was in use at Start.
class HeapPeak {
  public:
    HeapPeak() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_get_current_allocated_bytes != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
        measured_ = installed;
        base_ = measured_ ? __sanitizer_get_current_allocated_bytes() : 0;
        Peak().store(base_);
    }
    bool Measured() const { return measured_; }
    uint64_t Bytes() const { return measured_ ? Peak().load() - base_ : 0; }

  private:
    static std::atomic<size_t>& Peak() {
        static std::atomic<size_t> peak{0};
        return peak;
    }
    static void OnMalloc(const volatile void*, size_t) {
        const size_t now = __sanitizer_get_current_allocated_bytes();
        size_t seen = Peak().load();
        while (now > seen && !Peak().compare_exchange_weak(seen, now)) {
        }
    }
    static void OnFree(const volatile void*) {}
    bool measured_ = false;
    size_t base_ = 0;
};

} // namespace tbfuzz
