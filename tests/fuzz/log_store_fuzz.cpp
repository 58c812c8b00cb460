// The log's storage under libFuzzer: the input picks the pages' size, how
// many stay decompressed and the compressor's backlog, then the chunks
// appended and when the store is compared with a plain string
// (support/log_store_check.h). A difference aborts, so the fuzzer keeps the
// input that shows it.
#include "support/log_store_check.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The input's bytes in order, then zeros.
class InputSource : public ChunkSource {
public:
    InputSource(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}
    std::uint8_t byte() override { return at_ < end_ ? *at_++ : 0; }
    bool exhausted() const { return at_ >= end_; }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

void fail_on(const QString& difference, const char* when)
{
    if (difference.isEmpty())
        return;
    std::fprintf(stderr, "log storage differs from its text %s: %s\n", when, qPrintable(difference));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputSource source(data, size);
    LogStore::Setup setup;
    // Mostly pages of a few blocks at most; sometimes the real size.
    const int kind = source.below(8);
    setup.page_size = kind == 0 ? LogStore::Setup().page_size : kind == 1 ? 1 + source.below(20'000) : 1 + source.below(600);
    setup.hot_pages = 1 + source.below(3);
    setup.pending_pages = source.below(3);
    LogStoreCheck check(setup);
    // Bounded, so that an input runs in milliseconds: a comparison costs the
    // whole text.
    constexpr int samples = 40;
    int comparisons = 8;
    while (!source.exhausted() && check.expected().size() < 30'000) {
        check.append(next_chunk(source));
        if (source.below(4) == 0 && comparisons-- > 0)
            fail_on(check.differences(source, samples), "after an append");
    }
    check.store().wait_for_compressor();
    fail_on(check.differences(source, samples), "at the end");
    return 0;
}
