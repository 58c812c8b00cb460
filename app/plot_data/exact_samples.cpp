/*
 * Walks the requested runs in order, decompresses their pages one at a time, has PageLines cut and
 * join the lines, and files the values of the board's lines in range under their series number.
 * Samples go straight into the result, so a cancelled read still returns what it had gathered. A
 * false from the line callback passes up through PageLines to the loop over runs and ends the
 * whole read.
 */
#include "app/plot_data/exact_samples.h"

#include "app/plot_data/page_lines.h"

namespace {

// Cancellation is looked at every this many lines, and between pages.
constexpr int lines_between_looks = 4096;

class ExactRead {
public:
    ExactRead(const ExactRequest& request, ExactSamples& samples, const std::atomic<bool>& cancelled)
        : request_(request), samples_(samples), cancelled_(cancelled)
    {
    }

    // False once the read is to end: cancelled, or too many samples.
    bool read(const ExactRequest::Run& run)
    {
        // Made anew for each run, so that a line left open at the end of one is not joined to the
        // first page of the next.
        PageLines lines(run.starts_line);
        const auto take = [this](std::string_view line, LineTime time, bool board, std::int64_t, std::int64_t) {
            return take_line(line, time, board);
        };
        for (const ExactRequest::Page& page : run.pages) {
            if (cancelled())
                return false;
            reader_.read(*page.page, text_);
            if (!lines.read(page.number, text_, reader_.times(*page.page), page.page->board(), take))
                return false;
        }
        return !run.with_tail || lines.read(-1, run.tail, run.tail_times, run.tail_board, take);
    }

private:
    bool cancelled()
    {
        if (cancelled_.load(std::memory_order_relaxed))
            samples_.cancelled = true;
        return samples_.cancelled;
    }

    bool take_line(std::string_view line, LineTime time, bool board)
    {
        // Counted before the filter on time, so that a long stretch of lines out of range still
        // notices a cancel.
        if (++lines_ % lines_between_looks == 0 && cancelled())
            return false;
        if (!board || time < request_.from || time >= request_.to)
            return true;
        read_line_values(line, request_.separator, values_);
        for (const LineValue& value : values_) {
            series_key(value, key_);
            const auto found = request_.series.find(key_);
            if (found == request_.series.end())
                continue;
            std::vector<PlotSample>& series = samples_.series[std::size_t(found->second)];
            // Tested before the push: with a limit of 100, the 101st sample ends the read.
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
    std::vector<LineValue> values_;
    std::string key_;
    std::uint64_t lines_ = 0;
};

} // namespace

ExactSamples read_exact_samples(const ExactRequest& request, const std::atomic<bool>& cancelled)
{
    ExactSamples samples;
    samples.from = request.from;
    samples.to = request.to;
    samples.lines = request.lines;
    samples.generation = request.generation;
    // A series without samples keeps an empty vector. The numbers in the request's map must be
    // below series_count, as take_line indexes without a check.
    samples.series.resize(std::size_t(request.series_count));
    ExactRead read(request, samples, cancelled);
    for (const ExactRequest::Run& run : request.runs)
        if (!read.read(run))
            break;
    return samples;
}
