#pragma once
// The status line: one line of text in blue under the log. Pure blue is
// unreadable on a dark colour scheme, and no single blue is readable on both
// white and a dark background, so the label picks its blue from the palette
// in force and picks again whenever the palette changes.

#include "app/colours/contrast.h"

#include <QColor>
#include <QLabel>

// The blue nearest to pure blue (mixed with white or with black) whose
// contrast against `background` reaches `minimum`; pure blue itself when it
// already does.
QColor readable_blue(const QColor& background, double minimum = minimum_text_contrast);

class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void choose_colour();
};
