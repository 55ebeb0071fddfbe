/* tiffbridge: the records that cross the boundary between a host and the filter.
 *
 * Every record is packed (no padding, fields in order) and little-endian, because hosts are
 * built against these exact layouts. On 32-bit targets pointers are 4 bytes and the sizes
 * below are those of the Windows filter; on 64-bit targets the pointer fields are native
 * pointers in the same order, still packed. This header compiles as C and as C++. */
#ifndef TIFFBRIDGE_HOST_RECORDS_H
#define TIFFBRIDGE_HOST_RECORDS_H

#include <stdint.h>

#if defined(_WIN32)
#define TB_CALL __cdecl
#define TB_EXPORT
#else
#define TB_CALL
#define TB_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* The standard Windows BITMAPINFOHEADER, under its own name so that it can sit beside
 * <windows.h>. The filter reads biWidth, biHeight, biBitCount, biCompression and biClrUsed. */
typedef struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BitmapInfoHeader;

/* One colour table entry, as a Windows RGBQUAD. */
typedef struct RgbQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RgbQuad;

/* A bottom-up DIB and the image area of it that an operation works on. */
typedef struct ImageDescriptor {
    uint8_t* Buffer;  /* first byte of the pixel rows: the bottom row of the picture */
    uint16_t StartX;  /* left column of the area */
    uint16_t StartY;  /* top row of the area, counted from the top of the picture */
    uint16_t EndX;    /* right column, inclusive */
    uint16_t EndY;    /* bottom row, inclusive */
    uint16_t RowBytes; /* distance from one bitmap row to the next */
    RgbQuad* Palette; /* colour table, or null */
    int16_t Colors;   /* colour table entries in use */
    int16_t TypeFlags; /* bit 0: the palette is a grey ramp that needs no ColorMap */
    BitmapInfoHeader* Header;
} ImageDescriptor;

/* A host file block is a movable memory block (a Windows HGLOBAL) with a 4-byte length
 * prefix; locking it yields the address of this payload. */
typedef void* HostFileBlock;

typedef struct HostFileBlockPayload {
    int32_t FileHandle; /* system handle while open, -1 while closed */
    int16_t LastError;  /* outcome of the last file operation: 0, -34, -39, -43, -50, -54 */
    uint8_t Reserved[20];
    char PathName[1]; /* zero-terminated path, as long as the block allows */
} HostFileBlockPayload;

/* The host's progress function: (0, percent) -> -128 to cancel, anything else to go on. */
typedef int16_t(TB_CALL* ProgressCallback)(int32_t unused, int32_t percent);

typedef struct ProgressRecord {
    ProgressCallback Callback;
    int32_t Compress; /* WriteBitmap: nonzero asks for LZW at 8 and 24 bits per pixel */
} ProgressRecord;

/* What TbWriteBitmapWithOptions writes. Compression is a TIFF Compression value, or
 * TB_COMPRESSION_AS_RECORD for the choice WriteBitmap makes from the progress record. Level
 * goes with TB_COMPRESSION_DEFLATE only: 1 (fastest) to 12 (smallest), 0 for the default 6;
 * 0 with every other compression. */
typedef struct WriteOptions {
    uint16_t Compression;
    uint16_t Level;
} WriteOptions;

typedef struct InfoRecord {
    uint16_t Width;
    uint16_t Height;
    uint16_t Depth; /* bits per pixel of the bitmap that will hold the image: 1, 8 or 24 */
} InfoRecord;

/* What TbDescribeFile tells of a file's first image. The host sets Size to the bytes of the
 * record it was built with (sizeof(FileDescription)); the filter fills that many bytes at most
 * and sets Size to the bytes it filled, so that a record that grows by fields at its end is
 * understood by hosts and filters of either age. Texts are zero-terminated UTF-8. */
