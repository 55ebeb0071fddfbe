/* Compiled as C (never linked) by the header tests: the public header must build in a C host
 * with warnings as errors, and its records must have the offsets hosts are built against. On a
 * 32-bit target pointers are 4 bytes and the offsets are those of the Windows filter. */
#include <stddef.h>

#include "interface/tiffbridge.h"

#define P ((int)sizeof(void*))
#define CHECK_OFFSET(record, field, offset)                                                        \
    _Static_assert(offsetof(record, field) == (offset), #record "." #field)

CHECK_OFFSET(ImageDescriptor, Buffer, 0);
CHECK_OFFSET(ImageDescriptor, StartX, P);
CHECK_OFFSET(ImageDescriptor, StartY, P + 2);
CHECK_OFFSET(ImageDescriptor, EndX, P + 4);
CHECK_OFFSET(ImageDescriptor, EndY, P + 6);
CHECK_OFFSET(ImageDescriptor, RowBytes, P + 8);
CHECK_OFFSET(ImageDescriptor, Palette, P + 10);
CHECK_OFFSET(ImageDescriptor, Colors, 2 * P + 10);
CHECK_OFFSET(ImageDescriptor, TypeFlags, 2 * P + 12);
CHECK_OFFSET(ImageDescriptor, Header, 2 * P + 14);
_Static_assert(sizeof(ImageDescriptor) == 3 * P + 14, "ImageDescriptor size");

CHECK_OFFSET(HostFileBlockPayload, FileHandle, 0);
CHECK_OFFSET(HostFileBlockPayload, LastError, 4);
CHECK_OFFSET(HostFileBlockPayload, Reserved, 6);
CHECK_OFFSET(HostFileBlockPayload, PathName, 26);

CHECK_OFFSET(ProgressRecord, Callback, 0);
CHECK_OFFSET(ProgressRecord, Compress, P);
_Static_assert(sizeof(ProgressRecord) == P + 4, "ProgressRecord size");

CHECK_OFFSET(InfoRecord, Width, 0);
CHECK_OFFSET(InfoRecord, Height, 2);
CHECK_OFFSET(InfoRecord, Depth, 4);

CHECK_OFFSET(BitmapInfoHeader, biWidth, 4);
CHECK_OFFSET(BitmapInfoHeader, biHeight, 8);
CHECK_OFFSET(BitmapInfoHeader, biBitCount, 14);
CHECK_OFFSET(BitmapInfoHeader, biCompression, 16);
CHECK_OFFSET(BitmapInfoHeader, biClrUsed, 32);

#if UINTPTR_MAX == 0xFFFFFFFFu
_Static_assert(sizeof(ImageDescriptor) == 26, "ImageDescriptor is 26 bytes on 32-bit hosts");
_Static_assert(offsetof(ImageDescriptor, Header) == 22, "Header at 22 on 32-bit hosts");
#endif

/* A C host's use of the names: results, the cancel value and the exports' types. */
static int32_t(TB_CALL* const probe)(HostFileBlock, InfoRecord*) = GetBitmapInfo;
static int32_t(TB_CALL* const fill)(int32_t, ImageDescriptor*) = zeroimage;
_Static_assert(ERR_CANCELLED == TB_PROGRESS_CANCEL, "cancel value");
_Static_assert(ERR_BAD_DESCRIPTOR == -501 && ERR_UNSUPPORTED_BILEVEL == -579, "codes");

int host_records_check_uses(void) { return (probe != 0) + (fill != 0); }

CHECK_OFFSET(FileDescription, Result, 4);
CHECK_OFFSET(FileDescription, Flags, 6);
CHECK_OFFSET(FileDescription, Width, 8);
CHECK_OFFSET(FileDescription, Depth, 16);
CHECK_OFFSET(FileDescription, Orientation, 34);
CHECK_OFFSET(FileDescription, ChunkWidth, 36);
CHECK_OFFSET(FileDescription, XResolution, 48);
CHECK_OFFSET(FileDescription, ResolutionUnit, 64);
CHECK_OFFSET(FileDescription, MaxColumns, 68);
CHECK_OFFSET(FileDescription, What, 76);
CHECK_OFFSET(FileDescription, Why, 236);
_Static_assert(sizeof(FileDescription) == 396, "FileDescription size");
