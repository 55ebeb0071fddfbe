// The test-only fault plan and the memory counters, kept alike by every implementation of the
// platform layer: each implementation asks here before a call whether the plan fails it, and
// books every block it hands out and takes back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::platform::accounting {

// Whether this call of its kind is the planned failure (every call is counted).
bool AllocationFails();
bool ReadFails();
bool LockFails();
bool OpenFails();
bool SeekFails();
bool CloseFails();
// A handle that a planned close failure kept open, noted so that FileRelease can let go of
// it; TakeKeptHandle answers whether the handle was one (and forgets it). A system that
// refuses a close has already let go of the handle itself.
void NoteKeptHandle(int32_t handle);
bool TakeKeptHandle(int32_t handle);
bool DeleteFails();

// What the plan does to this write: fail it, or store only `count` (halved on a short write).
enum class WriteFate { Proceed, Fail };
WriteFate PlanWrite(uint32_t& count);

void CountAllocation(size_t bytes);
void CountFree(size_t bytes);

} // namespace tb::platform::accounting
