// Find in the log: how fast the matcher scans board-like text, what the page
// filters cost and spare, and the search over a large log of zstd pages.
// Figures are `name value unit` lines on standard output.
//
//   norvika-bench-find scan [mb]             the matcher alone over pages in memory
//   norvika-bench-find pages [mb] [page_kib] zstd pages: decompression alone and with the scan; filters
//   norvika-bench-find log [gb] [page_kib] [rare]  the search thread over a log of that size (rare: only the rare text)
//
// The board-like text: a time stamp growing by 100 ± 2 ms, a temperature and
// a humidity as random walks, four ADC values moving ± 6 a line, "OK" on 99 %
// of lines, a French message with accents on 0.5 % of them. The common search
// text is "OK" (on 99 % of lines), the rare one a message on a handful of lines.
#include "app/log_search/log_search.h"
#include "app/log_search/page_filter.h"
#include "app/log_search/text_matcher.h"
#include "app/log_search/utf8_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* common_text = "OK";
constexpr const char* rare_text = "surchauffe du régulateur";
// Not in the text at all, for the false positives of the filters.
const std::vector<const char*> absent_texts = {"capteur de pression", "xylophone", "Zürich", "défaut moteur 9",
                                               "température critique", "qwerty", "journal vide", "ERREUR 404"};

void print(const char* name, double value, const char* unit)
{
    std::printf("%s %.4g %s\n", name, value, unit);
    std::fflush(stdout);
}


class BoardLines {
public:
    explicit BoardLines(unsigned seed) : random_(seed) {}

    std::string line()
    {
        static const char* const messages[] = {
            "Étalonnage du capteur terminé", "Température élevée : vérifiez la ventilation",
            "Humidité hors plage, réessai dans 5 s", "Redémarrage du module après coupure",
            "Batterie faible : économie d'énergie activée", "Réception d'une commande inconnue",
            "Mémoire pleine, données anciennes effacées", "Connexion établie avec la passerelle"};
        time_ += 0.100 + std::uniform_int_distribution<int>(-2, 2)(random_) / 1000.0;
        temperature_ += std::normal_distribution<double>(0, 0.03)(random_);
        humidity_ += std::normal_distribution<double>(0, 0.05)(random_);
        for (int& adc : adc_)
            adc = std::clamp(adc + std::uniform_int_distribution<int>(-6, 6)(random_), 0, 1023);
        const int roll = std::uniform_int_distribution<int>(0, 999)(random_);
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "t=%.3f T=%.2f H=%.2f ADC=%d,%d,%d,%d %s", time_, temperature_,
                      humidity_, adc_[0], adc_[1], adc_[2], adc_[3], roll < 10 ? "ALERTE" : "OK");
        std::string text = buffer;
        if (roll >= 10 && roll < 15)
            text += std::string(" ") + messages[std::uniform_int_distribution<int>(0, 7)(random_)];
        return text + "\n";
    }

    // Whole lines up to about `bytes`.
    std::string text(std::size_t bytes)
    {
        std::string out;
        out.reserve(bytes + 256);
        while (out.size() < bytes)
            out += line();
        return out;
    }

private:
    std::mt19937_64 random_;
    double time_ = 123456.789;
    double temperature_ = 21.53;
    double humidity_ = 45.20;
    int adc_[4] = {512, 498, 1023, 3};
};

// `text` cut into pages of about `page_size` bytes, each ending with a line.
std::vector<std::string> cut_into_pages(const std::string& text, std::size_t page_size)
{
    std::vector<std::string> pages;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t cut = std::min(text.size(), from + page_size);
        if (cut < text.size()) {
            const std::size_t line_end = text.rfind('\n', cut - 1);
            cut = line_end != std::string::npos && line_end >= from ? line_end + 1 : cut;
        }
        pages.push_back(text.substr(from, cut - from));
        from = cut;
    }
    return pages;
}

