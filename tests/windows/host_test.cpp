// A Windows host of the filter: it loads tiffbridge.dll with LoadLibraryA, finds every export
// with GetProcAddress, and calls them as a host built against the records would, with file
// blocks from GlobalAlloc. Every call pushes its 32-bit arguments itself and checks that the
// export left them on the stack for the caller to remove, and takes the whole of EAX as the
// result, so a wrong calling convention or a result not widened with its sign shows.
//
// usage: tb_win_host_test.exe DLL SCRATCH-FOLDER [SAMPLES-FOLDER EXPECTATIONS EXPORTS]
//   EXPECTATIONS: the lines of `win_oracle expect` for the sample folder;
//   EXPORTS: the comma-separated exports that the library built from the same sources has.
//   An export missing from the DLL is a failure unless it is missing from that list too.
// Every file written is left in SCRATCH-FOLDER with a dump of its bitmap (NAME.dib) for
// `win_oracle writes`.
#include <initializer_list>
#include <map>

#include "tests/windows/win_test.h"

using namespace tbwin;

namespace {

// ---- Calling the exports -------------------------------------------------------------------

// Pushes count 32-bit arguments (the last first), calls fn, and answers EAX. *left receives
// the bytes of arguments still on the stack when fn returned: 4 x count for a function that
// leaves them to its caller, 0 for one that removed them itself.
__attribute__((noinline)) int32_t RawCall(const void* fn, const int32_t* args, int32_t count,
                                          int32_t* left) {
    int32_t result;
    asm volatile("movl %%esp, %%edi\n\t"
                 "1:\n\t"
                 "testl %%ecx, %%ecx\n\t"
                 "jz 2f\n\t"
                 "pushl -4(%%esi,%%ecx,4)\n\t"
                 "decl %%ecx\n\t"
                 "jmp 1b\n"
                 "2:\n\t"
                 "call *%%ebx\n\t"
                 "movl %%edi, %%ecx\n\t"
                 "subl %%esp, %%ecx\n\t"
                 "movl %%edi, %%esp\n\t"
                 : "=a"(result), "+c"(count)
                 : "b"(fn), "S"(args)
                 : "edi", "edx", "memory", "cc");
    *left = count;
    return result;
}

struct Export {
    const char* name;
    const char* twin; // the upper-case twin, or null
    int arguments;
    const void* address = nullptr;
    const void* twinAddress = nullptr;
    bool balanced = true; // every call left its arguments to the caller
    int calls = 0;
};

Export exportTable[] = {
    {"GetBitmapInfo", "GETBITMAPINFO", 2},
    {"ReadBitmap", "READBITMAP", 3},
    {"GetWriterCapability", "GETWRITERCAPABILITY", 2},
    {"WriteBitmap", "WRITEBITMAP", 3},
    {"zeroimage", nullptr, 2},
    {"LibMain", nullptr, 1},
};

// The exports the library has: all of them, unless the command line names fewer.
std::vector<std::string> expectedExports;

bool Expected(const char* name) {
    if (expectedExports.empty()) return true;
    for (const std::string& e : expectedExports)
        if (e == name) return true;
    return false;
}

// Whether the DLL has the export (a missing one has been reported as failed or skipped).
bool Has(const char* name) {
    const Export* e = nullptr;
    for (const Export& x : exportTable)
        if (std::strcmp(x.name, name) == 0) e = &x;
    return e != nullptr && e->address != nullptr;
}

// The export called name, or whose twin is called name.
Export* Find(const char* name) {
    for (Export& e : exportTable)
        if (std::strcmp(e.name, name) == 0 || (e.twin && std::strcmp(e.twin, name) == 0)) return &e;
    return nullptr;
}

int32_t Arg(const void* pointer) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Calls an export by name with its 32-bit arguments.
int32_t Call(const char* name, std::initializer_list<int32_t> args) {
    Export* e = Find(name);
    const void* address = e == nullptr                      ? nullptr
                          : std::strcmp(e->name, name) == 0 ? e->address
                                                            : e->twinAddress;
    if (address == nullptr) {
        Check(false, "%s is called but was not found", name);
        return INT32_MIN;
    }
    const std::vector<int32_t> pushed(args);
    int32_t left = -1;
    const int32_t result = RawCall(address, pushed.data(), int32_t(pushed.size()), &left);
    ++e->calls;
    if (left != 4 * int32_t(pushed.size())) {
        e->balanced = false;
        std::printf("%s removed %d bytes of its arguments itself\n", name,
                    4 * int32_t(pushed.size()) - left);
    }
    return result;
}

int32_t Zeroimage(int32_t level, ImageDescriptor* d) {
    return Call("zeroimage", {level, Arg(d)});
}

void LoadExports(HMODULE dll) {
    for (Export& e : exportTable) {
        e.address = reinterpret_cast<const void*>(::GetProcAddress(dll, e.name));
        if (e.address == nullptr && !Expected(e.name)) {
            std::printf("skipped: %s (the library has no such export yet)\n", e.name);
        } else {
            Check(e.address != nullptr, "export %s is found", e.name);
            Check(e.address == nullptr || Expected(e.name),
                  "export %s is in the DLL but not in the library", e.name);
        }
        if (e.twin == nullptr) continue;
        e.twinAddress = reinterpret_cast<const void*>(::GetProcAddress(dll, e.twin));
        if (e.address == nullptr)
            Check(e.twinAddress == nullptr, "twin %s without %s", e.twin, e.name);
        else
            Check(e.twinAddress == e.address, "twin %s is %s itself", e.twin, e.name);
    }
    // Decorated names and other spellings are not exported.
    for (const char* other : {"_zeroimage", "zeroimage@8", "_LibMain@4", "ZEROIMAGE", "LIBMAIN",
                              "_GetBitmapInfo", "GetBitmapInfo@8", "_WriteBitmap@12",
                              "ReadBitmap@12", "TbCreateFileBlock", "ProgressRelay"})
        Check(::GetProcAddress(dll, other) == nullptr, "no export named %s", other);
    // Ordinals 1 to 10 at most: the export table has nothing else.
    int ordinals = 0;
    for (int ordinal = 1; ordinal <= 64; ++ordinal)
        ordinals += ::GetProcAddress(dll, MAKEINTRESOURCEA(ordinal)) != nullptr;
    int names = 0;
    for (const Export& e : exportTable)
        names += (e.address != nullptr) + (e.twinAddress != nullptr);
    CheckEq(ordinals, names, "exports in the table");
}

// ---- The operations ------------------------------------------------------------------------

void LibMainAndCapability(HMODULE dll) {
    CheckEq(Call("LibMain", {Arg(dll)}), 1, "LibMain answers 1");
    CheckEq(Call("LibMain", {0}), 1, "LibMain with no instance answers 1");
    for (const char* name : {"GetWriterCapability", "GETWRITERCAPABILITY"}) {
        for (int32_t kind : {-1, 0, 4, 100, 0x10001})
            CheckEq(Call(name, {kind, 1}), 0, "capability of an unknown kind");
        for (int32_t kind : {1, 2, 3})
            for (int32_t other : {0, -5, 0x7FFFFFFF})
                CheckEq(Call(name, {kind, other}), 1, "capability of kinds 1 to 3");
    }
}

void Fill() {
    // An 8-bit area of 3 x 2 at StartX 1, StartY 0 in a bitmap 4 rows high: columns 1 to 3 of
    // row indexes 3 and 2 from Buffer.
    {
        Dib dib(8, 4, 8, 0xEE);
        dib.Area(1, 0, 3, 1);
        CheckEq(Zeroimage(9, &dib.d), 0, "8-bit fill");
        bool ok = true;
        for (uint32_t index = 0; index < 4; ++index)
            for (uint32_t x = 0; x < 8; ++x) {
                const bool inside = index >= 2 && x >= 1 && x <= 3;
                ok &= dib.pixels[index * dib.rowBytes + x] == (inside ? 9 : 0xEE);
            }
        Check(ok, "8-bit fill sets the area and nothing else");
    }
    // A 24-bit area two pixels wide and one row high: six bytes of the level.
    {
        Dib dib(4, 2, 24, 0x11);
        dib.Area(1, 1, 2, 1);
        CheckEq(Zeroimage(7, &dib.d), 0, "24-bit fill");
        const uint8_t want[12] = {0x11, 0x11, 0x11, 7, 7, 7, 7, 7, 7, 0x11, 0x11, 0x11};
        Check(std::memcmp(dib.pixels.data(), want, 12) == 0, "24-bit fill of two pixels");
        Check(dib.pixels[12] == 0x11, "24-bit fill leaves the upper row");
    }
    // 1-bit areas keep every bit outside the area.
    struct BitCase {
        uint16_t x0, x1;
        int32_t level;
        uint8_t before, after0, after1;
    };
    const BitCase bitCases[] = {
        {3, 5, 1, 0x00, 0x1C, 0x00},
        {3, 5, 2, 0xFF, 0xE3, 0xFF},
        {6, 9, 3, 0x00, 0x03, 0xC0},
        {0, 15, 0, 0xFF, 0x00, 0x00},
    };
    for (const BitCase& c : bitCases) {
        Dib dib(16, 1, 1, c.before);
        dib.Area(c.x0, 0, c.x1, 0);
        CheckEq(Zeroimage(c.level, &dib.d), 0, "1-bit fill");
        Check(dib.pixels[0] == c.after0 && dib.pixels[1] == c.after1,
              "1-bit fill of columns %u..%u, level %d, on %02X: %02X %02X", c.x0, c.x1,
              int(c.level), c.before, dib.pixels[0], dib.pixels[1]);
    }
    // Reversed ends are the same rectangle, and the descriptor holds them exchanged.
    {
        Dib dib(8, 4, 8, 0);
        dib.Area(5, 3, 2, 1);
        CheckEq(Zeroimage(1, &dib.d), 0, "fill with reversed ends");
        Check(dib.d.StartX == 2 && dib.d.EndX == 5 && dib.d.StartY == 1 && dib.d.EndY == 3,
              "the descriptor holds the exchanged ends");
        Check(dib.Row(1)[2] == 1 && dib.Row(3)[5] == 1 && dib.Row(0)[2] == 0 &&
                  dib.Row(1)[1] == 0 && dib.Row(1)[6] == 0,
              "fill with reversed ends covers the rectangle");
    }
    // The level's low 16 bits are taken as a signed value.
    {
        Dib dib(4, 1, 8, 0);
        CheckEq(Zeroimage(0x10005, &dib.d), 0, "a level with high bits set");
        Check(dib.pixels[0] == 5 && dib.pixels[3] == 5, "the level's low 16 bits are the level");
    }
    struct Refusal {
        const char* what;
        int32_t level;
        int32_t result;
        void (*spoil)(Dib&);
    };
    const Refusal refusals[] = {
        {"level 256", 256, ERR_BAD_LEVEL, [](Dib&) {}},
        {"level -1", -1, ERR_BAD_LEVEL, [](Dib&) {}},
        {"level 0x1FFFF", 0x1FFFF, ERR_BAD_LEVEL, [](Dib&) {}},
        {"compressed bitmap, level 300", 300, ERR_COMPRESSED_BITMAP,
         [](Dib& d) { d.header.biCompression = 1; }},
        {"4-bit bitmap", 1, ERR_BAD_DEPTH, [](Dib& d) { d.header.biBitCount = 4; }},
        {"no bitmap header", 1, ERR_BAD_DESCRIPTOR, [](Dib& d) { d.d.Header = nullptr; }},
        {"area beyond the bitmap", 1, ERR_BAD_DESCRIPTOR, [](Dib& d) { d.d.EndX = 8; }},
    };
    for (const Refusal& r : refusals) {
        Dib dib(8, 2, 8, 0x42);
        r.spoil(dib);
        CheckEq(Zeroimage(r.level, &dib.d), r.result, r.what);
        bool unchanged = true;
        for (uint8_t b : dib.pixels)
            unchanged &= b == 0x42;
        Check(unchanged, "%s leaves the bitmap unchanged", r.what);
    }
    CheckEq(Zeroimage(0, nullptr), ERR_BAD_DESCRIPTOR, "fill without a descriptor");
}

// ---- Records ---------------------------------------------------------------------------------

void RecordLayouts() {
    CheckEq(sizeof(ImageDescriptor), 26, "sizeof ImageDescriptor");
    CheckEq(offsetof(ImageDescriptor, StartX), 4, "ImageDescriptor.StartX");
    CheckEq(offsetof(ImageDescriptor, RowBytes), 12, "ImageDescriptor.RowBytes");
    CheckEq(offsetof(ImageDescriptor, Palette), 14, "ImageDescriptor.Palette");
    CheckEq(offsetof(ImageDescriptor, Colors), 18, "ImageDescriptor.Colors");
    CheckEq(offsetof(ImageDescriptor, TypeFlags), 20, "ImageDescriptor.TypeFlags");
    CheckEq(offsetof(ImageDescriptor, Header), 22, "ImageDescriptor.Header");
    CheckEq(offsetof(HostFileBlockPayload, LastError), 4, "HostFileBlockPayload.LastError");
    CheckEq(offsetof(HostFileBlockPayload, PathName), 26, "HostFileBlockPayload.PathName");
    CheckEq(sizeof(ProgressRecord), 8, "sizeof ProgressRecord");
    CheckEq(offsetof(ProgressRecord, Compress), 4, "ProgressRecord.Compress");
    CheckEq(sizeof(InfoRecord), 6, "sizeof InfoRecord");
    // The filter's own names for the Windows records have the system's layouts.
    CheckEq(sizeof(BitmapInfoHeader), sizeof(BITMAPINFOHEADER), "sizeof BitmapInfoHeader");
    CheckEq(offsetof(BitmapInfoHeader, biBitCount), offsetof(BITMAPINFOHEADER, biBitCount),
            "BitmapInfoHeader.biBitCount");
    CheckEq(offsetof(BitmapInfoHeader, biClrUsed), offsetof(BITMAPINFOHEADER, biClrUsed),
            "BitmapInfoHeader.biClrUsed");
    CheckEq(sizeof(RgbQuad), sizeof(RGBQUAD), "sizeof RgbQuad");
}

// ---- Progress --------------------------------------------------------------------------------

struct ProgressLog {
    std::vector<int32_t> values;
    int32_t cancelAt = -1; // the call (from 0) that answers the cancel value
    bool wellFormed() const {
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] < 0 || values[i] > 100 || (i > 0 && values[i] < values[i - 1]))
                return false;
        return true;
    }
};
ProgressLog progressLog;
int32_t progressFirstArgument = 0;

