// Many writes, probes and reads at once on several threads: the filter keeps its working state per
// thread, so each call must give exactly what the same call gives alone, its progress reports
// must reach its own thread's callback, and a cancel on one thread must stop only that write.
// Also built alone under ThreadSanitizer (scripts/tsan-test).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hostio/file_blocks.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"

namespace {

// Odd-numbered threads cancel some of their calls and even-numbered ones never do, so with 8
// threads four of each kind run side by side.
constexpr int THREADS = 8;
// The round number enters the choice of calls to cancel, so an odd thread that cancels a case in
// round 0 lets the same case run to its end in round 1.
constexpr int ROUNDS = 3;

// The corners x0, y0, x1, y1 are inclusive: a whole bitmap 75 wide and 19 high ends at 74, 18.
struct Case {
    int32_t width, height;
    uint16_t bits;
    bool greyRamp; // 8 bits: TypeFlags bit 0, no colour map
    bool lzw;
    uint16_t x0, y0, x1, y1;
};

// Sizes from one strip to several, areas at odd offsets, every depth.
const Case CASES[] = {
    {75, 19, 1, false, false, 0, 0, 74, 18},    {333, 120, 1, false, true, 5, 3, 320, 117},
    {41, 29, 8, true, false, 0, 0, 40, 28},     {301, 97, 8, true, true, 2, 1, 299, 96},
    {203, 67, 8, false, false, 0, 0, 202, 66},  {257, 130, 8, false, true, 9, 4, 250, 129},
    {133, 41, 24, false, false, 0, 0, 132, 40}, {160, 90, 24, false, true, 1, 2, 158, 88},
};
constexpr int CASE_COUNT = int(sizeof CASES / sizeof CASES[0]);

tbtest::TestBitmap MakeBitmap(const Case& c) {
    tbtest::TestBitmap b(c.width, c.height, c.bits);
    // The bytes depend only on position and width, so a case gives the same input on whichever
    // thread builds it. With width 75, byte 40 is (280 + 3 + 75) % 251 = 107.
    for (size_t i = 0; i < b.pixels.size(); ++i)
        b.pixels[i] = uint8_t((i * 7 + i / 13 + c.width) % 251);
    // A grey ramp needs three equal values in each entry. Otherwise they differ: entry 100 gets 44
    // (300 cut to eight bits), 155 and 50.
    for (int i = 0; i < 256; ++i)
        b.palette[size_t(i)] = c.greyRamp
                                   ? RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0}
                                   : RgbQuad{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i / 2), 0};
    if (c.bits == 1) b.palette[1] = RgbQuad{255, 255, 255, 0};
    // The colour count follows the depth: 0 for 24 bits, 2 for 1 bit and 256 for 8 bits.
    b.desc.Colors = int16_t(c.bits == 24 ? 0 : c.bits == 1 ? 2 : 256);
    b.desc.TypeFlags = c.greyRamp ? 1 : 0;
    if (c.bits == 24) b.desc.Palette = nullptr;
    b.SetArea(c.x0, c.y0, c.x1, c.y1);
    return b;
}

// Each thread's progress reports and the percentage at which its callback cancels.
thread_local std::vector<int32_t>* reports = nullptr;
// 1000 lies above any percentage, so a thread that never sets this never cancels. Being
// thread_local, a value set by one thread cannot be seen by a callback running on another.
thread_local int32_t cancelAt = 1000;

// The report is stored before the cancel is decided, so the percentage that triggers a cancel is
// itself the last one in the list. The cancel check in the write test counts on this.
int16_t TB_CALL Record(int32_t, int32_t percent) {
    if (reports != nullptr) reports->push_back(percent);
    return percent >= cancelAt ? int16_t(ERR_CANCELLED) : int16_t(0);
}

// The result starts at 1 and is overwritten by the call's answer. The defaulted comparison takes
// in the code, the file's bytes and the full list of reports, so two outcomes match only if all
// three do.
struct Outcome {
    int32_t result = 1;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> progress;
    bool operator==(const Outcome&) const = default;
};

Outcome Write(const Case& c, const std::string& path) {
    tbtest::TestBitmap bitmap = MakeBitmap(c);
    Outcome out;
    // This points into the local outcome, so it has to be cleared again before the return. A later
    // callback on this thread would otherwise append to a vector that may be gone.
    reports = &out.progress;
    tbtest::FileBlock block(path);
    // The record belongs to this one call, so no two threads share one.
    ProgressRecord record{&Record, c.lzw ? 1 : 0};
    out.result = WriteBitmap(&bitmap.desc, block, &record);
    reports = nullptr;
    // When no file is left, bytes stays empty, which is what the test expects after a cancelled
    // write.
    if (tbtest::FileExists(path)) out.bytes = tbtest::ReadFile(path);
    return out;
}

