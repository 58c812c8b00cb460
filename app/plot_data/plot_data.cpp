#include "app/plot_data/plot_data.h"

#include "app/log_model/log_model.h"
#include "app/plot_data/exact_reader.h"

PlotData::PlotData(const LogModel& model, DecimalSeparator separator, QObject* parent)
    : QObject(parent), model_(model), separator_(separator), reader_(new ExactReader(this))
{
}

PlotData::~PlotData() = default;

void PlotData::set_decimal_separator(DecimalSeparator separator)
{
    separator_ = separator;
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
    ExactRequest request;
    request.from = from;
    request.to = to;
    request.separator = separator_;
    request.lines = lines_read_;
    return request;
}

std::size_t PlotData::memory_size() const
{
    return summary_.memory_size() + pages_.memory_size();
}

void PlotData::log_appended(qint64) {}
void PlotData::read_blocks(qint64) {}
void PlotData::read_line(std::string_view, qint64, qint64) {}
void PlotData::read_all() {}

std::int64_t PlotData::page_of(qint64) const
{
    return 0;
}
