#include "bench/long_haul.h"

#include "app/log_rows/log_layout.h"
#include "app/log_store/log_store.h"
#include "bench/bench_support.h"
#include "bench/corpus.h"

#include <QApplication>
#include <QString>

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

constexpr std::size_t chunk_size = 4096;
constexpr double gigabyte = 1024.0 * 1024 * 1024;
constexpr std::size_t mebibyte = 1024 * 1024;

// The layers under the widget that a drain appends through, one call each:
// the storage and the view's rows (index and counter) at the width of a log
// pane about 600 px wide, in the application's font.
class LogLayers {
public:
    LogLayers() : layout_(store_) { layout_.set_format(QApplication::font(), 600); }
    void append(const QString& chunk, LineTime time) { layout_.text_appended(store_.append(chunk, time)); }
    // Work left to other threads, or to the view's idle time, is done.
    void settle()
    {
        store_.wait_for_compressor();
        layout_.count_all();
    }
    const LogStore& store() const { return store_; }
    const LogLayout& layout() const { return layout_; }

private:
    LogStore store_;
    LogLayout layout_;
};

// Times like a board's as the reader takes them: a line every 100 ms ± 2,
// read at the first of the reader's 10 ms polls after it came, each poll a
// little late, as sleeps are. Text without a break comes in pieces of at most
// `piece_limit` bytes at that pace. Seeded: the same on every run.
class BoardClock {
public:
    static constexpr std::size_t piece_limit = 120;
    struct Read {
        QString text;
        LineTime time;
    };

    // The reads the reader would make of `bytes`, which go on from the last call's.
    std::vector<Read> reads(std::string_view bytes)
    {
        std::vector<Read> reads;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t newline = bytes.find('\n', at);
            std::size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
            if (end - at > piece_limit) {
                end = at + piece_limit;
                // Never in the middle of a character.
                while (end > at + 1 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
                    --end;
            }
            // The rest of a line that the last chunk cut came with it.
            if (!mid_line_) {
                arrival_us_ += 100'000 + std::int64_t(random_.between(-2000, 2000));
                while (poll_us_ < arrival_us_)
                    poll_us_ += 10'000 + std::int64_t(random_.between(0, 300));
            }
            const LineTime time = start_ms + poll_us_ / 1000;
            const QString text = QString::fromUtf8(bytes.data() + at, qsizetype(end - at));
            if (!reads.empty() && reads.back().time == time)
                reads.back().text += text;
            else
                reads.push_back({text, time});
            mid_line_ = end == bytes.size() && bytes[end - 1] != '\n';
            at = end;
        }
        return reads;
    }

private:
    // 2026-12-16 08:00:00 UTC.
    static constexpr LineTime start_ms = 1'797'408'000'000;
    CorpusRandom random_{7};
    std::int64_t arrival_us_ = 0;
    std::int64_t poll_us_ = 0;
    bool mid_line_ = false;
};

// A text served in chunks of about 4 KB, each ending after a whole character.
class TextStream {
public:
    virtual ~TextStream() = default;

    std::string_view next_chunk()
    {
        if (buffer_.size() - at_ < 2 * chunk_size) {
            buffer_.erase(0, at_);
            at_ = 0;
            refill(buffer_);
        }
        const std::size_t left = buffer_.size() - at_;
        std::size_t n = std::min(chunk_size, left);
        while (n > chunk_size - 4 && n < left && (static_cast<unsigned char>(buffer_[at_ + n]) & 0xC0) == 0x80)
            --n;
        const std::string_view chunk(buffer_.data() + at_, n);
        at_ += n;
        return chunk;
    }

protected:
    // Adds at least a megabyte.
    virtual void refill(std::string& buffer) = 0;

private:
    std::string buffer_;
    std::size_t at_ = 0;
};