struct Probe {
    int32_t result;
    uint16_t width, height, depth;
    bool operator==(const Probe&) const = default;
};

Probe Info(const std::string& path) {
    // Zeroed first, so that fields a refused probe does not set still compare equal between two
    // probes.
    InfoRecord info{};
    tbtest::FileBlock block(path);
    const int32_t result = GetBitmapInfo(block, &info);
    return Probe{result, info.Width, info.Height, info.Depth};
}

// Runs body(thread) on THREADS threads at once and answers every failure they reported.
template <typename Body> std::vector<std::string> OnThreads(Body body) {
    // Sized before any thread starts and never resized while they run. Each thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::vector<std::string>> failures(THREADS);
    // This must equal the number of threads started: the gate opens when the last one brings it to
    // 0, and with a larger value the threads would wait for ever.
    std::atomic<int> waiting{THREADS};
    std::vector<std::thread> pool;
    // The index is captured by value because the loop changes it while earlier threads are already
    // running. The other captures are references, which stay valid since the threads are joined
    // before this function returns. All threads share one body, so whatever it captures must bear
    // simultaneous use.
    for (int t = 0; t < THREADS; ++t)
        pool.emplace_back([&, t] {
            // Start together, so the calls overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            body(t, failures[size_t(t)]);
        });
    // The lists may be read only after every join, which also makes each thread's writes to them
    // visible here.
    for (auto& t : pool)
        t.join();
    std::vector<std::string> all;
    for (auto& f : failures)
        all.insert(all.end(), f.begin(), f.end());
    return all;
}

// Each case is first written alone to get its reference outcome, and then the threads write the
// same cases together and compare. The reference list is complete before they start and is only
// read afterwards.
TEST(Threads, ParallelWritesGiveTheSequentialFilesAndProgressAndCancelStayOnTheirThread) {
    tbtest::TempDir dir;
    std::vector<Outcome> reference;
    for (int k = 0; k < CASE_COUNT; ++k) {
        reference.push_back(Write(CASES[k], dir.File("alone" + std::to_string(k) + ".tif")));
        ASSERT_EQ(reference.back().result, 0) << "case " << k;
        // The cancel point is taken from the middle of this list, so it needs at least one entry.
        ASSERT_FALSE(reference.back().progress.empty()) << "case " << k;
    }

    const std::vector<std::string> failures = OnThreads([&](int t, std::vector<std::string>& f) {
        for (int round = 0; round < ROUNDS; ++round)
            for (int i = 0; i < CASE_COUNT; ++i) {
                // Each thread starts at another case and wraps round: thread 3 at i = 6 writes
                // case (6 + 3) % 8 = 1.
                const int k = (i + t) % CASE_COUNT;
                // Thread, round and case together make the file name unique, so no two writes meet
                // on one path.
                const std::string name =
                    std::to_string(t) + "-" + std::to_string(round) + "-" + std::to_string(k);
                // Odd threads cancel every other write half-way; the even ones never cancel
                // and must never see a cancel.
                const bool cancel = t % 2 == 1 && (i + round) % 2 == 0;
                const auto& whole = reference[size_t(k)].progress;
                // Half-way is counted in reports, not in percent: of five reports 0, 10, 20, 90,
                // 100 the one at index 2 is taken, so the write is cancelled at 20.
                const int32_t middle = whole[whole.size() / 2];
                cancelAt = cancel ? middle : 1000;
                const Outcome got = Write(CASES[k], dir.File(name + ".tif"));
                cancelAt = 1000;
                if (cancel) {
                    if (got.result != ERR_CANCELLED || !got.bytes.empty())
                        f.push_back(name + ": cancelled write gave " + std::to_string(got.result) +
                                    ", " + std::to_string(got.bytes.size()) + " bytes left");
                    // The callback cancels at the first report that reaches middle, which comes
                    // before the half-way index if values repeat. For 0, 50, 50, 100 middle is 50
                    // at index 2, but only 0, 50 may be reported. The search cannot fail, as
                    // middle comes from the same list, so until + 1 stays in range.
                    const auto until = std::find_if(whole.begin(), whole.end(),
                                                    [&](int32_t p) { return p >= middle; });
                    if (got.progress != std::vector<int32_t>(whole.begin(), until + 1))
                        f.push_back(name + ": cancelled write reported other progress");
                } else if (!(got == reference[size_t(k)])) {
                    f.push_back(name + ": result " + std::to_string(got.result) + ", " +
                                std::to_string(got.bytes.size()) + " bytes, " +
                                std::to_string(got.progress.size()) +
                                " progress reports differ from the write alone");
                }
            }
    });
    // The streamed text is evaluated only when the expectation fails, so failures[0] is not
    // touched while the list is empty.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures[0];
}