int16_t TB_CALL OnProgress(int32_t first, int32_t percent) {
    progressFirstArgument |= first;
    const int32_t call = int32_t(progressLog.values.size());
    progressLog.values.push_back(percent);
    return call == progressLog.cancelAt ? int16_t(TB_PROGRESS_CANCEL) : int16_t(0);
}

void StartProgress(ProgressRecord& record, int32_t cancelAt = -1) {
    progressLog = ProgressLog{};
    progressLog.cancelAt = cancelAt;
    progressFirstArgument = 0;
    record.Callback = OnProgress;
}

// FNV-1a, 64 bits, as win_oracle computes it.
uint64_t Checksum(const uint8_t* bytes, size_t n, uint64_t hash) {
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// ---- Probe and read of the sample files -----------------------------------------------------

struct Sample {
    std::string name;
    int32_t probe = 0;
    uint16_t width = 0, height = 0, depth = 0;
    bool decoded = false; // libtiff decoded it; sum is the checksum of its pixels
    uint64_t sum = 0;
    int32_t read = 0; // what the native library's ReadBitmap answers
};

std::vector<Sample> LoadExpectations(const std::string& path) {
    std::vector<Sample> samples;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!Check(f != nullptr, "the expectations %s can be read", path.c_str())) return samples;
    char name[260];
    long probe;
    unsigned width, height, depth, decoded;
    unsigned long long sum;
    long read;
    while (std::fscanf(f, "%259s %ld %u %u %u %u %llu %ld", name, &probe, &width, &height, &depth,
                       &decoded, &sum, &read) == 8)
        samples.push_back(Sample{name, int32_t(probe), uint16_t(width), uint16_t(height),
                                 uint16_t(depth), decoded != 0, sum, int32_t(read)});
    std::fclose(f);
    Check(!samples.empty(), "expectations for the samples");
    return samples;
}