typedef struct FileDescription {
    uint32_t Size;
    int16_t Result; /* GetBitmapInfo's answer for the same file */
    uint16_t Flags; /* TB_DESCRIBED_... */
    uint32_t Width; /* ImageWidth and ImageLength as the file gives them */
    uint32_t Height;
    uint16_t Depth; /* the bitmap that holds the image read: 1, 8 or 24; 0 when not read */
    uint16_t Kind;  /* TB_KIND_... */
    uint16_t BitsPerSample;
    uint16_t SamplesPerPixel;
    uint16_t SampleFormat;   /* 1 unsigned, 2 signed, 3 floating point, ... */
    uint16_t Compression;    /* the TIFF Compression value */
    uint16_t Photometric;    /* PhotometricInterpretation; 0xFFFF when the file gives none */
    uint16_t Layout;         /* TB_LAYOUT_...: how the image data lies in the file */
    uint16_t Planes;         /* sample planes stored apart (PlanarConfiguration 2), else 1 */
    uint16_t Orientation;    /* the Orientation tag, 1 to 8; 0 when the file gives none */
    uint32_t ChunkWidth;     /* TileWidth, or ImageWidth for strips */
    uint32_t ChunkLength;    /* TileLength, or the rows of a strip */
    uint32_t Pages;          /* directories in the file's chain, the first included */
    uint32_t XResolution[2]; /* numerator and denominator; 0 and 0 when the file gives none */
    uint32_t YResolution[2];
    uint16_t ResolutionUnit; /* 1 none, 2 inch, 3 centimetre; 0 when the file gives none */
    uint16_t Reserved;
    uint32_t MaxColumns; /* the widest and highest area a read of this depth fills */
    uint32_t MaxRows;
    /* what the file is: "an RGB image, 8-bit samples, 3 a pixel, LZW compression" */
    char What[160];
    char Why[160]; /* what stops a read of it, or "" */
} FileDescription;

#pragma pack(pop)

#if defined(__cplusplus)
#define TB_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TB_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

TB_STATIC_ASSERT(sizeof(BitmapInfoHeader) == 40, "BitmapInfoHeader is 40 bytes");
TB_STATIC_ASSERT(sizeof(RgbQuad) == 4, "RgbQuad is 4 bytes");
TB_STATIC_ASSERT(sizeof(InfoRecord) == 6, "InfoRecord is 6 bytes");
TB_STATIC_ASSERT(sizeof(FileDescription) == 396, "FileDescription is 396 bytes");
TB_STATIC_ASSERT(sizeof(HostFileBlockPayload) == 27, "file block payload header is 26 bytes");
TB_STATIC_ASSERT(sizeof(ImageDescriptor) == 14 + 3 * sizeof(void*),
                 "ImageDescriptor is packed");
#if UINTPTR_MAX == 0xFFFFFFFFu
TB_STATIC_ASSERT(sizeof(ImageDescriptor) == 26, "ImageDescriptor is 26 bytes");
TB_STATIC_ASSERT(sizeof(ProgressRecord) == 8, "ProgressRecord is 8 bytes");
#endif

/* Result codes: every operation answers one of these, widened with its sign. */
enum {
    RESULT_OK = 0,
    ERR_DISK_FULL = -34,
    ERR_END_OF_FILE = -39,
    ERR_FILE_NOT_FOUND = -43,
    ERR_IO = -50,
    ERR_PERMISSION = -54,
    ERR_CANCELLED = -128,
    ERR_BAD_DESCRIPTOR = -501,
    ERR_WRITE_FAILED = -503,
    ERR_OPEN_READ = -504,
    ERR_BAD_LEVEL = -505,
    ERR_UNSUPPORTED = -509,
    ERR_OPEN_WRITE = -510,
    ERR_COMPRESSED_BITMAP = -512,
    ERR_NO_MEMORY = -514,
    ERR_BAD_DEPTH = -516,
    ERR_UNSUPPORTED_4BIT = -570,
    ERR_UNSUPPORTED_8BIT = -571,
    ERR_UNSUPPORTED_RGB = -572,
    ERR_BAD_FILE = -576,
    ERR_UNSUPPORTED_BILEVEL = -579
};

/* The compressions of WriteOptions: none and PackBits at every depth, CCITT T.6 (Group 4,
 * written WhiteIsZero) at 1 bit, LZW at 8 and 24 bits, Deflate (Adobe, with the horizontal
 * predictor) at 8 and 24 bits in a build with libdeflate; any other pairing, a level that
 * does not go with the compression, and Deflate in a build without libdeflate are refused
 * with ERR_UNSUPPORTED before the file is touched. */
#define TB_COMPRESSION_AS_RECORD 0
#define TB_COMPRESSION_NONE 1
#define TB_COMPRESSION_CCITT_T6 4
#define TB_COMPRESSION_LZW 5
#define TB_COMPRESSION_DEFLATE 8
#define TB_COMPRESSION_PACKBITS 32773

/* FileDescription's Flags. */
#define TB_DESCRIBED_TIFF 0x0001 /* the header is a TIFF or BigTIFF header */
#define TB_DESCRIBED_BIGTIFF 0x0002
#define TB_DESCRIBED_IMAGE 0x0004      /* the first directory was read: the image fields hold */
#define TB_DESCRIBED_READ 0x0008       /* ReadBitmap reads the image (into a bitmap of Depth) */
#define TB_DESCRIBED_ALPHA 0x0010      /* an extra sample is alpha, composited when read */
#define TB_DESCRIBED_DATA_SHORT 0x0020 /* strips or tiles reach past the file's end */
#define TB_DESCRIBED_PAGES_CUT                                                                     \
    0x0040 /* the chain of directories loops, breaks off or is                                     \
              longer than is counted: Pages counts what was read */

