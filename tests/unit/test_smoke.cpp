/*
 * Checks the exported functions by direct calls with fixed arguments, the capability query under
 * both spellings, with no shared state.
 */
#include <gtest/gtest.h>

#include "interface/host_records.h"

TEST(Exports, WriterCapabilityAnswersKindsOneToThree) {
    for (int32_t kind : {-1, 0, 4, 100})
        EXPECT_EQ(GetWriterCapability(kind, 7), 0) << kind;
    for (int32_t kind : {1, 2, 3}) {
        EXPECT_EQ(GetWriterCapability(kind, 0), 1);
        EXPECT_EQ(GETWRITERCAPABILITY(kind, -5), 1);
    }
    EXPECT_EQ(LibMain(nullptr), 1);
}