class CorpusStream : public TextStream {
public:
    explicit CorpusStream(std::unique_ptr<Corpus> corpus) : corpus_(std::move(corpus)) {}

protected:
    void refill(std::string& buffer) override { corpus_->generate(buffer, mebibyte); }

private:
    std::unique_ptr<Corpus> corpus_;
};

// A file's text, from its start again when the run needs more, which it says.
class FileStream : public TextStream {
public:
    FileStream(std::string path, std::FILE* file, double gigabytes)
        : path_(std::move(path)), file_(file), gigabytes_(gigabytes)
    {
    }
    ~FileStream() override { std::fclose(file_); }

protected:
    void refill(std::string& buffer) override
    {
        const std::size_t start = buffer.size();
        buffer.resize(start + mebibyte);
        std::size_t got = std::fread(buffer.data() + start, 1, mebibyte, file_);
        if (got == 0) {
            if (!said_again_)
                std::fprintf(stderr, "long-haul: %s holds %.1f MB; its text is appended again to reach %.2f GB\n",
                             path_.c_str(), double(std::ftell(file_)) / mebibyte, gigabytes_);
            said_again_ = true;
            std::rewind(file_);
            got = std::fread(buffer.data() + start, 1, mebibyte, file_);
        }
        buffer.resize(start + got);
    }

private:
    std::string path_;
    std::FILE* file_;
    double gigabytes_;
    bool said_again_ = false;
};

// What zstd -1 makes of the same text cut into independent 1 MiB pieces.
class Zstd1Pieces {
public:
    Zstd1Pieces() : context_(ZSTD_createCCtx()), frame_(ZSTD_compressBound(mebibyte), '\0') {}
    ~Zstd1Pieces() { ZSTD_freeCCtx(context_); }

    void add(std::string_view bytes)
    {
        piece_.append(bytes);
        if (piece_.size() >= mebibyte) {
            compress(mebibyte);
            piece_.erase(0, mebibyte);
        }
    }
    std::uint64_t finish()
    {
        if (!piece_.empty())
            compress(piece_.size());
        piece_.clear();
        return compressed_;
    }

private:
    void compress(std::size_t size)
    {
        const std::size_t n = ZSTD_compressCCtx(context_, frame_.data(), frame_.size(), piece_.data(), size, 1);
        compressed_ += ZSTD_isError(n) ? size : n;
    }

    ZSTD_CCtx* context_;
    std::string frame_;
    std::string piece_;
    std::uint64_t compressed_ = 0;
};

// Wall-clock time of every append in microsecond steps, and the appending
// thread's CPU time of the first and last few.
class AppendTimes {
public:
    static constexpr std::size_t kept = 4096;

    void add(double wall_us, double cpu_us)
    {
        ++histogram_[std::min(std::size_t(wall_us), histogram_.size() - 1)];
        longest_us_ = std::max(longest_us_, wall_us);
        longest_cpu_us_ = std::max(longest_cpu_us_, cpu_us);
        if (first_cpu_.size() < kept)
            first_cpu_.push_back(cpu_us);
        last_cpu_[count_ % kept] = cpu_us;
        ++count_;
    }
    double percentile_us(double share) const
    {
        const auto wanted = std::uint64_t(double(count_) * share);
        std::uint64_t seen = 0;
        for (std::size_t us = 0; us < histogram_.size(); ++us) {
            seen += histogram_[us];
            if (seen > wanted)
                return double(us) + 1;
        }
        return longest_us_;
    }
    double longest_us() const { return longest_us_; }
    double longest_cpu_us() const { return longest_cpu_us_; }
    double first_median_cpu_us() const { return median(first_cpu_); }
    double last_median_cpu_us() const
    {
        return median(std::vector<double>(last_cpu_.begin(), last_cpu_.begin() + std::min<std::uint64_t>(count_, kept)));
    }

private:
    static double median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
        return values[values.size() / 2];
    }

    // Up to a second; longer ones count in the last step.
    std::vector<std::uint32_t> histogram_ = std::vector<std::uint32_t>(1'000'000);
    double longest_us_ = 0;
    double longest_cpu_us_ = 0;
    std::vector<double> first_cpu_;
    std::vector<double> last_cpu_ = std::vector<double>(kept);
    std::uint64_t count_ = 0;
};

