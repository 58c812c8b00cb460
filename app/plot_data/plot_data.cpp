#include "app/plot_data/plot_data.h"

#include "app/log_model/log_model.h"
#include "app/plot_data/exact_reader.h"
#include "app/plot_data/page_lines.h"

#include <QMetaObject>

// The whole log read again on a thread of its own, from a snapshot: the
// lines complete when it was taken, which are those the feed had read.
struct PlotData::Rereading {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    // Under mutex, once done.
    std::unique_ptr<PlotReading> done;
    std::thread thread;

    ~Rereading()
    {
        cancelled = true;
        if (thread.joinable())
            thread.join();
    }
};

PlotData::PlotData(const LogModel& model, DecimalSeparator separator, QObject* parent)
    : QObject(parent), model_(model), separator_(separator), reading_(separator), reader_(new ExactReader(this))
{
    connect(reader_, &ExactReader::ready, this, &PlotData::exact_ready);
    connect(&model_, &LogModel::appended, this, [this] { log_appended(); });
    read_blocks();
    batch_.values.clear();
}

PlotData::~PlotData()
{
    stop_rereading();
}

void PlotData::stop_rereading()
{
    rereading_.reset();
}

void PlotData::set_decimal_separator(DecimalSeparator separator)
{
    if (separator == separator_)
        return;
    separator_ = separator;
    reader_->cancel();
    // The snapshot must hold just the lines read: a reading dropped halfway
    // left lines waiting, read here the old way, soon replaced.
    stop_rereading();
    read_blocks();
    batch_.values.clear();
    rereading_ = std::make_unique<Rereading>();
    Rereading* job = rereading_.get();
    job->thread = std::thread([this, job, separator, snapshot = model_.store().snapshot()] {
        auto reading = std::make_unique<PlotReading>(separator);
        PageLines lines(true);
        PageReader reader;
        std::string text;
        std::uint64_t count = 0;
        const auto take = [&](std::string_view line, LineTime time, bool board, std::int64_t first, std::int64_t last) {
            reading->read_line(line, time, board, first, last);
            return ++count % 4096 != 0 || !job->cancelled.load(std::memory_order_relaxed);
        };
        std::int64_t number = 0;
        for (const auto& page : snapshot.pages) {
            if (job->cancelled)
                return;
            reading->pages.set_starts_line(number, lines.at_line_start());
            reader.read(*page, text);
            if (!lines.read(number, text, reader.times(*page), page->board(), take))
                return;
            ++number;
        }
        reading->pages.set_starts_line(number, lines.at_line_start());
        if (!lines.read(number, snapshot.tail, snapshot.tail_times, snapshot.tail_board, take))
            return;
        {
            std::lock_guard lock(job->mutex);
            job->done = std::move(reading);
        }
        // The job is joined before this object goes.
        QMetaObject::invokeMethod(this, "take_rereading", Qt::QueuedConnection);
    });
}

void PlotData::take_rereading()
{
    if (!rereading_)
        return;
    std::unique_ptr<PlotReading> done;
    {
        std::lock_guard lock(rereading_->mutex);
        done = std::move(rereading_->done);
    }
    if (!done)
        return;
    stop_rereading();
    reading_ = std::move(*done);
    // The lines that came meanwhile, read with the new separator.
    read_blocks();
    batch_.values.clear();
    emit reset();
}

void PlotData::log_appended()
{
    // While the log is read again, lines wait in the log.
    if (rereading_)
        return;
    const int series_before = reading_.series.count();
    read_blocks();
    for (int s = series_before; s < reading_.series.count(); ++s)
        emit series_added(s);
    if (!batch_.values.empty()) {
        batch_.lines = reading_.lines;
        emit values_added(batch_);
        batch_.values.clear();
    }
}

// Blocks before the last are complete; the last is open to what comes next
// and is read once a later one follows it. The blocks an append changed
// start at its last block before it, the one not read yet.
void PlotData::read_blocks()
{
    const LogStore& store = model_.store();
    const qint64 last_open = store.block_count() - 1;
    for (qint64 block = next_block_; block < last_open; ++block) {
        const std::int64_t page = page_of(block);
        if (page != current_page_) {
            current_page_ = page;
            reading_.pages.set_starts_line(page, line_.empty() && block == line_first_block_);
        }
        const QByteArray bytes = store.block_bytes(block);
        const std::string_view piece(bytes.constData(), std::size_t(bytes.size()));
        if (!store.block_ends_line(block)) {
            // A piece of a long line.
            line_.append(piece);
            continue;
        }
        const std::string_view line = line_.empty() ? piece : std::string_view(line_.append(piece));
        // The time and flag of a line are those of its last block.
        reading_.read_line(line, model_.line_time(block).value_or(0), model_.line_from_board(block),
                           page_of(line_first_block_), page, &batch_.values);
        line_.clear();
        line_first_block_ = block + 1;
    }
    next_block_ = std::max(next_block_, last_open);
}

std::int64_t PlotData::page_of(qint64 block) const
{
    return model_.store().page_of_block(block);
}

std::uint64_t PlotData::read_exact(LineTime from, LineTime to)
{
    return reader_->read(exact_request(from, to));
}

void PlotData::cancel_exact()
{
    reader_->cancel();
}

ExactRequest PlotData::exact_request(LineTime from, LineTime to) const
{
    const LogStore& store = model_.store();
    ExactRequest request;
    request.from = from;
    request.to = to;
    request.limit = exact_limit;
    request.separator = reading_.separator;
    request.series = reading_.series.keys();
    request.series_count = reading_.series.count();
    request.lines = reading_.lines;
    const std::int64_t tail_page = store.page_count() - 1;
    for (const PlotPages::Run& run : reading_.pages.runs_between(from, to)) {
        ExactRequest::Run pages;
        pages.starts_line = reading_.pages.page(run.first).starts_line;
        for (std::int64_t page = run.first; page <= run.last; ++page) {
            if (page < tail_page) {
                pages.pages.push_back({page, store.sealed_page(page)});
                continue;
            }
            // The tail is copied: it changes with every append.
            LogStore::Snapshot snapshot = store.snapshot();
            pages.with_tail = true;
            pages.tail = std::move(snapshot.tail);
            pages.tail_times = std::move(snapshot.tail_times);
            pages.tail_board = std::move(snapshot.tail_board);
        }
        request.runs.push_back(std::move(pages));
    }
    return request;
}