// The board text with the rare text on a handful of lines.
std::string board_text(std::size_t bytes, unsigned seed, int rare_lines)
{
    BoardLines lines(seed);
    std::string text = lines.text(bytes);
    std::mt19937 random(seed);
    for (int i = 0; i < rare_lines; ++i) {
        const std::size_t at = text.find('\n', std::uniform_int_distribution<std::size_t>(0, text.size() - 2)(random));
        text.insert(at, std::string(" ") + rare_text);
    }
    return text;
}

std::size_t scan_count(const TextMatcher& matcher, const std::vector<std::string>& pages)
{
    std::size_t count = 0;
    for (const std::string& page : pages)
        matcher.scan(page, 0, page.size(), [&](std::size_t, std::size_t) {
            ++count;
            return true;
        });
    return count;
}

double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// This thread's CPU time, best of three: speeds per core, on a shared machine.
template <class F>
double best_seconds(F&& run)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = thread_cpu_seconds();
        run();
        best = std::min(best, thread_cpu_seconds() - start);
    }
    return best;
}

void bench_scan(int mb)
{
    const std::string text = board_text(std::size_t(mb) << 20, 1, 5);
    const std::vector<std::string> pages = cut_into_pages(text, 256 << 10);
    const double gb = double(text.size()) / 1e9;
    for (const auto& [name, needle] : {std::pair{"common", common_text}, std::pair{"rare", rare_text}}) {
        const TextMatcher matcher(QString::fromUtf8(needle));
        std::size_t count = 0;
        const double seconds = best_seconds([&] { count = scan_count(matcher, pages); });
        print((std::string("find_scan_") + name + "_gbps").c_str(), gb / seconds, "GB/s");
        print((std::string("find_scan_") + name + "_matches").c_str(), double(count), "count");
    }
    // UTF-16 offsets: every byte of the text counted.
    std::int64_t units = 0;
    const double seconds = best_seconds([&] {
        for (const std::string& page : pages)
            units += utf16_length_of_utf8(page);
    });
    print("find_utf16_count_gbps", gb / seconds, "GB/s");
}

struct Compressed {
    std::string blob;
    std::size_t size = 0;
};

Compressed compress(const std::string& page, int level)
{
    Compressed out;
    out.size = page.size();
    out.blob.resize(ZSTD_compressBound(page.size()));
    out.blob.resize(ZSTD_compress(out.blob.data(), out.blob.size(), page.data(), page.size(), level));
    return out;
}

void decompress(ZSTD_DCtx* context, const Compressed& page, std::string& out)
{
    out.resize(page.size);
    ZSTD_decompressDCtx(context, out.data(), out.size(), page.blob.data(), page.blob.size());
}

