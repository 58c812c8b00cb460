// The gutter of line times: its width, what it writes beside the lines in
// view, and the caret line's time that the accessible description gives.

#include "app/log_view/log_view.h"

#include <QAccessible>
#include <QAction>
#include <QMetaMethod>

int LogView::gutter_width() const
{
    if (!times_shown_)
        return 0;
    // Room for the widest text the gutter writes, and a gap before the text.
    return fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00.000")) + 3 * text_margin;
}

void LogView::set_times_shown(bool shown)
{
    if (shown == times_shown_)
        return;
    times_shown_ = shown;
    times_action_->setChecked(shown);
    // The text is narrower by the gutter.
    rewrap();
    describe_caret_line();
    emit times_shown_changed(shown);
}

void LogView::describe_caret_line()
{
    const QString time = times_shown_ ? caret_line_time() : QString();
    if (time == described_time_)
        return;
    described_time_ = time;
    if (!QAccessible::isActive() && !isSignalConnected(QMetaMethod::fromSignal(&LogView::announced)))
        return;
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    emit announced(&event);
}

std::vector<LogView::GutterLine> LogView::gutter_in_view()
{
    std::vector<GutterLine> lines;
    if (!times_shown_)
        return lines;
    const qint64 top = top_row();
    int row_in_block = 0;
    const qint64 first = layout_.block_at_row(top, &row_in_block);
    const qint64 last = layout_.block_at_row(top + visible_rows(), &row_in_block);
    for (qint64 block = first; block <= last; ++block) {
        if (!store_.block_starts_line(block))
            continue;
        const std::optional<LineTime> time = model_->line_time(block);
        if (!time)
            continue;
        // Every block carries its line's time, so the block before is the line before.
        const std::optional<LineTime> before = block > 0 ? model_->line_time(block - 1) : std::nullopt;
        const bool with_date = lines.empty() || !before || !same_day(*before, *time);
        lines.push_back({block, line_time_text(*time, with_date)});
    }
    return lines;
}

QString LogView::caret_line_time() const
{
    const std::optional<LineTime> time = model_->line_time(store_.place_of(caret_).block);
    return time ? line_time_text(*time, true) : QString();
}
