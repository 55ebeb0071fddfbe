/*
 * Supplies temporary directories, whole-file reads and writes, and wrappers for a host file block
 * and a bottom-up bitmap. TempDir and FileBlock acquire their resource in the constructor, throw
 * if that fails, and release it in the destructor. Block fields are reached between a lock and its
 * unlock, and the bitmap's descriptor points into the TestBitmap itself.
 */
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace tbtest {

TempDir::TempDir() {
    namespace fs = std::filesystem;
    std::string base =
        fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/tbtest-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const char* SampleDir() {
    // Must be declared before path, whose initializer copies into it. The directory already
    // exists, so the samples land directly inside it.
    static const TempDir copy;
    static const std::string path = [] {
        namespace fs = std::filesystem;
        fs::copy(TB_SAMPLES_ORIGIN, copy.path(), fs::copy_options::recursive);
        return copy.path();
    }();
    return path.c_str();
}

bool HaveSamples() {
    return std::filesystem::is_directory(TB_SAMPLES_ORIGIN);
}

const char* NoSamplesNote() {
    return "no sample images in " TB_SAMPLES_ORIGIN
           ": configure with -DTB_SAMPLES_DIR=FOLDER to run this test";
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

FileBlock::FileBlock(const std::string& path) : block_(TbCreateFileBlock(path.c_str())) {
    if (block_ == nullptr) throw std::runtime_error("cannot allocate a file block");
}

FileBlock::~FileBlock() {
    // Read before the block is freed; -1 means there is no file to close.
    int32_t handle = FileHandle();
    if (handle != -1) ::close(handle);
    TbFreeFileBlock(block_);
}

int32_t FileBlock::FileHandle() const {
    HostFileBlockPayload* p = TbLockFileBlock(block_);
    // Copied out while the block is locked, because p is not to be used after the unlock.
    int32_t handle = p->FileHandle;
    TbUnlockFileBlock(block_);
    return handle;
}

int16_t FileBlock::LastError() const {
    HostFileBlockPayload* p = TbLockFileBlock(block_);
    int16_t error = p->LastError;
    TbUnlockFileBlock(block_);
    return error;
}

void FileBlock::SetFileHandle(int32_t handle) {
    HostFileBlockPayload* p = TbLockFileBlock(block_);
    p->FileHandle = handle;
    TbUnlockFileBlock(block_);
}

TestBitmap::TestBitmap(int32_t width, int32_t height, uint16_t bits, uint8_t fill,
                       uint32_t clrUsed) {
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biClrUsed = clrUsed;
    // Rounds each row up to a multiple of 4 bytes: 10 pixels of 24 bits are 240 bits, which become
    // 8 words or 32 bytes.
    rowBytes = ((uint32_t(width) * bits + 31) / 32) * 4;
    pixels.assign(size_t(rowBytes) * uint32_t(height), fill);
    palette.assign(256, RgbQuad{0, 0, 0, 0});
    Bind();
    // The end corner is inclusive, hence the - 1; width and height must be at least 1.
    SetArea(0, 0, uint16_t(width - 1), uint16_t(height - 1));
}

// Stores bare pointers, so they go stale if pixels or palette is reallocated later.
void TestBitmap::Bind() {
    desc.Buffer = pixels.data();
    desc.RowBytes = static_cast<uint16_t>(rowBytes);
    desc.Palette = palette.data();
    desc.Colors = 0;
    desc.TypeFlags = 0;
    desc.Header = &header;
}

void TestBitmap::SetArea(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    desc.StartX = x0;
    desc.StartY = y0;
    desc.EndX = x1;
    desc.EndY = y1;
}

uint8_t* TestBitmap::Row(uint32_t topRow) {
    // With a height of 5, topRow 0 is the fifth row in memory. topRow must be below the height, or
    // the unsigned subtraction wraps.
    return pixels.data() + size_t(rowBytes) * (uint32_t(header.biHeight) - 1 - topRow);
}

const uint8_t* TestBitmap::Row(uint32_t topRow) const {
    return pixels.data() + size_t(rowBytes) * (uint32_t(header.biHeight) - 1 - topRow);
}

uint8_t* TestBitmap::Pixel(uint32_t x, uint32_t topRow) {
    // Below 8 bits per pixel the factor is 0 and every x yields the start of the row.
    return Row(topRow) + size_t(x) * (header.biBitCount / 8);
}

bool TestBitmap::Bit(uint32_t x, uint32_t topRow) const {
    // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
    return (Row(topRow)[x / 8] >> (7 - x % 8)) & 1;
}

} // namespace tbtest
