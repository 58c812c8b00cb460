#pragma once

// The log's vertical scroll bar: drawn again only when what it shows changes.

#include <QRect>
#include <QScrollBar>

#include <optional>

class LogScrollBar : public QScrollBar {
public:
    explicit LogScrollBar(QWidget* parent = nullptr);

    // Page, range and value set together, drawn again once if they changed
    // what is shown; set one by one, the range alone would move the slider
    // off the bottom for a moment and have it drawn again at each append.
    void set_rows(int page_step, int maximum, int value);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a change of range or value can alter in the drawing.
    struct Look {
        QRect slider;
        bool at_minimum = false;
        bool at_maximum = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const;
    bool transient() const;
    bool unchanged() const;

    std::optional<Look> drawn_;
    bool setting_rows_ = false;
};
