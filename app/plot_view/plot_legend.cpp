/*
 * Fills a checkable list from the source and keeps it in step with it: refresh() appends entries
 * for new series and rewrites changed texts, on a timer that runs only while the list is shown. A
 * row's index is its series number, which is what shown_changed carries.
 */
#include "app/plot_view/plot_legend.h"

#include "app/plot_view/plot_axes.h"
#include "app/plot_view/plot_painter.h"

#include <QPainter>
#include <QPixmap>

namespace {

const QString legend_name = QStringLiteral("Séries et dernières valeurs");

QIcon swatch(int series)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(series_colour(series), 3, series_line(series)));
    painter.drawLine(1, 8, 15, 8);
    return QIcon(pixmap);
}

}  // namespace

PlotLegend::PlotLegend(PlotSource& source, QWidget* parent) : QListWidget(parent), source_(source)
{
    setAccessibleName(legend_name);
    setSelectionMode(QAbstractItemView::SingleSelection);
    timer_.setInterval(refresh_ms);
    connect(&timer_, &QTimer::timeout, this, &PlotLegend::refresh);
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        emit shown_changed(row(item), item->checkState() == Qt::Checked);
    });
    // Enter toggles the entry as Space does.
    connect(this, &QListWidget::itemActivated, this, [](QListWidgetItem* item) {
        // Setting the state raises itemChanged, so the connection above reports the change and
        // nothing is emitted here.
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    refresh();
}

QString PlotLegend::entry_text(const QString& name, std::optional<double> value)
{
    return value ? name + QStringLiteral(" : ") + plot_number(*value) : name;
}

void PlotLegend::refresh()
{
    if (count() > source_.series_count()) {
        // The series were read again (another decimal separator): all start shown.
        for (int series = 0; series < count(); ++series)
            if (item(series)->checkState() != Qt::Checked)
                emit shown_changed(series, true);
        clear();
    }
    // Setting a text raises itemChanged just as a toggle does, so without the blocker each new
    // value would be reported as a change of visibility. It comes after the loop above, whose
    // shown_changed signals must still get out.
    const QSignalBlocker quiet(this);
    for (int series = count(); series < source_.series_count(); ++series) {
        auto* item = new QListWidgetItem(swatch(series), source_.series_name(series), this);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    for (int series = 0; series < count(); ++series) {
        const auto latest = source_.latest(series);
        const QString text = entry_text(source_.series_name(series), latest ? std::optional(latest->value) : std::nullopt);
        QListWidgetItem* entry = item(series);
        if (entry->text() != text)
            entry->setText(text);
    }
    if (count() > 0 && !currentItem())
        setCurrentRow(0);
}

void PlotLegend::showEvent(QShowEvent* event)
{
    // Values that came while the list was hidden would otherwise wait for the first tick, up to
    // refresh_ms later.
    refresh();
    timer_.start();
    QListWidget::showEvent(event);
}

void PlotLegend::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QListWidget::hideEvent(event);
}
