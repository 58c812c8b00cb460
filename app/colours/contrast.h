#pragma once
// Contrast of two colours, as WCAG 2.1 measures it: the one rule that the
// status line's blue and the log's marks both pick their colours by.

#include <QColor>

// WCAG 2.1 AA for normal text.
inline constexpr double minimum_text_contrast = 4.5;

// Relative luminance as WCAG 2.1 defines it, from 0 (black) to 1 (white).
double relative_luminance(const QColor& colour);

// Contrast ratio of two colours as WCAG 2.1 defines it, from 1 to 21.
double contrast_ratio(const QColor& first, const QColor& second);
