// What the Windows test programs share: a tally of named checks that ends in the line
// "N passed, M failed", host-style file blocks made with GlobalAlloc, and bitmaps to write
// with their dumps for `win_oracle writes`. These programs run under Wine, without GoogleTest.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interface/host_records.h"

namespace tbwin {

struct Tally {
    int passed = 0;
    int failed = 0;
};

inline Tally& Results() {
    static Tally tally;
    return tally;
}

// Records one check; a failure is printed with its description.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline bool
Check(bool ok, const char* format, ...) {
    if (ok) {
        ++Results().passed;
        return true;
    }
    ++Results().failed;
    std::va_list args;
    va_start(args, format);
    std::fputs("FAILED: ", stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    va_end(args);
    return false;
}

// Checks that two integers are equal and names both when they are not.
inline bool CheckEq(long long got, long long want, const char* what) {
    return Check(got == want, "%s: got %lld, want %lld", what, got, want);
}

inline int Finish() {
    std::printf("%d passed, %d failed\n", Results().passed, Results().failed);
    std::fflush(stdout);
    return Results().failed == 0 && Results().passed > 0 ? 0 : 1;
}

// A host file block as a Windows host allocates it: a movable global block holding the payload
// length, FileHandle -1, LastError 0, 20 reserved bytes and the path. Freed on destruction.
class HostBlock {
  public:
    explicit HostBlock(const std::string& path) {
        const size_t payload = offsetof(HostFileBlockPayload, PathName) + path.size() + 1;
        handle_ = ::GlobalAlloc(GMEM_MOVEABLE, 4 + payload);
        auto* base = static_cast<uint8_t*>(::GlobalLock(handle_));
        const int32_t length = static_cast<int32_t>(payload);
        std::memcpy(base, &length, 4);
        const int32_t closed = -1;
        std::memcpy(base + 4, &closed, 4);
        std::memset(base + 8, 0, 22); // LastError and the reserved bytes
        std::memcpy(base + 30, path.c_str(), path.size() + 1);
        ::GlobalUnlock(handle_);
    }
    ~HostBlock() { ::GlobalFree(handle_); }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    HostFileBlock handle() const { return handle_; }
    operator HostFileBlock() const { return handle_; }

    int32_t FileHandle() const { return Field<int32_t>(4); }
    int16_t LastError() const { return Field<int16_t>(8); }
    int32_t LengthPrefix() const { return Field<int32_t>(0); }
    void SetFileHandle(int32_t handle) {
        auto* base = static_cast<uint8_t*>(::GlobalLock(handle_));
        std::memcpy(base + 4, &handle, 4);
        ::GlobalUnlock(handle_);
    }
    // Whether the filter left the block locked (it must unlock after every operation).
    bool Unlocked() const { return (::GlobalFlags(handle_) & GMEM_LOCKCOUNT) == 0; }

  private:
    template <typename T> T Field(size_t offset) const {
        T value;
        auto* base = static_cast<const uint8_t*>(::GlobalLock(handle_));
        std::memcpy(&value, base + offset, sizeof value);
        ::GlobalUnlock(handle_);
        return value;
    }
    HGLOBAL handle_;
};

inline std::string Join(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(f);
    }
    return bytes;
}

inline bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline bool FileExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A bottom-up DIB with a descriptor for an area of it. Picture rows are counted from the top.
struct Dib {
    BitmapInfoHeader header{};
    std::vector<uint8_t> pixels;
    RgbQuad palette[256] = {};
    ImageDescriptor d{};
    uint32_t rowBytes = 0;

    Dib(int32_t width, int32_t height, uint16_t bits, uint8_t fill) {
        header.biSize = sizeof header;
        header.biWidth = width;
        header.biHeight = height;
        header.biPlanes = 1;
        header.biBitCount = bits;
        rowBytes = ((uint32_t(width) * bits + 31) / 32) * 4;
        pixels.assign(size_t(rowBytes) * uint32_t(height), fill);
        d.Buffer = pixels.data();
        d.RowBytes = static_cast<uint16_t>(rowBytes);
        d.Palette = bits == 24 ? nullptr : palette;
        d.Header = &header;
        Area(0, 0, uint16_t(width - 1), uint16_t(height - 1));
    }
    void Area(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
        d.StartX = x0;
        d.StartY = y0;
        d.EndX = x1;
        d.EndY = y1;
    }
    uint8_t* Row(uint32_t topRow) {
        return pixels.data() + size_t(uint32_t(header.biHeight) - 1 - topRow) * rowBytes;
    }
};

// Deterministic pixels: every byte of the bitmap a function of its position and a seed.
inline void Paint(Dib& dib, uint32_t seed) {
    for (size_t i = 0; i < dib.pixels.size(); ++i)
        dib.pixels[i] = uint8_t((i * 2654435761u + seed * 40503u) >> 13);
}

// Leaves the bitmap beside the written file for `win_oracle writes`, which writes it natively
// too: the record's Compress (i32), StartX, StartY, EndX, EndY, TypeFlags, whether there is a
// palette, the WriteOptions' Compression and Level (u16 each, Compression 0 for a WriteBitmap
// write), the 40-byte header, 256 palette entries and the pixel rows, bottom row first.
inline void DumpBitmap(const std::string& path, const Dib& dib, int32_t compress,
                       WriteOptions options = {TB_COMPRESSION_AS_RECORD, 0}) {
    std::vector<uint8_t> bytes(20);
    std::memcpy(bytes.data(), &compress, 4);
    const uint16_t area[4] = {dib.d.StartX, dib.d.StartY, dib.d.EndX, dib.d.EndY};
    std::memcpy(bytes.data() + 4, area, 8);
    std::memcpy(bytes.data() + 12, &dib.d.TypeFlags, 2);
    const uint16_t hasPalette = dib.d.Palette != nullptr;
    std::memcpy(bytes.data() + 14, &hasPalette, 2);
    std::memcpy(bytes.data() + 16, &options.Compression, 2);
    std::memcpy(bytes.data() + 18, &options.Level, 2);
    const auto* header = reinterpret_cast<const uint8_t*>(&dib.header);
    bytes.insert(bytes.end(), header, header + sizeof dib.header);
    const auto* palette = reinterpret_cast<const uint8_t*>(dib.palette);
    bytes.insert(bytes.end(), palette, palette + sizeof dib.palette);
    bytes.insert(bytes.end(), dib.pixels.begin(), dib.pixels.end());
    Check(WriteWholeFile(path, bytes), "dump %s", path.c_str());
}

} // namespace tbwin
