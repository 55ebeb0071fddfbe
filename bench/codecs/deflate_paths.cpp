// Deflate's two paths measured on the same strips: zlib's inflate streamed one row at a time
// through a 32 KiB input buffer, as the codec streams large chunks, against libdeflate
// decoding each strip whole. Pictures: a photo-like one and a document page, with and without
// the horizontal predictor, in strips of 8 KiB and of 64 KiB of rows.
//
// usage: tb_deflate_paths [REPEATS]
#include <zlib.h>

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Picture(bool photo, uint32_t width, uint32_t height, bool predictor) {
    Bytes out(size_t(width) * height * 3);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint8_t v;
            if (photo)
                v = uint8_t((x / 3) * 255 / width + (y * 200) / height + ((seed >> 24) & 7));
            else
                v = ((x / 3 / 6 + y / 11) % 9 == 0 && (seed >> 28) > 3) ? 0 : 255;
            out[size_t(y) * width * 3 + x] = v;
        }
    if (predictor)
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = out.data() + size_t(y) * width * 3;
            for (uint32_t x = width * 3 - 1; x >= 3; --x)
                row[x] = uint8_t(row[x] - row[x - 3]);
        }
    return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 20;
    constexpr uint32_t WIDTH = 2000, HEIGHT = 1500, ROW = WIDTH * 3;
    std::printf("%-10s %-9s %-7s %12s %12s %7s\n", "picture", "predictor", "strip", "zlib MB/s",
                "libdeflate", "ratio");
    for (const bool photo : {true, false})
        for (const bool predictor : {false, true})
            for (const uint32_t stripBytes : {8192u, 65536u}) {
                const Bytes picture = Picture(photo, WIDTH, HEIGHT, predictor);
                const uint32_t rowsPerStrip = std::max(1u, stripBytes / ROW);
                std::vector<Bytes> strips;
                for (uint32_t y = 0; y < HEIGHT; y += rowsPerStrip) {
                    const uint32_t rows = std::min(rowsPerStrip, HEIGHT - y);
                    uLongf size = compressBound(rows * ROW);
                    Bytes s(size);
                    compress2(s.data(), &size, picture.data() + size_t(y) * ROW, rows * ROW, 6);
                    s.resize(size);
                    strips.push_back(std::move(s));
                }
                Bytes row(ROW), whole(size_t(rowsPerStrip) * ROW), input(32768);
                double zlibBest = 1e9, deflateBest = 1e9;
                for (int r = 0; r < repeats; ++r) {
                    auto start = std::chrono::steady_clock::now();
                    z_stream z{};
                    inflateInit(&z);
                    uint64_t sum = 0;
                    for (const Bytes& s : strips) {
                        inflateReset(&z);
                        size_t at = 0;
                        z.avail_in = 0;
                        for (uint32_t k = 0; k < rowsPerStrip; ++k) {
                            z.next_out = row.data();
                            z.avail_out = ROW;
                            while (z.avail_out > 0) {
                                if (z.avail_in == 0 && at < s.size()) {
                                    const size_t n = std::min<size_t>(32768, s.size() - at);
                                    std::copy(s.begin() + at, s.begin() + at + n, input.begin());
                                    at += n;
                                    z.next_in = input.data();
                                    z.avail_in = uInt(n);
                                }
                                if (inflate(&z, Z_NO_FLUSH) == Z_STREAM_END) break;
                            }
                            sum += row[k % ROW];
                        }
                    }
                    inflateEnd(&z);
                    zlibBest = std::min(zlibBest, Seconds(start));
                    start = std::chrono::steady_clock::now();
                    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
                    for (size_t i = 0; i < strips.size(); ++i) {
                        const uint32_t rows =
                            std::min(rowsPerStrip, HEIGHT - uint32_t(i) * rowsPerStrip);
                        size_t made = 0;
                        libdeflate_zlib_decompress(d, strips[i].data(), strips[i].size(),
                                                   whole.data(), size_t(rows) * ROW, &made);
                        sum += whole[i % whole.size()];
                    }
                    libdeflate_free_decompressor(d);
                    deflateBest = std::min(deflateBest, Seconds(start));
                    if (sum == 1) std::puts("");
                }
                const double mb = double(picture.size()) / 1e6;
                std::printf("%-10s %-9s %5u K %12.0f %12.0f %6.2fx\n", photo ? "photo" : "document",
                            predictor ? "yes" : "no", stripBytes / 1024, mb / zlibBest,
                            mb / deflateBest, zlibBest / deflateBest);
            }
}
