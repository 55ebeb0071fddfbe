// How the command-line host plans a batch's outputs: an input whose output another input
// already takes, or whose output is itself an input, is skipped, naming the other.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/commands/batch.h"

namespace {

TEST(HostBatch, InputsWhoseOutputIsTakenAreSkippedNamingTheOther) {
    std::vector<tbhost::BatchJob> jobs;
    std::vector<std::string> skipped;
    tbhost::PlanOutputs({"a/scan.tif", "b/scan.tif", "c/page.tiff", "b/scan.TIF", "d/scan.x.tif"},
                        "out", ".bmp", &jobs, &skipped);
    const std::pair<std::string, std::string> planned[] = {{"a/scan.tif", "out/scan.bmp"},
                                                           {"c/page.tiff", "out/page.bmp"},
                                                           {"d/scan.x.tif", "out/scan.x.bmp"}};
    ASSERT_EQ(jobs.size(), std::size(planned));
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].input, planned[i].first);
        EXPECT_EQ(jobs[i].output, planned[i].second);
        EXPECT_EQ(jobs[i].inputFile, planned[i].first);
    }
    // The first input keeps its output; each later one is named with it.
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "b/scan.tif: skipped: a/scan.tif is written to out/scan.bmp as well",
                           "b/scan.TIF: skipped: a/scan.tif is written to out/scan.bmp as well"}));
}

TEST(HostBatch, AnInputThatWouldBeReplacedIsSkipped) {
    std::vector<tbhost::BatchJob> jobs;
    std::vector<std::string> skipped;
    // The output of "here/p.bmp" in "here" with ".bmp" is itself, however the folder is named.
    tbhost::PlanOutputs({"here/p.bmp", "q.tif"}, "here/../here", ".bmp", &jobs, &skipped);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].input, "q.tif");
    EXPECT_EQ(jobs[0].output, "here/../here/q.bmp");
    EXPECT_EQ(skipped, (std::vector<std::string>{"here/p.bmp: skipped: its output "
                                                 "here/../here/p.bmp is an input and would be "
                                                 "replaced"}));
}

} // namespace
