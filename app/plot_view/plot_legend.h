#pragma once
// The legend of the window "Courbes": one entry per series, in its colour,
// with its latest value; checking or unchecking an entry (a click, or Space
// on it) shows or hides its series. It is a plain list, so a screen reader
// reads each series and its value as it reads any list; its texts are
// brought up to date at most once a second, and only those that changed,
// so that a board printing fast does not flood the reader with changes.

#include "app/plot_view/plot_source.h"

#include <QListWidget>
#include <QTimer>

class PlotLegend : public QListWidget {
    Q_OBJECT
public:
    static constexpr int refresh_ms = 1000;

    // `source` outlives the legend.
    explicit PlotLegend(PlotSource& source, QWidget* parent = nullptr);

    // Brings the entries up to date now (new series, latest values).
    void refresh();
    // An entry's text: "name : value", or the name alone before any value.
    static QString entry_text(const QString& name, std::optional<double> value);

signals:
    void shown_changed(int series, bool shown);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PlotSource& source_;
    QTimer timer_;
};