void bench_pages(int mb, int page_kib)
{
    const std::string text = board_text(std::size_t(mb) << 20, 2, 5);
    const std::vector<std::string> pages = cut_into_pages(text, std::size_t(page_kib) << 10);
    const double gb = double(text.size()) / 1e9;
    std::vector<Compressed> compressed;
    for (const std::string& page : pages)
        compressed.push_back(compress(page, 1));

    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::string buffer;
    const double decompress_seconds = best_seconds([&] {
        for (const Compressed& page : compressed)
            decompress(context, page, buffer);
    });
    print("find_zstd1_decompress_gbps", gb / decompress_seconds, "GB/s");
    for (const auto& [name, needle] : {std::pair{"common", common_text}, std::pair{"rare", rare_text}}) {
        const TextMatcher matcher(QString::fromUtf8(needle));
        const double seconds = best_seconds([&] {
            for (const Compressed& page : compressed) {
                decompress(context, page, buffer);
                matcher.scan(buffer, 0, buffer.size(), [](std::size_t, std::size_t) { return true; });
            }
        });
        print((std::string("find_decompress_and_scan_") + name + "_gbps").c_str(), gb / seconds, "GB/s");
        print((std::string("find_decompress_and_scan_") + name + "_vs_decompress").c_str(),
              decompress_seconds / seconds, "x");
    }
    ZSTD_freeDCtx(context);

    // Filters: their size, the time to build them, what they let through.
    PageFilterBuilder builder;
    std::vector<std::shared_ptr<const PageFilter>> filters;
    std::size_t filter_bytes = 0, trigrams = 0;
    const double build_start = thread_cpu_seconds();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string_view before =
            i == 0 ? std::string_view() : std::string_view(pages[i - 1]).substr(pages[i - 1].size() - 8);
        filters.push_back(builder.build(pages[i], before));
        trigrams += builder.last_trigram_count();
        filter_bytes += filters.back() ? filters.back()->memory_size() : 0;
    }
    const double build_seconds = thread_cpu_seconds() - build_start;
    const auto kept = std::count_if(filters.begin(), filters.end(), [](const auto& f) { return bool(f); });
    print("find_filter_build_mbps", double(text.size()) / 1e6 / build_seconds, "MB/s");
    print("find_filter_bytes_per_byte", double(filter_bytes) / double(text.size()), "B/B");
    print("find_filter_pages_with_filter", double(kept) / double(pages.size()), "share");
    print("find_filter_trigrams_per_page", double(trigrams) / double(pages.size()), "count");

    // Per trigram: random trigrams of letters not in the text.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::size_t asked = 0, admitted = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t hash = trigram_hash(char32_t(letter(random)), char32_t(letter(random)) + 0x100, 'q');
        for (const auto& filter : filters)
            if (filter) {
                ++asked;
                admitted += filter->may_hold(hash);
            }
    }
    print("find_filter_trigram_false_positive_rate", double(admitted) / double(asked), "share");
    // Per page: search texts found nowhere, yet pages their filters let through.
    std::size_t pages_asked = 0, pages_admitted = 0;
    for (const char* absent : absent_texts) {
        const TextMatcher matcher(QString::fromUtf8(absent));
        const std::vector<std::uint64_t> hashes = trigram_hashes(matcher);
        for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
            const PageFilter* reach[] = {filters[i].get(), filters[i + 1].get()};
            ++pages_asked;
            pages_admitted += match_may_start_in(hashes, reach);
        }
    }
    print("find_filter_page_false_positive_rate", double(pages_admitted) / double(pages_asked), "share");
}

// A log of `gb` gigabytes made of a few dozen distinct compressed pages over
// and over, one page of them (three quarters in) holding the rare text.
struct BigLog {
    std::vector<SearchPage> pages;
    qint64 end_offset = 0;
    std::size_t bytes = 0;
};

BigLog big_log(double gb, int page_kib)
{
    constexpr std::size_t distinct = 48;
    const std::size_t page_size = std::size_t(page_kib) << 10;
    const std::vector<std::string> texts = cut_into_pages(board_text(distinct * page_size, 4, 0), page_size);
    std::string rare_page = board_text(page_size, 5, 0);
    const std::size_t rare_at = rare_page.find('\n', rare_page.size() / 2);
    rare_page.insert(rare_at, std::string(" ") + rare_text);

    struct Distinct {
        std::shared_ptr<const Compressed> page;
        std::int64_t units = 0;
    };
    auto make = [](const std::string& text) {
        return Distinct{std::make_shared<const Compressed>(compress(text, 1)), utf16_length_of_utf8(text)};
    };
    std::vector<Distinct> made;
    for (const std::string& text : texts)
        made.push_back(make(text));
    const Distinct rare = make(rare_page);

    auto tail_of = [](const std::string& text) { return std::string_view(text).substr(text.size() - 8); };
    PageFilterBuilder builder;
    std::vector<std::shared_ptr<const PageFilter>> filters;
    for (std::size_t i = 0; i < made.size(); ++i)
        filters.push_back(builder.build(texts[i], tail_of(texts[(i + made.size() - 1) % made.size()])));

    const auto count = std::size_t(gb * 1e9 / double(page_size));
    const std::size_t rare_index = count * 3 / 4;
    const auto context = std::shared_ptr<ZSTD_DCtx>(ZSTD_createDCtx(), ZSTD_freeDCtx);
    BigLog log;
    qint64 offset = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t which = k % made.size();
        const Distinct& page = k == rare_index ? rare : made[which];
        SearchPage record;
        record.first_offset = offset;
        record.size = qint64(page.page->size);
        if (k == rare_index)
            record.filter = builder.build(rare_page, tail_of(texts[(which + made.size() - 1) % made.size()]));
        else if (k == rare_index + 1)
            record.filter = builder.build(texts[which], tail_of(rare_page));
        else
            record.filter = filters[which];
        // Only the search thread reads, so one decompression context serves.
        record.read = [compressed = page.page, context](std::string& out) { decompress(context.get(), *compressed, out); };
        offset += page.units;
        log.bytes += page.page->size;
        log.pages.push_back(std::move(record));
    }
    log.end_offset = offset;
    return log;
}

