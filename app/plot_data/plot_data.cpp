#include "app/plot_data/plot_data.h"

#include "app/log_model/log_model.h"
#include "app/plot_data/exact_reader.h"

PlotData::PlotData(const LogModel& model, DecimalSeparator separator, QObject* parent)
    : QObject(parent), model_(model), separator_(separator), reader_(new ExactReader(this))
{
    connect(reader_, &ExactReader::ready, this, &PlotData::exact_ready);
    connect(&model_, &LogModel::appended, this, [this](qint64 first_block, qint64) { log_appended(first_block); });
    read_blocks(0);
}

PlotData::~PlotData() = default;

void PlotData::set_decimal_separator(DecimalSeparator separator)
{
    if (separator == separator_)
        return;
    separator_ = separator;
    read_all();
}

// Everything read so far is dropped, and the log read again from its start.
void PlotData::read_all()
{
    reader_->cancel();
    series_ = PlotSeries();
    summary_ = PlotSummary();
    pages_ = PlotPages();
    latest_.clear();
    lines_read_ = 0;
    next_block_ = 0;
    line_first_block_ = 0;
    current_page_ = -1;
    line_.clear();
    batch_.values.clear();
    QSignalBlocker quiet(this);
    read_blocks(0);
    batch_.values.clear();
    quiet.unblock();
    emit reset();
}

void PlotData::log_appended(qint64 first_block)
{
    read_blocks(first_block);
    if (!batch_.values.empty()) {
        batch_.lines = lines_read_;
        emit values_added(batch_);
        batch_.values.clear();
    }
}

// Blocks before the last are complete; the last is open to what comes next
// and is read once a later one follows it. The blocks an append changed
// start at its last block before it, the one not read yet.
void PlotData::read_blocks(qint64)
{
    const LogStore& store = model_.store();
    const qint64 last_open = store.block_count() - 1;
    for (qint64 block = next_block_; block < last_open; ++block) {
        const bool starts_line = line_.empty() && block == line_first_block_;
        const std::int64_t page = page_of(block);
        if (page != current_page_) {
            current_page_ = page;
            pages_.set_starts_line(page, starts_line);
        }
        const QByteArray bytes = store.block_bytes(block);
        if (!store.block_ends_line(block)) {
            // A piece of a long line.
            line_.append(bytes.constData(), std::size_t(bytes.size()));
            continue;
        }
        if (line_.empty()) {
            read_line(std::string_view(bytes.constData(), std::size_t(bytes.size())), line_first_block_, block);
        } else {
            line_.append(bytes.constData(), std::size_t(bytes.size()));
            read_line(line_, line_first_block_, block);
            line_.clear();
        }
        line_first_block_ = block + 1;
    }
    next_block_ = std::max(next_block_, last_open);
}

void PlotData::read_line(std::string_view line, qint64 first_block, qint64 last_block)
{
    ++lines_read_;
    // The flag and time of a line are those of its last block.
    if (!model_.line_from_board(last_block))
        return;
    read_line_values(line, separator_, values_);
    if (values_.empty())
        return;
    const LineTime time = model_.line_time(last_block).value_or(0);
    bool kept = false;
    for (const LineValue& value : values_) {
        const int before = series_.count();
        const int series = series_.find_or_add(value);
        if (series == PlotSeries::left_out)
            continue;
        kept = true;
        summary_.add(series, time, value.value);
        if (series >= int(latest_.size()))
            latest_.resize(std::size_t(series) + 1);
        latest_[std::size_t(series)] = {time, value.value};
        batch_.values.push_back({series, time, value.value});
        if (series_.count() > before)
            emit series_added(series);
    }
    if (kept)
        pages_.add_line(page_of(first_block), page_of(last_block), time);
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
    request.separator = separator_;
    request.series = series_.keys();
    request.series_count = series_.count();
    request.lines = lines_read_;
    const std::int64_t tail_page = store.page_count() - 1;
    for (const PlotPages::Run& run : pages_.runs_between(from, to)) {
        ExactRequest::Run pages;
        pages.starts_line = pages_.page(run.first).starts_line;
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

std::size_t PlotData::memory_size() const
{
    return summary_.memory_size() + pages_.memory_size() + latest_.capacity() * sizeof(Latest);
}
