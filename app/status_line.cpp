#include "app/status_line.h"

#include <QEvent>
#include <QPalette>

#include <algorithm>

QColor readable_blue(const QColor& background, double minimum)
{
    // Lighter blues mix in white (x, x, 255), darker ones black (0, 0, 255 - x):
    // the same hue, one step at a time away from pure blue, both ways, the
    // nearest that reads first. White or black reaches 4.58:1 on any
    // background, so the walk always ends with a colour.
    for (int step = 0; step <= 255; ++step) {
        for (const QColor& blue : {QColor(step, step, 255), QColor(0, 0, 255 - step)}) {
            if (contrast_ratio(blue, background) >= minimum)
                return blue;
        }
    }
    return relative_luminance(background) < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

StatusLine::StatusLine(QWidget* parent) : QLabel(parent)
{
    choose_colour();
}

void StatusLine::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        choose_colour();
}

void StatusLine::choose_colour()
{
    // Only the text colour is our own; the background stays inherited, so a
    // new scheme reaches the label and brings us back here. Setting the same
    // colours again leaves the palette as it is, which ends the round.
    QPalette own = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        own.setColor(group, QPalette::WindowText, readable_blue(own.color(group, QPalette::Window)));
    if (own == palette() && palette().isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    setPalette(own);
}