// Runs the event loop until `done` (checked at each report) or 120 s.
void wait_for(LogSearch& search, const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    const auto connection = QObject::connect(&search, &LogSearch::reported, &loop, [&] {
        if (done())
            loop.quit();
    });
    if (!done())
        loop.exec();
    QObject::disconnect(connection);
}

void bench_log(double gb, int page_kib, bool rare_only)
{
    BigLog log = big_log(gb, page_kib);
    const double log_gb = double(log.bytes) / 1e9;
    print("find_log_gb", log_gb, "GB");
    const qint64 middle = log.pages[log.pages.size() / 2].first_offset;
    const qint64 before_rare = log.pages[log.pages.size() * 3 / 4 - 2].first_offset;

    LogSearch search;
    // Decompression alone, of the same pages, on this thread.
    std::string buffer;
    const double decompress_start = thread_cpu_seconds();
    for (const SearchPage& page : log.pages)
        page.read(buffer);
    const double decompress_gbps = log_gb / (thread_cpu_seconds() - decompress_start);
    print("find_log_zstd1_decompress_cpu_gbps", decompress_gbps, "GB/s");

    const qint64 end = log.end_offset;
    search.log_grew(std::move(log.pages), SearchTail{end, {}});
    SearchReport last;
    bool found = false;
    QObject::connect(&search, &LogSearch::reported, [&](const SearchReport& report) { last = report; });
    QObject::connect(&search, &LogSearch::match_found, [&](qint64, qint64) { found = true; });

    auto measure = [&](const char* name, const char* text, qint64 from) {
        found = false;
        last = SearchReport{};
        QElapsedTimer timer;
        timer.start();
        const double cpu_start = process_cpu_seconds();
        search.search(QString::fromUtf8(text), from);
        wait_for(search, [&] { return found; });
        print((std::string("find_") + name + "_first_match_ms").c_str(), double(timer.nsecsElapsed()) / 1e6, "ms");
        wait_for(search, [&] { return last.count_complete; });
        const double total = double(timer.nsecsElapsed()) / 1e9;
        print((std::string("find_") + name + "_count_s").c_str(), total, "s");
        print((std::string("find_") + name + "_count_gbps").c_str(), log_gb / total, "GB/s");
        // The search thread's own speed: the GUI thread only waits meanwhile.
        const double cpu_gbps = log_gb / (process_cpu_seconds() - cpu_start);
        print((std::string("find_") + name + "_count_cpu_gbps").c_str(), cpu_gbps, "GB/s");
        print((std::string("find_") + name + "_count_vs_decompress").c_str(), cpu_gbps / decompress_gbps, "x");
        print((std::string("find_") + name + "_matches").c_str(), double(last.count), "count");
    };
    measure("rare_near", rare_text, before_rare);
    if (!rare_only)
        measure("common_near", common_text, middle);
}

int usage()
{
    std::fprintf(stderr, "usage: norvika-bench-find scan [mb] | pages [mb] [page_kib] | log [gb] [page_kib]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    const double size = argc > 2 ? std::atof(argv[2]) : 0;
    const int page_kib = argc > 3 ? std::atoi(argv[3]) : 256;
    if (command == "scan")
        bench_scan(size > 0 ? int(size) : 256);
    else if (command == "pages")
        bench_pages(size > 0 ? int(size) : 256, page_kib);
    else if (command == "log")
        bench_log(size > 0 ? size : 4, page_kib, argc > 4 && std::string(argv[4]) == "rare");
    else
        return usage();
    return 0;
}
