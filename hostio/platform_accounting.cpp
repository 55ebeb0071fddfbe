// The fault plan (per thread) and the memory counters (per process) behind every platform.
#include "hostio/platform_accounting.h"

#include <atomic>

#include "hostio/platform.h"

namespace tb::platform {
namespace {

thread_local FaultPlan faults;
thread_local uint64_t allocationCalls, writeCalls, readCalls, lockCalls;

std::atomic<size_t> liveBytes{0}, peakBytes{0};
std::atomic<uint64_t> allocationCount{0}, liveBlocks{0};

// Counts every call of one kind and says whether this one is the planned failure.
bool Fails(uint32_t planned, uint64_t& counter) {
    ++counter;
    return planned != 0 && counter == planned;
}

} // namespace

namespace accounting {

bool AllocationFails() {
    return Fails(faults.failAllocation, allocationCalls);
}
bool ReadFails() {
    return Fails(faults.failRead, readCalls);
}
bool LockFails() {
    return Fails(faults.failLock, lockCalls);
}

WriteFate PlanWrite(uint32_t& count) {
    const uint64_t call = ++writeCalls;
    if (faults.failWrite != 0 && call == faults.failWrite) return WriteFate::Fail;
    if (faults.shortWrite != 0 && call == faults.shortWrite) count /= 2;
    return WriteFate::Proceed;
}

void CountAllocation(size_t bytes) {
    const size_t now = liveBytes.fetch_add(bytes) + bytes;
    size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    allocationCount.fetch_add(1);
    liveBlocks.fetch_add(1);
}

void CountFree(size_t bytes) {
    liveBytes.fetch_sub(bytes);
    liveBlocks.fetch_sub(1);
}

} // namespace accounting

void SetFaultPlan(const FaultPlan& plan) {
    faults = plan;
    allocationCalls = writeCalls = readCalls = lockCalls = 0;
}

void ClearFaultPlan() {
    SetFaultPlan(FaultPlan{});
}

FaultCalls GetFaultCalls() {
    return FaultCalls{allocationCalls, writeCalls, readCalls, lockCalls};
}

MemoryCounters GetMemoryCounters() {
    return MemoryCounters{liveBytes.load(), peakBytes.load(), allocationCount.load(),
                          liveBlocks.load()};
}

void ResetPeakMemory() {
    peakBytes.store(liveBytes.load());
}

} // namespace tb::platform
