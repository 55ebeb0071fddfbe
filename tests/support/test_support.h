// Test fixtures shared by the unit and oracle tests: temporary files, host file blocks and
// bottom-up bitmaps with their descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interface/host_records.h"

namespace tbtest {

// A fresh directory (on a RAM-backed file system when there is one), removed with its files.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The public sample files, copied once per test process into a private folder that goes
// with the process: the filter opens every file exclusively, as Windows does, so tests
// running in parallel processes must never open the same file.
const char* SampleDir();
#define TB_TESTDATA_DIR (::tbtest::SampleDir())

// The build goes on without the sample images; a test that reads them starts with
// TB_NEEDS_SAMPLES(), which skips it then and says how to point the build at them.
bool HaveSamples();
const char* NoSamplesNote();
#define TB_NEEDS_SAMPLES()                                                                         \
    if (::tbtest::HaveSamples()) {                                                                 \
    } else                                                                                         \
        GTEST_SKIP() << ::tbtest::NoSamplesNote()

// The pieces appended one after another. Where GCC 12 inlines `"text" + std::string`, it may
// warn of an overlapping copy that cannot happen (a false -Wrestrict); appending never does.
template <typename... Pieces> std::string Concat(const Pieces&... pieces) {
    std::string out;
    (out.append(std::string_view(pieces)), ...);
    return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// A host file block for a path, freed on destruction.
class FileBlock {
  public:
    explicit FileBlock(const std::string& path);
    ~FileBlock();
    FileBlock(const FileBlock&) = delete;
    FileBlock& operator=(const FileBlock&) = delete;
    HostFileBlock handle() const { return block_; }
    operator HostFileBlock() const { return block_; }
    int32_t FileHandle() const;
    int16_t LastError() const;
    void SetFileHandle(int32_t handle);

  private:
    HostFileBlock block_;
};

// A bottom-up DIB with a descriptor whose area is the whole bitmap. Picture rows are counted
// from the top: Row(0) is the top row, which lies last in memory.
class TestBitmap {
  public:
    TestBitmap(int32_t width, int32_t height, uint16_t bits, uint8_t fill = 0,
               uint32_t clrUsed = 0);
    uint8_t* Row(uint32_t topRow);
    const uint8_t* Row(uint32_t topRow) const;
    uint8_t* Pixel(uint32_t x, uint32_t topRow); // 8 and 24 bits: first byte of pixel x
    bool Bit(uint32_t x, uint32_t topRow) const; // 1 bit: the pixel's bit
    void SetArea(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);

    BitmapInfoHeader header{};
    std::vector<uint8_t> pixels;
    std::vector<RgbQuad> palette; // 256 entries, all zero at first
    ImageDescriptor desc{};
    uint32_t rowBytes = 0; // 4-byte aligned

  private:
    void Bind();
};

} // namespace tbtest
