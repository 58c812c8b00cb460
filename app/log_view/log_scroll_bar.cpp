#include "app/log_view/log_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

LogScrollBar::LogScrollBar(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
{
}

// A log that grows moves the range at every drain, while the slider, soon at
// its least length at the bottom, stays where it was drawn. Drawing it again
// anyway costs the X server a copy, and Fusion's gradient fills hand each
// one to Qt's painting threads and wait for them, wake-ups that cost more
// than the drawing itself.
void LogScrollBar::sliderChange(SliderChange change)
{
    if (change != SliderOrientationChange && (setting_rows_ || (!transient() && unchanged())))
        return;
    QScrollBar::sliderChange(change);
}

void LogScrollBar::set_rows(int page_step, int maximum, int value)
{
    setting_rows_ = !transient();
    setPageStep(page_step);
    setRange(0, maximum);
    setValue(value);
    if (setting_rows_ && !unchanged())
        update();
    setting_rows_ = false;
}

bool LogScrollBar::transient() const
{
    // A scroll bar that shows itself on a change must be told of each.
    return style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this) != 0;
}

bool LogScrollBar::unchanged() const
{
    return drawn_ && look() == *drawn_;
}

void LogScrollBar::paintEvent(QPaintEvent* event)
{
    drawn_ = look();
    QScrollBar::paintEvent(event);
}

LogScrollBar::Look LogScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() <= minimum(), value() >= maximum()};
}
