#include "app/plot_data/exact_samples.h"

#include "app/log_store/page_blocks.h"

namespace {

// Cancellation is looked at every this many lines within a page.
constexpr int lines_between_looks = 4096;

// Reads the lines of one run of pages, whole lines only, in order.
class RunLines {
public:
    RunLines(const ExactRequest& request, ExactSamples& samples, const std::atomic<bool>& cancelled)
        : request_(request), samples_(samples), cancelled_(cancelled)
    {
    }

    // False once the read is to end: cancelled, or too many samples.
    bool read(const ExactRequest::Run& run)
    {
        line_.clear();
        skipping_ = !run.starts_line;
        for (const ExactRequest::Page& page : run.pages) {
            if (cancelled_.load(std::memory_order_relaxed))
                return stop_cancelled();
            reader_.read(*page.page, text_);
            if (!read_page(text_, reader_.times(*page.page), page.page->board()))
                return false;
        }
        if (run.with_tail && !read_page(run.tail, run.tail_times, run.tail_board))
            return false;
        return true;
    }

private:
    bool stop_cancelled()
    {
        samples_.cancelled = true;
        return false;
    }

    bool read_page(const std::string& text, const std::vector<LineTime>& times, const std::vector<bool>& board)
    {
        const PageBlocks blocks = PageBlocks::of_text(text);
        int lines = 0;
        for (std::int64_t i = 0; i < blocks.count(); ++i) {
            const std::string_view bytes(text.data() + blocks.byte(i), std::size_t(blocks.size(i)));
            const bool ends = blocks.ends_line(i);
            if (skipping_) {
                // The end of a line that started before the run.
                skipping_ = !ends;
                continue;
            }
            if (!ends) {
                line_.append(bytes);
                continue;
            }
            const auto index = std::size_t(i);
            const bool from_board = index < board.size() && board[index];
            if (from_board && index < times.size()) {
                if (line_.empty()) {
                    if (!take_line(bytes, times[index]))
                        return false;
                } else {
                    line_.append(bytes);
                    if (!take_line(line_, times[index]))
                        return false;
                }
            }
            line_.clear();
            if (++lines == lines_between_looks) {
                lines = 0;
                if (cancelled_.load(std::memory_order_relaxed))
                    return stop_cancelled();
            }
        }
        return true;
    }

    bool take_line(std::string_view line, LineTime time)
    {
        if (time < request_.from || time >= request_.to)
            return true;
        read_line_values(line, request_.separator, values_);
        for (const LineValue& value : values_) {
            series_key(value, key_);
            const auto found = request_.series.find(key_);
            if (found == request_.series.end())
                continue;
            std::vector<PlotSample>& series = samples_.series[std::size_t(found->second)];
            if (std::int64_t(series.size()) >= request_.limit) {
                samples_.too_many = true;
                for (auto& s : samples_.series)
                    s = {};
                return false;
            }
            series.push_back({time, value.value});
        }
        return true;
    }

    const ExactRequest& request_;
    ExactSamples& samples_;
    const std::atomic<bool>& cancelled_;
    PageReader reader_;
    std::string text_;
    std::string line_;
    bool skipping_ = false;
    std::vector<LineValue> values_;
    std::string key_;
};

} // namespace

ExactSamples read_exact_samples(const ExactRequest& request, const std::atomic<bool>& cancelled)
{
    ExactSamples samples;
    samples.from = request.from;
    samples.to = request.to;
    samples.lines = request.lines;
    samples.generation = request.generation;
    samples.series.resize(std::size_t(request.series_count));
    RunLines lines(request, samples, cancelled);
    for (const ExactRequest::Run& run : request.runs)
        if (!lines.read(run))
            break;
    return samples;
}
