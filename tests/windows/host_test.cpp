// A Windows host of the filter: it loads tiffbridge.dll with LoadLibraryA, finds every export
// with GetProcAddress, and calls them as a host built against the records would, with file
// blocks from GlobalAlloc. Every call pushes its 32-bit arguments itself and checks that the
// export left them on the stack for the caller to remove, and takes the whole of EAX as the
// result, so a wrong calling convention or a result not widened with its sign shows.
//
// usage: tb_win_host_test.exe DLL SCRATCH-FOLDER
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
    {"GetWriterCapability", "GETWRITERCAPABILITY", 2},
    {"zeroimage", nullptr, 2},
    {"LibMain", nullptr, 1},
};

// The export called name, or whose twin is called name.
Export* Find(const char* name) {
    for (Export& e : exportTable)
        if (std::strcmp(e.name, name) == 0 || (e.twin && std::strcmp(e.twin, name) == 0))
            return &e;
    return nullptr;
}

int32_t Arg(const void* pointer) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Calls an export by name with its 32-bit arguments.
int32_t Call(const char* name, std::initializer_list<int32_t> args) {
    Export* e = Find(name);
    const void* address = e == nullptr              ? nullptr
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

int32_t Zeroimage(int32_t level, ImageDescriptor* d) { return Call("zeroimage", {level, Arg(d)}); }

void LoadExports(HMODULE dll) {
    for (Export& e : exportTable) {
        e.address = reinterpret_cast<const void*>(::GetProcAddress(dll, e.name));
        Check(e.address != nullptr, "export %s is found", e.name);
        if (e.twin == nullptr) continue;
        e.twinAddress = reinterpret_cast<const void*>(::GetProcAddress(dll, e.twin));
        Check(e.twinAddress != nullptr && e.twinAddress == e.address, "twin %s is %s itself",
              e.twin, e.name);
    }
    // Decorated names are not exported.
    for (const char* decorated : {"_zeroimage", "zeroimage@8", "_LibMain@4", "ZEROIMAGE"})
        Check(::GetProcAddress(dll, decorated) == nullptr, "no export named %s", decorated);
}

// ---- Bitmaps -------------------------------------------------------------------------------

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
        {3, 5, 1, 0x00, 0x1C, 0x00}, {3, 5, 2, 0xFF, 0xE3, 0xFF},
        {6, 9, 3, 0x00, 0x03, 0xC0}, {0, 15, 0, 0xFF, 0x00, 0x00},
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
        for (uint8_t b : dib.pixels) unchanged &= b == 0x42;
        Check(unchanged, "%s leaves the bitmap unchanged", r.what);
    }
    CheckEq(Zeroimage(0, nullptr), ERR_BAD_DESCRIPTOR, "fill without a descriptor");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tb_win_host_test DLL SCRATCH-FOLDER\n");
        return 2;
    }
    HMODULE dll = ::LoadLibraryA(argv[1]);
    if (!Check(dll != nullptr, "LoadLibraryA(%s), error %lu", argv[1], ::GetLastError()))
        return Finish();
    LoadExports(dll);
    LibMainAndCapability(dll);
    Fill();
    for (const Export& e : exportTable)
        Check(e.calls > 0 && e.balanced, "%s leaves its arguments for the caller to remove",
              e.name);
    ::FreeLibrary(dll);
    return Finish();
}
