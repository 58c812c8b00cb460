#include "app/log_save/log_writer.h"

#include "app/log_save/background_priority.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

void add_prefixed(std::string_view text, const LinePrefix& prefix, WritePlace& place, std::string& out)
{
    if (text.empty())
        return;
    if (!prefix) {
        out.append(text);
    } else {
        for (std::size_t at = 0; at < text.size();) {
            if (at > 0 || place.line_start)
                prefix(place.byte + at, out);
            const std::size_t newline = text.find('\n', at);
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
            out.append(text.substr(at, end - at));
            at = end;
        }
    }
    place.line_start = text.back() == '\n';
    place.byte += text.size();
}

LogWriter::LogWriter(LogFile& file, LinePrefix prefix, const std::atomic<bool>* cancel,
                     std::atomic<std::uint64_t>* done)
    : file_(file), prefix_(std::move(prefix)), cancel_(cancel), done_(done)
{
}

bool LogWriter::write(std::string_view text, WritePlace& from)
{
    if (text.empty())
        return true;
    if (!prefix_) {
        // The text as it is: no copy.
        if (!file_.write(text))
            return false;
        from.line_start = text.back() == '\n';
        from.byte += text.size();
    } else {
        out_.clear();
        add_prefixed(text, prefix_, from, out_);
        if (!file_.write(out_))
            return false;
    }
    if (done_)
        done_->fetch_add(text.size(), std::memory_order_relaxed);
    return true;
}

namespace {

// Decompresses the pages of a range ahead of the writing, on two threads
// (decompressing is the slow half of a save: one thread alone kept it at
// about half the disk's speed), each taking every other page. At most
// `ahead` pages wait, decompressed, for the writing; the buffers go round
// between the threads, so a save of gigabytes allocates a few pages' worth
// once instead of a page each time.
class ReadAhead {
public:
    static constexpr std::size_t ahead = 4;

    template <typename Iterator>
    ReadAhead(Iterator first, Iterator last)
    {
        const std::size_t count = std::size_t(last - first);
        const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 2);
        for (std::size_t worker = 0; worker < std::min(workers, count); ++worker)
            threads_.emplace_back([this, first, count, worker, workers] {
                lower_this_thread_priority();
                PageReader reader;
                std::string text;
                for (std::size_t index = worker; index < count; index += workers) {
                    reader.read(**(first + std::ptrdiff_t(index)), text);
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return stop_ || index < taken_ + ahead; });
                    if (stop_)
                        return;
                    Slot& slot = slots_[index % ahead];
                    std::swap(slot.text, text);
                    slot.filled = true;
                    changed_.notify_all();
                }
            });
    }
    ~ReadAhead()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    // The next page's text, in order, in place of what `text` held.
    void next(std::string& text)
    {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[taken_ % ahead];
        changed_.wait(lock, [&] { return slot.filled; });
        // The buffer of the page before goes back to be filled again.
        std::swap(slot.text, text);
        slot.filled = false;
        ++taken_;
        changed_.notify_all();
    }

private:
    struct Slot {
        std::string text;
        bool filled = false;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    // Page index i waits in slot i % ahead, free once page i - ahead is taken.
    std::array<Slot, ahead> slots_;
    std::size_t taken_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

LogWriter::End LogWriter::write(const LogStore::Snapshot& snapshot, WritePlace& from, std::uint64_t to)
{
    const std::uint64_t end = snapshot.tail_span.first_byte + snapshot.tail.size();
    assert(to <= end);
    to = std::min(to, end);
    auto cancelled = [this] { return cancel_ && cancel_->load(std::memory_order_relaxed); };
    // Pages that end before `from` are skipped without being read, and those
    // that start at or after `to` are not read at all.
    auto first = std::partition_point(snapshot.pages.begin(), snapshot.pages.end(), [&](const auto& sealed) {
        return sealed->span.first_byte + sealed->span.size <= from.byte;
    });
    auto last = std::partition_point(first, snapshot.pages.end(),
                                     [&](const auto& sealed) { return sealed->span.first_byte < to; });
    if (first != last) {
        ReadAhead pages(first, last);
        for (auto page = first; page != last; ++page) {
            if (cancelled())
                return End::cancelled;
            const PageSpan& span = (*page)->span;
            pages.next(page_);
            assert(page_.size() == span.size && from.byte >= span.first_byte);
            const std::uint64_t skip = from.byte - span.first_byte;
            const std::uint64_t stop = std::min<std::uint64_t>(to - span.first_byte, page_.size());
            if (!write(std::string_view(page_).substr(skip, stop - skip), from))
                return End::failed;
        }
    }
    if (from.byte < to) {
        if (cancelled())
            return End::cancelled;
        assert(from.byte >= snapshot.tail_span.first_byte);
        const std::uint64_t skip = from.byte - snapshot.tail_span.first_byte;
        if (!write(std::string_view(snapshot.tail).substr(skip, to - from.byte), from))
            return End::failed;
    }
    return End::written;
}
