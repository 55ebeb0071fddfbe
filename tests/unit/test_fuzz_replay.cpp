// Replays every fuzz target's seed corpus and regression inputs, so a crash once found by the
// fuzzers stays fixed in the normal test suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_target.h"

namespace {

std::vector<uint8_t> Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

TEST(FuzzReplay, EveryTargetSurvivesItsCorpusAndRegressions) {
    namespace fs = std::filesystem;
    ASSERT_FALSE(tbfuzz::Targets().empty());
    for (const tbfuzz::Target& target : tbfuzz::Targets()) {
        size_t inputs = 0;
        const fs::path fuzz = fs::path(TB_SOURCE_DIR) / "fuzz";
        std::vector<fs::path> folders{fuzz / "corpus" / target.name,
                                      fuzz / "regressions" / target.name};
        // The targets that take a whole TIFF file share the seed files of every variant.
        const std::string name = target.name;
        if (name == "probe" || name == "read") folders.push_back(fuzz / "corpus" / "files");
        for (const fs::path& folder : folders) {
            if (!fs::is_directory(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (!entry.is_regular_file()) continue;
                std::vector<uint8_t> bytes = Slurp(entry.path());
                SCOPED_TRACE(entry.path().string());
                EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
                ++inputs;
            }
        }
        // An empty input and a short one reach every early exit of the target.
        const uint8_t tiny[3] = {0x49, 0x49, 0x2A};
        EXPECT_EQ(target.run(tiny, 0), 0) << target.name;
        EXPECT_EQ(target.run(tiny, sizeof tiny), 0) << target.name;
        RecordProperty(target.name, static_cast<int>(inputs));
    }
}

} // namespace
