// The fault plan (per thread) and the memory counters (per process) behind every platform.
#include "hostio/platform_accounting.h"

#include <atomic>

#include "hostio/platform.h"

namespace tb::platform {
namespace {

thread_local FaultPlan faults;
thread_local FaultCalls calls;
// Handles kept open by planned close failures since the plan was set (a few at most).
constexpr size_t KEPT_HANDLES = 16;
thread_local int32_t keptHandles[KEPT_HANDLES];
thread_local size_t keptCount = 0;

std::atomic<size_t> liveBytes{0}, peakBytes{0};
std::atomic<uint64_t> allocationCount{0}, liveBlocks{0};

// Counts every call of one kind and says whether this one is the planned failure.
bool Fails(uint32_t planned, uint64_t& counter) {
    ++counter;
    // With planned 3, calls 1 and 2 pass, call 3 fails and call 4 passes again.
    return planned != 0 && counter == planned;
}

} // namespace

namespace accounting {

bool AllocationFails() {
    return Fails(faults.failAllocation, calls.allocations);
}
bool ReadFails() {
    return Fails(faults.failRead, calls.reads);
}
bool LockFails() {
    return Fails(faults.failLock, calls.locks);
}
bool OpenFails() {
    const bool fails = Fails(faults.failOpen, calls.opens);
    if (faults.beforeOpen != nullptr) faults.beforeOpen(faults.beforeOpenContext, calls.opens);
    return fails;
}
bool SeekFails() {
    return Fails(faults.failSeek, calls.seeks);
}
bool CloseFails() {
    return Fails(faults.failClose, calls.closes);
}
void NoteKeptHandle(int32_t handle) {
    if (keptCount < KEPT_HANDLES) keptHandles[keptCount++] = handle;
}
bool TakeKeptHandle(int32_t handle) {
    for (size_t i = 0; i < keptCount; ++i) {
        if (keptHandles[i] != handle) continue;
        keptHandles[i] = keptHandles[--keptCount];
        return true;
    }
    return false;
}
bool DeleteFails() {
    return Fails(faults.failDelete, calls.deletes);
}

WriteFate PlanWrite(uint32_t& count) {
    const uint64_t call = ++calls.writes;
    if (faults.failWrite != 0 && call == faults.failWrite) return WriteFate::Fail;
    // Changes the caller's own count, rounding down: 5 becomes 2, 1 becomes 0.
    if (faults.shortWrite != 0 && call == faults.shortWrite) count /= 2;
    return WriteFate::Proceed;
}

void CountAllocation(size_t bytes) {
    const size_t now = liveBytes.fetch_add(bytes) + bytes;
    size_t peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a peak no
    // lower than now.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    allocationCount.fetch_add(1);
    liveBlocks.fetch_add(1);
}

void CountFree(size_t bytes) {
    // Must be the size given to CountAllocation, or the unsigned total drifts or wraps.
    liveBytes.fetch_sub(bytes);
    liveBlocks.fetch_sub(1);
}

} // namespace accounting

void SetFaultPlan(const FaultPlan& plan) {
    faults = plan;
    calls = FaultCalls{};
    keptCount = 0;
}

void ClearFaultPlan() {
    SetFaultPlan(FaultPlan{});
}

FaultCalls GetFaultCalls() {
    return calls;
}

MemoryCounters GetMemoryCounters() {
    return MemoryCounters{liveBytes.load(), peakBytes.load(), allocationCount.load(),
                          liveBlocks.load()};
}

void ResetPeakMemory() {
    peakBytes.store(liveBytes.load());
}

} // namespace tb::platform
