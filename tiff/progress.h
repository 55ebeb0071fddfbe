// How the decoders, the row step and the write pipeline report progress: through the progress
// function of the carried state, which the entry points fill at the start of every read and
// write.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "tiff/carried_state.h"

namespace tb {

// Reports percent through the progress function; true when it answered the cancel value.
inline bool ProgressCancelled(ProgressState& state, int32_t percent) {
    return state.progressFunction != nullptr &&
           state.progressFunction(0, static_cast<int16_t>(percent)) == ERR_CANCELLED;
}

// n x 100 / denominator (rounded down) for a row count n that moves by one row between calls,
// kept as a quotient and a remainder so that a step costs an addition instead of a division.
// Any other n is computed afresh and followed from there on.
class HundredthsOfRows {
  public:
    HundredthsOfRows(uint32_t n, uint32_t denominator)
        : denominator_(denominator < 1 ? 1 : denominator), stepQuotient_(100 / denominator_),
          stepRemainder_(100 % denominator_) {
        Restart(n);
    }

    uint32_t At(uint32_t n) {
        if (n == n_ + 1) {
            n_ = n;
            quotient_ += stepQuotient_;
            remainder_ += stepRemainder_;
            if (remainder_ >= denominator_) {
                remainder_ -= denominator_;
                ++quotient_;
            }
        } else if (n + 1 == n_) {
            n_ = n;
            quotient_ -= stepQuotient_;
            if (remainder_ < stepRemainder_) {
                remainder_ += denominator_ - stepRemainder_;
                --quotient_;
            } else {
                remainder_ -= stepRemainder_;
            }
        } else if (n != n_) {
            Restart(n);
        }
        return quotient_;
    }

  private:
    void Restart(uint32_t n) {
        const uint64_t hundredths = uint64_t(n) * 100;
        n_ = n;
        quotient_ = uint32_t(hundredths / denominator_);
        remainder_ = uint32_t(hundredths % denominator_);
    }

    uint32_t denominator_;
    uint32_t stepQuotient_;  // 100 / denominator
    uint32_t stepRemainder_; // 100 % denominator
    uint32_t n_ = 0;
    uint32_t quotient_ = 0;  // n x 100 / denominator
    uint32_t remainder_ = 0; // n x 100 % denominator
};

} // namespace tb
