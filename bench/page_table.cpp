// What page size and zstd level to keep the log's pages at: each corpus cut
// into independent pieces of each size and compressed at each level, as the
// storage does with its pages.
#include "bench/long_haul.h"

#include "bench/corpus.h"

#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Elapsed wall time on a monotonic clock, so a system clock adjustment during a run can't skew a
// figure.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int page_table(double megabytes)
{
    const std::size_t total = std::size_t(megabytes * 1024 * 1024);
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    std::printf("%-8s %6s %5s %10s %12s %12s\n", "corpus", "page", "level", "B/B", "compress", "decompress");
    for (std::string_view name : Corpus::names()) {
        std::string text;
        // Generated once per corpus, so that its rows for every page size and level measure the
        // same text.
        Corpus::make(name)->generate(text, total);
        for (std::size_t page : {16u << 10, 64u << 10, 128u << 10, 256u << 10, 1u << 20, 4u << 20}) {
            for (int level : {-1, 1, 2, 3, 6, 9}) {
                // The bound for a full page also covers the shorter last piece. Both buffers are
                // allocated and filled here, outside the timed calls.
                std::string blob(ZSTD_compressBound(page), '\0');
                std::string back(page, '\0');
                std::size_t packed = 0;
                double packing = 0, unpacking = 0;
                for (std::size_t at = 0; at < text.size(); at += page) {
                    // The last piece takes what is left: 100 KB of text in 64 KB pages gives
                    // pieces of 64 KB and 36 KB.
                    const std::size_t size = std::min(page, text.size() - at);
                    auto start = std::chrono::steady_clock::now();
                    // Each call writes a self-contained frame: reusing the context saves its
                    // allocation but carries no history from one piece to the next.
                    const std::size_t n = ZSTD_compressCCtx(cctx.get(), blob.data(), blob.size(), text.data() + at,
                                                            size, level);
                    packing += seconds_since(start);
                    start = std::chrono::steady_clock::now();
                    ZSTD_decompressDCtx(dctx.get(), back.data(), back.size(), blob.data(), n);
                    unpacking += seconds_since(start);
                    packed += n;
                }
                // Both speeds are per megabyte of uncompressed text: 64 MB packed in 0.2 s shows
                // as 320 MB/s.
                const double mb = double(text.size()) / (1024 * 1024);
                std::printf("%-8s %5zuK %5d %10.4f %7.0f MB/s %7.0f MB/s\n", std::string(name).c_str(), page >> 10,
                            level, double(packed) / double(text.size()), mb / packing, mb / unpacking);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