/* FileDescription's Kind: the colour model of the first image. */
#define TB_KIND_NONE 0 /* no image was described */
#define TB_KIND_BILEVEL 1
#define TB_KIND_GREY 2
#define TB_KIND_PALETTE 3
#define TB_KIND_RGB 4
#define TB_KIND_CMYK 5
#define TB_KIND_YCBCR 6
#define TB_KIND_OTHER 7 /* a photometric interpretation the reader has no colour step for */

/* FileDescription's Layout. */
#define TB_LAYOUT_NONE 0 /* neither strips nor tiles */
#define TB_LAYOUT_STRIPS 1
#define TB_LAYOUT_TILES 2

/* The value a progress function answers to stop the running read or write. */
#define TB_PROGRESS_CANCEL (-128)

/* The exports. Arguments are 32-bit values on the stack, removed by the caller; each
 * upper-case twin is the same function as its mixed-case name. */
TB_EXPORT int32_t TB_CALL LibMain(void* instance);
TB_EXPORT int32_t TB_CALL GetWriterCapability(int32_t kind, int32_t ignored);
TB_EXPORT int32_t TB_CALL GETWRITERCAPABILITY(int32_t kind, int32_t ignored);
TB_EXPORT int32_t TB_CALL GetBitmapInfo(HostFileBlock block, InfoRecord* info);
TB_EXPORT int32_t TB_CALL GETBITMAPINFO(HostFileBlock block, InfoRecord* info);
TB_EXPORT int32_t TB_CALL ReadBitmap(HostFileBlock block, ImageDescriptor* descriptor,
                                     ProgressRecord* progress);
TB_EXPORT int32_t TB_CALL READBITMAP(HostFileBlock block, ImageDescriptor* descriptor,
                                     ProgressRecord* progress);
TB_EXPORT int32_t TB_CALL WriteBitmap(ImageDescriptor* descriptor, HostFileBlock block,
                                      ProgressRecord* progress);
TB_EXPORT int32_t TB_CALL WRITEBITMAP(ImageDescriptor* descriptor, HostFileBlock block,
                                      ProgressRecord* progress);
TB_EXPORT int32_t TB_CALL zeroimage(int32_t level, ImageDescriptor* descriptor);

/* WriteBitmap with the compression that options names (null options: WriteBitmap itself). The
 * results are WriteBitmap's, and ERR_UNSUPPORTED for a compression not written at the
 * bitmap's depth. */
TB_EXPORT int32_t TB_CALL TbWriteBitmapWithOptions(ImageDescriptor* descriptor, HostFileBlock block,
                                                   ProgressRecord* progress,
                                                   const WriteOptions* options);

/* Conveniences for hosts that have no GlobalAlloc of their own (every non-Windows host):
 * a host file block for a path, in the sized-block layout, closed (FileHandle -1) and with
 * LastError 0; null when it cannot be allocated. Free it with TbFreeFileBlock. */
TB_EXPORT HostFileBlock TB_CALL TbCreateFileBlock(const char* path);
TB_EXPORT void TB_CALL TbFreeFileBlock(HostFileBlock block);
/* The payload of a block made by TbCreateFileBlock (to look at FileHandle or LastError). */
TB_EXPORT HostFileBlockPayload* TB_CALL TbLockFileBlock(HostFileBlock block);
TB_EXPORT void TB_CALL TbUnlockFileBlock(HostFileBlock block);

/* Beside the contract's calls: the colour that this thread's later reads composite alpha over
 * (a bitmap has no alpha), as red, green and blue; white until it is set. Grey with alpha is
 * composited over the red level. Answers 0. */
TB_EXPORT int32_t TB_CALL TbSetReadBackground(int32_t red, int32_t green, int32_t blue);

/* Beside the contract's calls: what the file of the block is (its first image's size, kind,
 * samples, compression, layout, pages, resolution and orientation, the bitmap a read makes
 * of it, and for a file that is not read what stops it). Answers the result GetBitmapInfo
 * gives for the file, also in description->Result, or ERR_BAD_DESCRIPTOR (nothing filled) for
 * a null record or one whose Size is below 8. Closes a file the host left open and reopens it,
 * as GetBitmapInfo does. */
TB_EXPORT int32_t TB_CALL TbDescribeFile(HostFileBlock block, FileDescription* description);

#ifdef __cplusplus
}
#endif

#endif