// Copies are named by their index in the file list, such as 2/5.tif for thread 2 and file 5, so
// equal file names cannot clash and one index finds the file, its copy and its reference.
std::string CopyOf(const tbtest::TempDir& dir, int thread, size_t file) {
    return dir.File(std::to_string(thread) + "/" + std::to_string(file) + ".tif");
}

// The files written from every case, then libtiff's sample files.
std::vector<std::string> TiffFiles(const tbtest::TempDir& dir) {
    // The directory order is unspecified, but the list is built once per test and used by index
    // from then on.
    std::vector<std::string> files;
    for (int k = 0; k < CASE_COUNT; ++k) {
        files.push_back(dir.File(tbtest::Concat("w", std::to_string(k), ".tif")));
        // Not an ASSERT, because googletest's fatal assertions work only in functions returning
        // void.
        EXPECT_EQ(Write(CASES[k], files.back()).result, 0);
    }
    for (const auto& entry : std::filesystem::directory_iterator(TB_TESTDATA_DIR))
        if (entry.path().extension() == ".tif" || entry.path().extension() == ".tiff")
            files.push_back(entry.path().string());
    return files;
}

// Each thread works on copies of its own, so that the reads never meet a write of another
// thread (a write is refused while a read holds its file).
void CopyForEachThread(const tbtest::TempDir& dir, const std::vector<std::string>& files) {
    for (int t = 0; t < THREADS; ++t) {
        std::filesystem::create_directory(dir.File(std::to_string(t)));
        // A listed file that does not exist gets no copy but keeps its index, so a thread probing
        // that copy also meets a missing file.
        for (size_t i = 0; i < files.size(); ++i)
            if (tbtest::FileExists(files[i]))
                std::filesystem::copy_file(files[i], CopyOf(dir, t, i));
    }
}

TEST(Threads, ParallelProbesAnswerWhatEachProbeAnswersAlone) {
    TB_NEEDS_SAMPLES();
    tbtest::TempDir dir;
    std::vector<std::string> files = TiffFiles(dir);
    tbtest::WriteFile(dir.File("not-a-tiff.tif"), std::vector<uint8_t>(100, 'x'));
    files.push_back(dir.File("not-a-tiff.tif"));
    files.push_back(dir.File("missing.tif"));
    // Eight written files and the two added above make 10, so passing 13 takes at least four
    // samples.
    ASSERT_GT(files.size(), size_t(CASE_COUNT) + 5) << "no sample files in " << TB_TESTDATA_DIR;

    std::vector<Probe> alone;
    for (const std::string& f : files)
        alone.push_back(Info(f));
    // Makes sure that refused files are among those compared, not only accepted ones.
    EXPECT_TRUE(std::any_of(alone.begin(), alone.end(), [](const Probe& p) { return p.result; }));
    CopyForEachThread(dir, files);

    const std::vector<std::string> failures = OnThreads([&](int t, std::vector<std::string>& f) {
        for (int round = 0; round < ROUNDS; ++round)
            for (size_t i = 0; i < files.size(); ++i) {
                const size_t k = (i * 5 + size_t(t)) % files.size();
                const Probe got = Info(CopyOf(dir, t, k));
                if (!(got == alone[k]))
                    f.push_back(files[k] + " answered " + std::to_string(got.result) + ", alone " +
                                std::to_string(alone[k].result));
            }
    });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures[0];
}

struct ReadOutcome {
    int32_t result = 1;
    std::vector<uint8_t> pixels;
    std::vector<RgbQuad> palette;
    int16_t colors = 0, typeFlags = 0;
    std::vector<int32_t> progress;
    // Written out because a defaulted comparison would need an operator== for RgbQuad. The
    // four-iterator std::equal also answers false for palettes of different lengths.
    bool operator==(const ReadOutcome& o) const {
        return result == o.result && pixels == o.pixels && colors == o.colors &&
               typeFlags == o.typeFlags && progress == o.progress &&
               std::equal(palette.begin(), palette.end(), o.palette.begin(), o.palette.end(),
                          [](const RgbQuad& a, const RgbQuad& b) {
                              return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen &&
                                     a.rgbBlue == b.rgbBlue && a.rgbReserved == b.rgbReserved;
                          });
    }
};