struct MemorySample {
    double resident = 0;
    double heap_in_use = 0;
    double text = 0;
};

MemorySample sample_memory(LogLayers& layers)
{
    layers.settle();
    MemorySample sample;
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    sample.resident = double(resident) * double(sysconf(_SC_PAGESIZE));
    const struct mallinfo2 heap = mallinfo2();
    sample.heap_in_use = double(heap.uordblks) + double(heap.hblkhd);
    sample.text = double(layers.store().utf8_size());
    return sample;
}

std::unique_ptr<TextStream> open_stream(const std::string& source, double gigabytes)
{
    if (auto corpus = Corpus::make(source))
        return std::make_unique<CorpusStream>(std::move(corpus));
    std::FILE* file = std::fopen(source.c_str(), "rb");
    if (!file) {
        std::perror(source.c_str());
        return nullptr;
    }
    return std::make_unique<FileStream>(source, file, gigabytes);
}

// What reading the log back costs once it is long: a block of a page out of
// the cache (decompressed and cut into blocks again), a snapshot for a search
// thread, and that thread's reading of the pages' texts.
void print_read_costs(const std::string& prefix, const LogLayers& layers)
{
    const LogStore& store = layers.store();
    CorpusRandom random(42);
    std::vector<double> reads;
    for (int n = 0; n < 201; ++n) {
        const auto block = qint64(random.next() % std::uint64_t(store.block_count()));
        const auto start = std::chrono::steady_clock::now();
        volatile qsizetype sink = store.block_text(block).size();
        (void)sink;
        reads.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(reads.begin(), reads.end());
    print(prefix + "block_of_a_cold_page_median", reads[reads.size() / 2], "us");
    print(prefix + "block_of_a_cold_page_worst", reads.back(), "us");

    auto start = std::chrono::steady_clock::now();
    const LogStore::Snapshot snapshot = store.snapshot();
    print(prefix + "snapshot", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
          "ms");
    PageReader reader;
    std::uint64_t bytes = 0;
    start = std::chrono::steady_clock::now();
    for (std::size_t page = 0; page < snapshot.pages.size() && bytes < 256 * mebibyte; ++page)
        bytes += reader.text(*snapshot.pages[page])->size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    print(prefix + "snapshot_read", double(bytes) / mebibyte / seconds, "MB/s");
}

int long_haul(const std::string& source, double gigabytes)
{
    std::unique_ptr<TextStream> stream = open_stream(source, gigabytes);
    if (!stream)
        return 1;
    const std::string prefix = "long_haul_" + (Corpus::make(source) ? source : std::string("file")) + "_";
    const auto total = std::uint64_t(gigabytes * gigabyte);

    LogLayers layers;
    BoardClock clock;
    Zstd1Pieces zstd1;
    AppendTimes times;
    MemorySample quarter;
    bool quarter_taken = false;
    std::uint64_t appended = 0;
    const auto start = std::chrono::steady_clock::now();
    while (appended < total) {
        const std::string_view bytes = stream->next_chunk();
        if (bytes.empty()) {
            std::fprintf(stderr, "long-haul: %s holds no text\n", source.c_str());
            return 1;
        }
        // Appended as the reader's reads of it, each with its time; the
        // costs below are those of the 4 KB.
        const std::vector<BoardClock::Read> reads = clock.reads(bytes);
        zstd1.add(bytes);
        const double cpu_start = thread_cpu_us();
        const auto wall_start = std::chrono::steady_clock::now();
        for (const BoardClock::Read& read : reads)
            layers.append(read.text, read.time);
        const double wall_us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall_start).count();
        times.add(wall_us, thread_cpu_us() - cpu_start);
        appended += bytes.size();
        if (!quarter_taken && appended >= total / 4) {
            quarter = sample_memory(layers);
            quarter_taken = true;
        }
    }
    const MemorySample end = sample_memory(layers);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double zstd1_bytes = double(zstd1.finish());
    const double text = end.text - quarter.text;
    const LogStore::Counters counters = layers.store().counters();

    print(prefix + "text", double(appended) / gigabyte, "GB");
    print(prefix + "time", seconds, "s");
    print(prefix + "rss_growth_per_byte", (end.resident - quarter.resident) / text, "B/B");
    print(prefix + "heap_in_use_per_byte", (end.heap_in_use - quarter.heap_in_use) / text, "B/B");
    print(prefix + "zstd1_per_byte", zstd1_bytes / double(appended), "B/B");
    print(prefix + "rss_growth_vs_zstd1", (end.resident - quarter.resident) / text / (zstd1_bytes / double(appended)),
          "x");
    print(prefix + "kept_per_byte", double(counters.kept_bytes) / end.text, "B/B");
    // The search's page filters, in the resident figures above too.
    print(prefix + "filter_per_byte", double(counters.filter_bytes) / end.text, "B/B");
    // The lines' times, likewise, from a board's clock (BoardClock).
    print(prefix + "times_per_byte", double(counters.times_bytes) / end.text, "B/B");
    print(prefix + "pages_compressed_by_appender",
          100.0 * double(counters.compressed_by_appender) / double(std::max<qint64>(1, counters.sealed_pages)), "%");
    print(prefix + "append_p99_ms", times.percentile_us(0.99) / 1000, "ms");
    print(prefix + "append_longest_ms", times.longest_us() / 1000, "ms");
    print(prefix + "append_longest_cpu_ms", times.longest_cpu_us() / 1000, "ms");
    print(prefix + "append_cpu_into_empty_median", times.first_median_cpu_us(), "us");
    print(prefix + "append_cpu_at_end_median", times.last_median_cpu_us(), "us");
    print(prefix + "append_at_end_vs_empty", times.last_median_cpu_us() / times.first_median_cpu_us(), "x");
    const RowIndex& index = layers.layout().index();
    print(prefix + "row_index_per_byte", double(index.kept_bytes()) / end.text, "B/B");
    print(prefix + "row_index_per_block", double(index.kept_bytes()) / double(index.block_count()), "B");
    print(prefix + "row_index_detailed_groups",
          100.0 * double(index.detailed_groups()) / double((index.block_count() + RowIndex::group_size - 1) / RowIndex::group_size),
          "%");
    print_read_costs(prefix, layers);
    return 0;
}

int write_corpus(const std::string& name, double megabytes)
{
    const std::unique_ptr<Corpus> corpus = Corpus::make(name);
    if (!corpus)
        return 2;
    const auto total = std::uint64_t(megabytes * mebibyte);
    std::string text;
    for (std::uint64_t written = 0; written < total; written += text.size()) {
        text.clear();
        corpus->generate(text, std::size_t(std::min<std::uint64_t>(mebibyte, total - written)));
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: norvika-bench-log long-haul board|nobreak|random|FILE GB | page-table [mb] | "
                         "corpus board|nobreak|random MB\n");
    return 2;
}

} // namespace

int run_storage_bench(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const std::string command = argv[1];
    if (command == "long-haul")
        return argc == 4 && std::atof(argv[3]) > 0 ? long_haul(argv[2], std::atof(argv[3])) : usage();
    if (command == "page-table")
        return page_table(argc > 2 && std::atof(argv[2]) > 0 ? std::atof(argv[2]) : 64);
    if (command == "corpus")
        return argc == 4 && std::atof(argv[3]) > 0 ? write_corpus(argv[2], std::atof(argv[3])) : usage();
    return -1;
}
