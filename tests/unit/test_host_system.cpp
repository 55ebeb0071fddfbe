// The command-line host's mapped output files: a mapping refuses sizes a file size limit
// cannot take, with the system's reason, before anything is written; mapped bytes start zero,
// reach the file and are cut to the length asked.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "host/os/system.h"
#include "tests/support/test_support.h"

namespace {

// A file size limit below the file's size: the mapping fails at once with the system's reason
// (not a signal, not a fault on a later access) and the file keeps no bytes.
TEST(MappedFile, ASizeBeyondTheFileSizeLimitFailsWithTheSystemsReason) {
    tbtest::TempDir dir;
    const std::string path = dir.File("limited.bmp");
    tbtest::WriteFile(path, {});
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limit = before;
    limit.rlim_cur = 1 << 16;
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    tbhost::MappedFile file;
    std::string reason;
    const tbhost::MappedFile::Outcome outcome = file.Map(path, uint64_t(1) << 20, &reason);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(outcome, tbhost::MappedFile::Outcome::Failed);
    EXPECT_EQ(reason, tbhost::SystemMessage(EFBIG));
    EXPECT_EQ(file.Data(), nullptr);
    EXPECT_EQ(tbtest::ReadFile(path).size(), 0u);
}

// Mapped bytes start zero and reach the file; Close cuts it to the length asked and refuses
// a length past the mapping.
TEST(MappedFile, BytesWrittenReachTheFileCutToItsLength) {
    tbtest::TempDir dir;
    const std::string path = dir.File("out.bin");
    tbtest::WriteFile(path, {});
    tbhost::MappedFile file;
    std::string reason;
    ASSERT_EQ(file.Map(path, 10000, &reason), tbhost::MappedFile::Outcome::Mapped) << reason;
    ASSERT_EQ(file.Size(), 10000u);
    for (size_t i = 0; i < 10000; ++i)
        ASSERT_EQ(file.Data()[i], 0) << i;
    for (size_t i = 0; i < 9000; ++i)
        file.Data()[i] = uint8_t(i * 7);
    EXPECT_FALSE(file.Close(10001, &reason));
    ASSERT_TRUE(file.Close(9000, &reason)) << reason;
    const std::vector<uint8_t> bytes = tbtest::ReadFile(path);
    ASSERT_EQ(bytes.size(), 9000u);
    for (size_t i = 0; i < 9000; ++i)
        ASSERT_EQ(bytes[i], uint8_t(i * 7)) << i;
}

} // namespace
