#pragma once
// The window's PlotSource over the program's PlotData (plot_data.h): names,
// latest values and the summary as the data keeps them, and the exact
// samples of the range in view once read back.
//
// When the window shows a range whose series hold at most
// PlotData::exact_limit samples each, the exact samples are asked for (off
// the GUI thread) and, once they come, drawn instead of the summary. A
// range inside one already read needs no new read; a read that reached the
// end stays live: the values that come afterwards are added to it, so that
// a plot following the end keeps its exact samples without reading again.
//
// An export's rows are read off the GUI thread as well, a slice of time at a
// time, so that everything exported at once never sits in memory.
//
// GUI thread only, but for the RowReader that rows() returns.

#include "app/plot_data/plot_data.h"
#include "app/plot_view/plot_source.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class PlotDataSource : public QObject, public PlotSource {
    Q_OBJECT
public:
    // Rows an export reads at once, at most, across all series.
    static constexpr std::int64_t export_slice_samples = 1'000'000;

    // `data` outlives the source.
    explicit PlotDataSource(PlotData& data, QObject* parent = nullptr);

    int series_count() const override;
    QString series_name(int series) const override;
    int series_left_out() const override;
    std::optional<Sample> latest(int series) const override;
    std::optional<std::pair<LineTime, LineTime>> extent() const override;
    void columns(int series, LineTime from, LineTime to, int count, std::vector<Span>* out) override;
    std::optional<Sample> nearest(int series, LineTime time, LineTime from, LineTime to) override;
    bool exact(LineTime from, LineTime to) const override;
    RowReader rows(LineTime from, LineTime to) const override;

    // Whether a read of exact samples is under way, for tests and benchmarks.
    bool reading() const { return asked_.has_value(); }

private:
    // The exact samples of [from, to), or from `from` on when live: those
    // read, kept as the reader gave them (copying them would stall the GUI
    // thread), then those added since.
    struct Exact {
        LineTime from = 0;
        LineTime to = 0;
        bool live = false;
        std::shared_ptr<const ExactSamples> read;
        std::vector<std::vector<PlotSample>> added;
        // Calls `each` with every sample of `series` at times in [from, to).
        template <class Each>
        void each_in(int series, LineTime from, LineTime to, Each each) const;
    };
    struct Asked {
        std::uint64_t generation = 0;
        LineTime from = 0;
        LineTime to = 0;
        bool live = false;
        // What came while the read ran, added once it is in.
        std::deque<PlotBatch> batches;
    };

    bool covers(LineTime from, LineTime to) const;
    // Asks for the exact samples of [from, to), which hold about `samples`
    // of a series, unless they are in, asked for, or too many.
    void want_exact(LineTime from, LineTime to, std::int64_t samples);
    void values_added(const PlotBatch& batch);
    void exact_ready(const std::shared_ptr<const ExactSamples>& samples);
    void dropped();
    void add_to_exact(const PlotBatch& batch);

    PlotData& data_;
    std::optional<Exact> exact_;
    std::optional<Asked> asked_;
    // The last range found to hold too many samples, not asked for again.
    std::optional<std::pair<LineTime, LineTime>> too_many_;
    std::vector<PlotSummary::Range> ranges_;
};