int32_t Probe(const char* name, HostFileBlock block, InfoRecord* info) {
    return Call(name, {Arg(block), Arg(info)});
}

void ProbeSamples(const std::string& folder, const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
        HostBlock block(Join(folder, s.name));
        for (const char* name : {"GetBitmapInfo", "GETBITMAPINFO"}) {
            InfoRecord info = {0xEEEE, 0xEEEE, 0xEEEE};
            const int32_t result = Probe(name, block, &info);
            Check(result == s.probe && info.Width == s.width && info.Height == s.height &&
                      info.Depth == s.depth,
                  "%s(%s): %d %ux%u depth %u, the library answers %d %ux%u depth %u", name,
                  s.name.c_str(), int(result), info.Width, info.Height, info.Depth, int(s.probe),
                  s.width, s.height, s.depth);
        }
        CheckEq(block.FileHandle(), -1, "a probe leaves a closed file closed");
        Check(block.Unlocked(), "a probe leaves the file block unlocked");
    }
}

// A file the host left open is closed for the probe and open again afterwards, at its start.
void ProbeOpenFile(const std::string& folder, const std::vector<Sample>& samples) {
    const Sample* tiff = nullptr;
    for (const Sample& s : samples)
        if (s.probe == 0 && tiff == nullptr) tiff = &s;
    if (!Check(tiff != nullptr, "a sample the filter accepts")) return;
    struct Case {
        std::string path;
        int32_t result;
    };
    const std::string notTiff = Join(folder, "COPYRIGHT.md");
    const Case cases[] = {{Join(folder, tiff->name), 0}, {notTiff, ERR_BAD_FILE}};
    for (const Case& c : cases) {
        HostBlock block(c.path);
        const HFILE hostHandle = ::_lopen(c.path.c_str(), OF_READ);
        if (!Check(hostHandle != HFILE_ERROR, "the host opens %s", c.path.c_str())) continue;
        ::_llseek(hostHandle, 5, 0);
        block.SetFileHandle(hostHandle);
        InfoRecord info{};
        CheckEq(Probe("GetBitmapInfo", block, &info), c.result, "probe of a file left open");
        const HFILE reopened = block.FileHandle();
        Check(reopened != -1, "the file is open again after the probe");
        if (reopened == -1) continue;
        CheckEq(::_llseek(reopened, 0, 1), 0, "the reopened file is at its start");
        char byte;
        CheckEq(::_lread(reopened, &byte, 1), 1, "the reopened file can be read");
        // Shared with readers, denied to writers while the filter's open lasts.
        HANDLE reader = ::CreateFileA(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        Check(reader != INVALID_HANDLE_VALUE, "the reopened file admits another reader");
        if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
        HANDLE writer =
            ::CreateFileA(c.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
        Check(writer == INVALID_HANDLE_VALUE, "the reopened file keeps writers out");
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        CheckEq(::_lclose(reopened), 0, "the host closes the reopened file");
    }
    // A file another program holds without sharing, and a missing file, cannot be opened.
    const std::string held = Join(folder, tiff->name);
    HANDLE holder =
        ::CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (Check(holder != INVALID_HANDLE_VALUE, "the test holds %s", held.c_str())) {
        HostBlock block(held);
        InfoRecord info{};
        CheckEq(Probe("GetBitmapInfo", block, &info), ERR_OPEN_READ, "probe of a held file");
        ::CloseHandle(holder);
    }
    HostBlock missing(Join(folder, "no-such-file.tif"));
    InfoRecord info{};
    CheckEq(Probe("GetBitmapInfo", missing, &info), ERR_OPEN_READ, "probe of a missing file");
}

int32_t Read(const char* name, HostFileBlock block, Dib& dib, ProgressRecord& record) {
    return Call(name, {Arg(block), Arg(&dib.d), Arg(&record)});
}

// Rows of the area, top first, each (width x depth + 7) / 8 bytes, as the oracle sums them.
uint64_t AreaChecksum(Dib& dib, uint32_t width, uint32_t height) {
    const size_t rowBytes = (size_t(width) * dib.header.biBitCount + 7) / 8;
    uint64_t sum = 0xcbf29ce484222325ull;
    for (uint32_t r = 0; r < height; ++r)
        sum = Checksum(dib.Row(r), rowBytes, sum);
    return sum;
}

void ReadSamples(const std::string& folder, const std::vector<Sample>& samples) {
    const Sample* cancelled = nullptr;
    for (const Sample& s : samples) {
        if (s.probe != 0 || s.width == 0 || s.height == 0) continue;
        HostBlock block(Join(folder, s.name));
        Dib dib(s.width, s.height, s.depth, 0);
        ProgressRecord record{};
        StartProgress(record);
        const int32_t result = Read("ReadBitmap", block, dib, record);
        CheckEq(result, s.read, ("ReadBitmap(" + s.name + ") as the native library").c_str());
        if (!s.decoded || s.read != 0) {
            std::printf("note: %s: read %d, %s\n", s.name.c_str(), int(result),
                        s.decoded ? "nothing to compare" : "libtiff does not decode it");
            continue;
        }
        const uint64_t sum = AreaChecksum(dib, s.width, s.height);
        Check(sum == s.sum, "ReadBitmap(%s): the pixels are libtiff's (%016llx, want %016llx)",
              s.name.c_str(), (unsigned long long)sum, (unsigned long long)s.sum);
        Check(progressLog.wellFormed() && progressFirstArgument == 0,
              "ReadBitmap(%s): progress rises from 0 to 100", s.name.c_str());
        Check(record.Callback != OnProgress, "ReadBitmap leaves the relay in the record");
        CheckEq(block.FileHandle(), -1, "ReadBitmap leaves a closed file closed");
        if (!progressLog.values.empty() && cancelled == nullptr) cancelled = &s;
    }
    // The twin reads the same, and a cancel at the first progress call stops the read.
    if (!Check(cancelled != nullptr, "a sample read with progress calls")) return;
    HostBlock block(Join(folder, cancelled->name));
    Dib dib(cancelled->width, cancelled->height, cancelled->depth, 0);
    ProgressRecord record{};
    CheckEq(Read("READBITMAP", block, dib, record), 0, "READBITMAP without a callback");
    Check(AreaChecksum(dib, cancelled->width, cancelled->height) == cancelled->sum,
          "READBITMAP reads the same pixels");
    StartProgress(record, 0);
    CheckEq(Read("ReadBitmap", block, dib, record), ERR_CANCELLED, "a cancelled read");
    CheckEq(int32_t(progressLog.values.size()), 1, "no progress call after the cancel");
}

// ---- Writes ---------------------------------------------------------------------------------

int32_t Write(const char* name, Dib& dib, HostFileBlock block, ProgressRecord& record) {
    return Call(name, {Arg(&dib.d), Arg(block), Arg(&record)});
}

void Writes(const std::string& scratch) {
    struct Case {
        const char* name;
        int32_t width, height;
        uint16_t bits;
        int16_t typeFlags; // 1: a grey ramp, written without a ColorMap
        uint16_t area[4];  // StartX, StartY, EndX, EndY; all 0 for the whole bitmap
    };
    const Case cases[] = {
        {"bilevel", 37, 23, 1, 0, {}},
        {"bilevel_area", 70, 30, 1, 0, {61, 20, 3, 2}},
        {"grey", 40, 31, 8, 1, {}},
        {"palette", 29, 17, 8, 0, {}},
        {"palette_area", 50, 40, 8, 0, {45, 39, 5, 1}},
        {"rgb", 33, 17, 24, 0, {}},
        {"rgb_strips", 300, 100, 24, 0, {}},
        {"grey_strips", 700, 60, 8, 1, {}},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        for (int32_t compress : {0, 1}) {
            Dib dib(c.width, c.height, c.bits, 0);
            Paint(dib, seed++);
            for (int i = 0; i < 256; ++i) {
                const uint8_t grey = uint8_t(c.typeFlags ? i : (i * 37 + seed) & 0xFF);
                dib.palette[i] = RgbQuad{grey, uint8_t(c.typeFlags ? i : i ^ 0x5A), uint8_t(i), 0};
            }
            dib.d.TypeFlags = c.typeFlags;
            if (c.area[2] != 0) dib.Area(c.area[0], c.area[1], c.area[2], c.area[3]);
            const ImageDescriptor before = dib.d;
            const std::string stem = std::string(c.name) + (compress ? "_lzw" : "_none");
            const std::string path = Join(scratch, "w_" + stem + ".tif");
            DumpBitmap(Join(scratch, "w_" + stem + ".dib"), dib, compress);
            HostBlock block(path);
            ProgressRecord record{nullptr, compress};
            StartProgress(record);
            const char* name = compress && c.bits == 8 ? "WRITEBITMAP" : "WriteBitmap";
            CheckEq(Write(name, dib, block, record), 0, ("write " + stem).c_str());
            Check(FileExists(path), "%s is written", stem.c_str());
            Check(std::memcmp(&before, &dib.d, sizeof before) == 0,
                  "%s: the host's descriptor is unchanged", stem.c_str());
            Check(record.Callback != OnProgress, "%s: the relay is left in the record",
                  stem.c_str());
            Check(!progressLog.values.empty() && progressLog.wellFormed() &&
                      progressFirstArgument == 0,
                  "%s: progress rises within 0 to 100", stem.c_str());
            CheckEq(block.FileHandle(), -1, "a write closes its file");
            Check(block.Unlocked(), "a write leaves the file block unlocked");
        }
    }

    // A cancel stops the write and leaves no file.
    {
        Dib dib(300, 100, 24, 0);
        Paint(dib, 99);
        const std::string path = Join(scratch, "cancelled.tif");
        HostBlock block(path);
        ProgressRecord record{};
        StartProgress(record, 1);
        CheckEq(Write("WriteBitmap", dib, block, record), ERR_CANCELLED, "a cancelled write");
        CheckEq(int32_t(progressLog.values.size()), 2, "no progress call after the cancel");
        Check(!FileExists(path), "a cancelled write leaves no file");
    }

    // A file another program holds without sharing cannot be replaced and keeps its bytes;
    // a file in a missing folder cannot be made. (A read-only file is no case here: Wine run
    // as root lets _lcreat truncate it.)
    const std::vector<uint8_t> old = {'k', 'e', 'e', 'p'};
    const std::string held = Join(scratch, "held.tif");
    WriteWholeFile(held, old);
    HANDLE holder =
        ::CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Check(holder != INVALID_HANDLE_VALUE, "the test holds held.tif");
    for (const std::string& path : {held, Join(scratch, "no-folder\\x.tif")}) {
        Dib dib(16, 4, 8, 7);
        HostBlock block(path);
        ProgressRecord record{};
        CheckEq(Write("WriteBitmap", dib, block, record), ERR_OPEN_WRITE,
                ("write over " + path).c_str());
        CheckEq(block.FileHandle(), -1, "a refused write leaves the block closed");
    }
    ::CloseHandle(holder);
    Check(ReadWholeFile(held) == old, "the held file keeps its bytes");
    ::DeleteFileA(held.c_str());

    // A refused descriptor is refused before the old file goes.
    {
        const std::string path = Join(scratch, "refused.tif");
        WriteWholeFile(path, old);
        Dib dib(16, 4, 8, 7);
        dib.header.biCompression = 1;
        HostBlock block(path);
        ProgressRecord record{};
        CheckEq(Write("WriteBitmap", dib, block, record), ERR_COMPRESSED_BITMAP,
                "write of a compressed bitmap");
        Check(ReadWholeFile(path) == old, "the refused write keeps the old file");
        ::DeleteFileA(path.c_str());
    }
}

} // namespace

std::vector<std::string> SplitCommas(const std::string& list) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: tb_win_host_test DLL SCRATCH-FOLDER [SAMPLES-FOLDER "
                             "EXPECTATIONS EXPORTS]\n");
        return 2;
    }
    const std::string scratch = argv[2];
    if (argc == 6) expectedExports = SplitCommas(argv[5]);
    RecordLayouts();
    HMODULE dll = ::LoadLibraryA(argv[1]);
    if (!Check(dll != nullptr, "LoadLibraryA(%s), error %lu", argv[1], ::GetLastError()))
        return Finish();
    LoadExports(dll);
    LibMainAndCapability(dll);
    Fill();
    if (argc == 6) {
        const std::string samples = argv[3];
        const std::vector<Sample> expectations = LoadExpectations(argv[4]);
        if (Has("GetBitmapInfo")) {
            ProbeSamples(samples, expectations);
            ProbeOpenFile(samples, expectations);
        }
        if (Has("ReadBitmap")) ReadSamples(samples, expectations);
    }
    if (Has("WriteBitmap")) Writes(scratch);
    for (const Export& e : exportTable)
        if (e.address != nullptr)
            Check(e.calls > 0 && e.balanced, "%s leaves its arguments for the caller to remove",
                  e.name);
    ::FreeLibrary(dll);
    return Finish();
}
