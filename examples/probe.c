/* A ten-line host: prints the size of a TIFF file's first image and the bitmap depth that
 * will hold it. Build: cc probe.c $(pkg-config --cflags --libs tiffbridge) */
#include <stdio.h>
#include <tiffbridge/tiffbridge.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HostFileBlock file = TbCreateFileBlock(argv[1]);
    InfoRecord info;
    int32_t result = file ? GetBitmapInfo(file, &info) : ERR_NO_MEMORY;
    if (file) TbFreeFileBlock(file);
    if (result != 0) return fprintf(stderr, "%s: result %d\n", argv[1], (int)result), 1;
    printf("%u x %u, %u bits per pixel\n", info.Width, info.Height, info.Depth);
    return 0;
}
