#pragma once
// The plot's data as the program keeps it: a component that follows the log
// model (log_model.h) and reads the values of each line of the board's text
// as it is completed (line_values.h), into the series (plot_series.h), their
// summary (plot_summary.h) and the index of pages by time (plot_pages.h).
// The program's own lines, and a line that holds any of the program's text,
// give no values: the log keeps beside each line whether it is the board's.
//
// Made with the model, before the board's text comes: the lines already in
// the log are read at once, on the GUI thread. Another decimal separator
// reads the whole log again on a thread of its own; meanwhile what is shown
// stays as it was and the lines that come wait, and once done the new
// reading takes the old one's place and reset() is emitted.
//
// A view draws from summary() and asks for the exact samples of a range
// with read_exact(); they come back by exact_ready(), read off the GUI
// thread (exact_reader.h). The values read since come by values_added(),
// each batch telling how many lines had been read after it, so that a view
// joins them to the exact samples without a gap or a repeat.
//
// GUI thread only, as the model is.

#include "app/log_store/line_times.h"
#include "app/plot_data/exact_samples.h"
#include "app/plot_data/line_values.h"
#include "app/plot_data/plot_pages.h"
#include "app/plot_data/plot_reading.h"
#include "app/plot_data/plot_series.h"
#include "app/plot_data/plot_summary.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ExactReader;
class LogModel;

// The values of the lines one append completed, in the log's order.
struct PlotBatch {
    std::vector<PlotValue> values;
    // The feed's count of lines read once this batch was.
    std::uint64_t lines = 0;
};

class PlotData : public QObject {
    Q_OBJECT
public:
    // Exact samples are read back for a range holding at most this many per series.
    static constexpr std::int64_t exact_limit = 100'000;

    using Latest = PlotLatest;

    // Reads the log's lines from its start, then follows its appends.
    explicit PlotData(const LogModel& model, DecimalSeparator separator = DecimalSeparator::point,
                      QObject* parent = nullptr);
    ~PlotData() override;

    DecimalSeparator decimal_separator() const { return separator_; }
    // Reads every line of the log again with `separator`, as the top comment
    // says; the series, their numbers and the summary are then replaced.
    void set_decimal_separator(DecimalSeparator separator);
    // Whether the log is being read again.
    bool rereading() const { return bool(rereading_); }

    const PlotSeries& series() const { return reading_.series; }
    const PlotSummary& summary() const { return reading_.summary; }
    const PlotPages& pages() const { return reading_.pages; }
    // Each series' latest value (by series number).
    const std::vector<Latest>& latest() const { return reading_.latest; }
    // Lines of the log read so far (complete lines, the program's counted).
    std::uint64_t lines_read() const { return reading_.lines; }

    // Asks for the exact samples at times in [from, to); a new ask or
    // cancel_exact() drops the one under way. Returns the generation that
    // exact_ready() will carry.
    std::uint64_t read_exact(LineTime from, LineTime to);
    void cancel_exact();
    // The request read_exact() hands over, for tests and benchmarks that read
    // on their own thread.
    ExactRequest exact_request(LineTime from, LineTime to) const;

    // Bytes the plot keeps beyond the log, for the benchmarks.
    std::size_t memory_size() const { return reading_.memory_size(); }

signals:
    // A series got its first value; its number is series().count() - 1.
    void series_added(int series);
    // The lines an append completed gave these values.
    void values_added(const PlotBatch& batch);
    // The answer to the last read_exact().
    void exact_ready(std::shared_ptr<const ExactSamples> samples);
    // The series and summary were read again from the start.
    void reset();

private slots:
    void take_rereading();

private:
    struct Rereading;

    void log_appended();
    void read_blocks();
    std::int64_t page_of(qint64 block) const;
    void stop_rereading();

    const LogModel& model_;
    DecimalSeparator separator_;
    PlotReading reading_;

    // The line being read: its first block and the bytes of its blocks
    // before the last, which is still open.
    qint64 next_block_ = 0;
    qint64 line_first_block_ = 0;
    // The page of the last block read.
    std::int64_t current_page_ = -1;
    std::string line_;
    PlotBatch batch_;

    std::unique_ptr<Rereading> rereading_;
    ExactReader* reader_ = nullptr;
};
