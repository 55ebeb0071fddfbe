// The exports as a host sees them in libtiffbridge.so (plain C names, each upper-case twin at
// the address of its mixed-case function, nothing internal visible), LibMain,
// GetWriterCapability, and the progress relay between the codecs and the host's function.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tiff/progress.h"
#include "hostio/platform.h"
#include "interface/exports.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"

namespace {

// The shared library, loaded on its own beside the static copy the tests link.
class SharedLibrary : public testing::Test {
  protected:
    static void SetUpTestSuite() { handle = dlopen(TB_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
    static void TearDownTestSuite() {
        if (handle != nullptr) dlclose(handle);
        handle = nullptr;
    }
    void SetUp() override { ASSERT_NE(handle, nullptr) << dlerror(); }
    static void* Symbol(const char* name) { return dlsym(handle, name); }
    static inline void* handle = nullptr;
};

TEST_F(SharedLibrary, EachTwinIsTheSameFunctionAsItsMixedCaseName) {
    const std::pair<const char*, const char*> twins[] = {
        {"GetBitmapInfo", "GETBITMAPINFO"},
        {"GetWriterCapability", "GETWRITERCAPABILITY"},
        {"WriteBitmap", "WRITEBITMAP"},
    };
    for (const auto& [name, twin] : twins) {
        void* function = Symbol(name);
        ASSERT_NE(function, nullptr) << name;
        EXPECT_EQ(Symbol(twin), function) << twin;
    }
    // The read export arrives with its driver; once there, it has its twin too.
    EXPECT_EQ(Symbol("READBITMAP"), Symbol("ReadBitmap"));
    for (const char* single : {"LibMain", "zeroimage", "TbCreateFileBlock", "TbFreeFileBlock",
                               "TbLockFileBlock", "TbUnlockFileBlock"})
        EXPECT_NE(Symbol(single), nullptr) << single;
    // The linked copy agrees: one function under two names.
    EXPECT_EQ(reinterpret_cast<void*>(&GETWRITERCAPABILITY),
              reinterpret_cast<void*>(&GetWriterCapability));
    EXPECT_EQ(reinterpret_cast<void*>(&GETBITMAPINFO), reinterpret_cast<void*>(&GetBitmapInfo));
    EXPECT_EQ(reinterpret_cast<void*>(&WRITEBITMAP), reinterpret_cast<void*>(&WriteBitmap));
}

TEST_F(SharedLibrary, InternalRoutinesAreNotExported) {
    for (const char* internal :
         {"_ZN2tb18ValidateDescriptorER15ImageDescriptor", "_ZN2tb13ProgressRelayEii",
          "_ZN2tb8ProgressEv", "ValidateDescriptor", "ProgressRelay", "zeroImage"})
        EXPECT_EQ(Symbol(internal), nullptr) << internal;
}

TEST_F(SharedLibrary, CallsThroughTheLoadedNamesAnswer) {
    using Capability = int32_t (*)(int32_t, int32_t);
    using Main = int32_t (*)(void*);
    auto lower = reinterpret_cast<Capability>(Symbol("GetWriterCapability"));
    auto upper = reinterpret_cast<Capability>(Symbol("GETWRITERCAPABILITY"));
    auto libMain = reinterpret_cast<Main>(Symbol("LibMain"));
    ASSERT_TRUE(lower && upper && libMain);
    EXPECT_EQ(lower(2, 0), 1);
    EXPECT_EQ(upper(4, 0), 0);
    EXPECT_EQ(libMain(handle), 1);
}

TEST(Exports, LibMainAnswersOne) {
    int instance = 0;
    EXPECT_EQ(LibMain(nullptr), 1);
    EXPECT_EQ(LibMain(&instance), 1);
}

TEST(Exports, WriterCapabilityAnswersKindsOneToThreeWhateverTheSecondArgument) {
    for (int32_t kind : {INT32_MIN, -1, 0, 1, 2, 3, 4, 0x10001, INT32_MAX}) {
        const int32_t expected = kind >= 1 && kind <= 3 ? 1 : 0;
        for (int32_t second : {0, 1, -7, INT32_MAX}) {
            EXPECT_EQ(GetWriterCapability(kind, second), expected) << kind << "/" << second;
            EXPECT_EQ(GETWRITERCAPABILITY(kind, second), expected) << kind << "/" << second;
        }
    }
}

// The boundary guard hands a body's answer through and turns whatever the body throws into
// the out-of-memory code, never letting it reach the caller.
TEST(Exports, TheBoundaryGuardPassesResultsAndStopsEveryException) {
    for (int32_t answer : {0, 1, int32_t(ERR_CANCELLED), int32_t(ERR_BAD_FILE)})
        EXPECT_EQ(tb::GuardExport([&] { return answer; }), answer);
    static_assert(noexcept(tb::GuardExport([]() -> int32_t { throw 1; })));
    EXPECT_EQ(tb::GuardExport([]() -> int32_t { throw std::bad_alloc(); }), ERR_NO_MEMORY);
    EXPECT_EQ(tb::GuardExport([]() -> int32_t { throw std::runtime_error("x"); }), ERR_NO_MEMORY);
    EXPECT_EQ(tb::GuardExport([]() -> int32_t { throw 7; }), ERR_NO_MEMORY);
}

TEST(Exports, FileBlockConveniencesBuildAClosedBlockInTheSizedLayout) {
    for (const std::string& path :
         {std::string("a"), std::string("/tmp/some folder/x.tif"), std::string(600, 'p')}) {
        HostFileBlock block = TbCreateFileBlock(path.c_str());
        ASSERT_NE(block, nullptr);
        HostFileBlockPayload* payload = TbLockFileBlock(block);
        ASSERT_NE(payload, nullptr);
        int32_t prefix = 0;
        std::memcpy(&prefix, reinterpret_cast<uint8_t*>(payload) - 4, 4);
        EXPECT_EQ(prefix, int32_t(26 + path.size() + 1));
        EXPECT_EQ(payload->FileHandle, -1);
        EXPECT_EQ(payload->LastError, 0);
        EXPECT_EQ(std::string(payload->PathName), path);
        TbUnlockFileBlock(block);
        TbFreeFileBlock(block);
    }
    EXPECT_EQ(TbCreateFileBlock(nullptr), nullptr);
    TbFreeFileBlock(nullptr);
    const uint64_t live = tb::platform::GetMemoryCounters().liveBlocks;
    for (const tb::platform::FaultPlan& plan :
         {tb::platform::FaultPlan{.failAllocation = 1}, tb::platform::FaultPlan{.failLock = 2}}) {
        tb::platform::SetFaultPlan(plan);
        EXPECT_EQ(TbCreateFileBlock("x"), nullptr);
        tb::platform::ClearFaultPlan();
    }
    EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, live);
}

// A host progress function that records what reaches it and answers a planned value.
struct HostLog {
    std::vector<std::pair<int32_t, int32_t>> calls;
    int16_t answer = 0;
    int cancelAtCall = 0; // answer -128 at this call (1-based), 0 for never
};
HostLog hostLog;

int16_t TB_CALL RecordingHost(int32_t first, int32_t percent) {
    hostLog.calls.emplace_back(first, percent);
    if (hostLog.cancelAtCall != 0 && int(hostLog.calls.size()) == hostLog.cancelAtCall)
        return ERR_CANCELLED;
    return hostLog.answer;
}

class Relay : public testing::Test {
  protected:
    void SetUp() override { hostLog = HostLog{}; }
    void TearDown() override { tb::InstallProgressRelay(nullptr); }
};

TEST_F(Relay, InstallPutsTheRelayInTheRecordAndForwardsToTheHost) {
    ProgressRecord record{&RecordingHost, 0};
    tb::InstallProgressRelay(&record);
    EXPECT_EQ(record.Callback, &tb::ProgressRelay);
    EXPECT_EQ(tb::Progress().progressFunction, &tb::ProgressRelay);
    EXPECT_EQ(tb::Progress().savedHostCallback, &RecordingHost);

    struct Case {
        int32_t ignored, value;
        int16_t answer;
        int32_t seen;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {55, 42, 7, 42},
        {-1, 100, -1, 100},
        {0, 0x10005, 3, 5}, // only the low 16 bits of the value, widened with their sign
        {0, 0xFFFF, 0, -1},
        {0, 40000, 0, 40000 - 65536},
        {0, 50, ERR_CANCELLED, 50},
    };
    for (const Case& c : cases) {
        hostLog.calls.clear();
        hostLog.answer = c.answer;
        EXPECT_EQ(tb::ProgressRelay(c.ignored, c.value), c.answer) << c.value;
        ASSERT_EQ(hostLog.calls.size(), 1u);
        EXPECT_EQ(hostLog.calls[0], std::make_pair(0, c.seen)) << c.value;
    }
}

TEST_F(Relay, OnlyTheCancelValueStopsTheWork) {
    ProgressRecord record{&RecordingHost, 0};
    tb::InstallProgressRelay(&record);
    for (int16_t answer : {int16_t(0), int16_t(1), int16_t(-1), int16_t(-127), int16_t(-129),
                           int16_t(128), int16_t(-32768)}) {
        hostLog.answer = answer;
        EXPECT_FALSE(tb::ProgressCancelled(tb::Progress(), 10)) << answer;
    }
    hostLog.answer = ERR_CANCELLED;
    EXPECT_TRUE(tb::ProgressCancelled(tb::Progress(), 10));
}

TEST_F(Relay, WithoutAHostFunctionItAnswersZeroAndCallsNothing) {
    ProgressRecord record{&RecordingHost, 0};
    tb::InstallProgressRelay(&record);
    // A later record without a function replaces the earlier host's.
    ProgressRecord empty{nullptr, 0};
    tb::InstallProgressRelay(&empty);
    EXPECT_EQ(empty.Callback, &tb::ProgressRelay);
    EXPECT_EQ(tb::ProgressRelay(0, 50), 0);
    EXPECT_FALSE(tb::ProgressCancelled(tb::Progress(), 50));
    tb::InstallProgressRelay(nullptr);
    EXPECT_EQ(tb::ProgressRelay(0, 50), 0);
    EXPECT_TRUE(hostLog.calls.empty());
}

TEST_F(Relay, ARecordHandedBackWithTheRelayKeepsTheSavedHostFunction) {
    ProgressRecord record{&RecordingHost, 0};
    tb::InstallProgressRelay(&record);
    ASSERT_EQ(record.Callback, &tb::ProgressRelay);
    tb::InstallProgressRelay(&record); // the same record again, unchanged
    EXPECT_EQ(record.Callback, &tb::ProgressRelay);
    EXPECT_EQ(tb::Progress().savedHostCallback, &RecordingHost);
    hostLog.answer = 9;
    EXPECT_EQ(tb::ProgressRelay(0, 30), 9); // reaches the host once, never itself
    EXPECT_EQ(hostLog.calls.size(), 1u);
}

// The relay seen through a real write: progress from 0 upwards, the record holding the relay
// afterwards, the same record working again, and a cancel ending the write.
TEST_F(Relay, AWriteReportsThroughItAndStopsOnTheCancelValue) {
    tbtest::TempDir dir;
    const std::string path = dir.File("out.tif");
    tbtest::FileBlock block(path);
    tbtest::TestBitmap bitmap(16, 40, 8, 0x21);
    ProgressRecord record{&RecordingHost, 0};

    ASSERT_EQ(WriteBitmap(&bitmap.desc, block, &record), 0);
    EXPECT_EQ(record.Callback, &tb::ProgressRelay);
    ASSERT_FALSE(hostLog.calls.empty());
    int32_t previous = -1;
    for (const auto& [first, percent] : hostLog.calls) {
        EXPECT_EQ(first, 0);
        EXPECT_GE(percent, previous);
        EXPECT_LE(percent, 100);
        previous = percent;
    }
    EXPECT_EQ(hostLog.calls.front().second, 0);

    const size_t firstWriteCalls = hostLog.calls.size();
    hostLog.calls.clear();
    ASSERT_EQ(WRITEBITMAP(&bitmap.desc, block, &record), 0); // the record as it came back
    EXPECT_EQ(hostLog.calls.size(), firstWriteCalls);

    for (int cancelAt : {1, 3}) {
        hostLog = HostLog{};
        hostLog.cancelAtCall = cancelAt;
        EXPECT_EQ(WriteBitmap(&bitmap.desc, block, &record), ERR_CANCELLED) << cancelAt;
        EXPECT_EQ(hostLog.calls.size(), size_t(cancelAt));
        EXPECT_FALSE(tbtest::FileExists(path));
    }
}

} // namespace