// The whole image into a bitmap of the depth GetBitmapInfo names.
ReadOutcome Read(const std::string& path) {
    ReadOutcome out;
    const Probe probe = Info(path);
    // A refused or empty image is never passed to ReadBitmap. The probe's code stands as the
    // result, and the progress list stays empty.
    if (probe.result != 0 || probe.width == 0 || probe.height == 0) {
        out.result = probe.result;
        return out;
    }
    tbtest::TestBitmap bitmap(probe.width, probe.height, probe.depth);
    if (probe.depth == 24) bitmap.desc.Palette = nullptr;
    reports = &out.progress;
    tbtest::FileBlock block(path);
    ProgressRecord record{&Record, 0};
    out.result = ReadBitmap(block, &bitmap.desc, &record);
    reports = nullptr;
    out.pixels = bitmap.pixels;
    out.palette = bitmap.palette;
    out.colors = bitmap.desc.Colors;
    out.typeFlags = bitmap.desc.TypeFlags;
    return out;
}

TEST(Threads, ParallelReadsFillTheBitmapsTheReadsAloneFill) {
    TB_NEEDS_SAMPLES();
    tbtest::TempDir dir;
    std::vector<std::string> files = TiffFiles(dir);
    std::vector<ReadOutcome> alone;
    for (const std::string& f : files)
        alone.push_back(Read(f));
    const auto read = std::count_if(alone.begin(), alone.end(),
                                    [](const ReadOutcome& o) { return o.result == 0; });
    // Only eight of the files were written here, so more than eight successes means that at least
    // one sample was read as well.
    ASSERT_GT(read, CASE_COUNT) << "too few files read at all";
    CopyForEachThread(dir, files);

    const std::vector<std::string> failures = OnThreads([&](int t, std::vector<std::string>& f) {
        for (int round = 0; round < ROUNDS; ++round)
            for (size_t i = 0; i < files.size(); ++i) {
                const size_t k = (i * 3 + size_t(t)) % files.size();
                // Odd threads cancel every other successful read half-way.
                const auto& whole = alone[k].progress;
                // Only a read that succeeded alone and reported progress can be cancelled, which
                // also keeps the half-way index below within the list.
                const bool cancel = t % 2 == 1 && (i + size_t(round)) % 2 == 0 &&
                                    alone[k].result == 0 && !whole.empty();
                cancelAt = cancel ? whole[whole.size() / 2] : 1000;
                const ReadOutcome got = Read(CopyOf(dir, t, k));
                cancelAt = 1000;
                // After a cancel only the code is compared, not the partly filled bitmap. Any
                // other read must match its reference in every field.
                if (cancel ? got.result != ERR_CANCELLED : !(got == alone[k]))
                    f.push_back(files[k] + (cancel ? ": cancelled read answered " : ": answered ") +
                                std::to_string(got.result) + ", alone " +
                                std::to_string(alone[k].result) +
                                (got.result == alone[k].result ? " with other pixels" : ""));
            }
    });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures[0];
}

// Reads admit other readers: every thread reads the same written files at once, not copies,
// and each read gives what it gives alone. A write to a file that a read holds open is refused
// and leaves the file as it was.
TEST(Threads, ReadsOfOneFileAtOnceAllSucceedAndAWriteWaitsForThem) {
    tbtest::TempDir dir;
    std::vector<std::string> files;
    std::vector<ReadOutcome> alone;
    for (int k = 0; k < CASE_COUNT; ++k) {
        files.push_back(dir.File(tbtest::Concat("w", std::to_string(k), ".tif")));
        ASSERT_EQ(Write(CASES[k], files.back()).result, 0);
        alone.push_back(Read(files.back()));
        ASSERT_EQ(alone.back().result, 0);
    }
    const std::vector<std::string> failures = OnThreads([&](int t, std::vector<std::string>& f) {
        for (int round = 0; round < ROUNDS; ++round)
            for (size_t i = 0; i < files.size(); ++i) {
                const size_t k = (i + size_t(t)) % files.size();
                const ReadOutcome got = Read(files[k]);
                if (!(got == alone[k]))
                    f.push_back(files[k] + ": answered " + std::to_string(got.result));
            }
    });
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures[0];

    const std::vector<uint8_t> before = tbtest::ReadFile(files[0]);
    tbtest::FileBlock reader(files[0]);
    ASSERT_EQ(tb::FileBlockOpen(reader, tb::OPEN_READ), 0);
    EXPECT_EQ(Read(files[0]), alone[0]); // a second reader is admitted
    EXPECT_EQ(Write(CASES[1], files[0]).result, ERR_OPEN_WRITE);
    EXPECT_EQ(tbtest::ReadFile(files[0]), before);
    ASSERT_EQ(tb::FileBlockClose(reader), 0);
    EXPECT_EQ(Write(CASES[1], files[0]).result, 0);
}

} // namespace
