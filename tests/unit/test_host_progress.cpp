// How the command-line host's progress bar draws: the percentage clamped, the bar and the
// label.
#include <gtest/gtest.h>

#include "host/os/progress.h"

namespace {

TEST(HostProgress, TheBarShowsThePercentageClampedAndTheLabel) {
    struct Case {
        int percent;
        const char* bar;
    } cases[] = {
        {0, "   0% [                              ] scan.tif"},
        {42, "  42% [############                  ] scan.tif"},
        {99, "  99% [############################# ] scan.tif"},
        {100, " 100% [##############################] scan.tif"},
        {-7, "   0% [                              ] scan.tif"},
        {250, " 100% [##############################] scan.tif"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tbhost::FormatBar(c.percent, "scan.tif"), c.bar) << c.percent;
}

} // namespace
