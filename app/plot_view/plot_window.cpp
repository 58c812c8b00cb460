/*
 * Builds the window around one plot and its legend, and runs the exports. Changes of the source,
 * the legend and the scale boxes go into the plot, whose signals come back as the readout text and
 * a delayed accessible description. An export asks for a path, then start_export() gives a job a
 * closure that produces the bytes; the job's end returns as a queued call to export_finished(),
 * which tells the outcome. job_ marks an export under way: while it is set, both export methods
 * return at once and both buttons are disabled.
 */
#include "app/plot_view/plot_window.h"

#include "app/plot_view/plot_axes.h"
#include "app/plot_view/plot_csv.h"
#include "app/plot_view/plot_legend.h"
#include "app/plot_view/plot_widget.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

const QString window_title = QStringLiteral("Courbes");
const QString plot_name = QStringLiteral("Courbes");
const QString fixed_scale_text = QStringLiteral("Échelle fixe");
const QString scale_min_text = QStringLiteral("Min :");
const QString scale_max_text = QStringLiteral("Max :");
const QString scale_min_name = QStringLiteral("Minimum de l'échelle fixe");
const QString scale_max_name = QStringLiteral("Maximum de l'échelle fixe");
const QString decimal_comma_text = QStringLiteral("Séparateur décimal : virgule");
const QString decimal_comma_tip =
    QStringLiteral("Lire « 21,5 » comme 21,5 dans les lignes de la carte (les nombres à virgule à la française)");
const QString export_csv_text = QStringLiteral("Exporter en CSV…");
const QString export_visible_text = QStringLiteral("La plage visible…");
const QString export_all_text = QStringLiteral("Tout…");
const QString export_image_text = QStringLiteral("Exporter l'image…");
const QString csv_title = QStringLiteral("Exporter en CSV");
const QStringList csv_filters = {QStringLiteral("Fichiers CSV (*.csv)"), QStringLiteral("Tous les fichiers (*)")};
const QString image_title = QStringLiteral("Exporter l'image");
const QStringList image_filters = {QStringLiteral("Images PNG (*.png)"), QStringLiteral("Tous les fichiers (*)")};
const QString progress_text = QStringLiteral("Export des courbes dans %1…");
const QString cancel_text = QStringLiteral("Annuler");
const QString exported_text = QStringLiteral("✅ Courbes exportées : %1");
const QString export_failed_text = QStringLiteral("Impossible d'exporter les courbes dans %1 :\n%2");
const QString error_title = QStringLiteral("Erreur");
const QString readout_hint =
    QStringLiteral("Placez le pointeur sur les courbes (ou Maj+← / Maj+→) pour lire les valeurs");
const QString readout_name = QStringLiteral("Lecture du curseur");
const QString left_out_one = QStringLiteral("⚠️ 1 série laissée de côté (32 séries au plus)");
const QString left_out_many = QStringLiteral("⚠️ %1 séries laissées de côté (32 séries au plus)");
const QString range_following = QStringLiteral("Du %1 au %2, suit les dernières valeurs");
const QString range_holding = QStringLiteral("Du %1 au %2, arrêté");

constexpr int progress_delay_ms = 400;
// A job's progress goes from 0 to 1, so 0.25 becomes step 250 of the dialog.
constexpr int progress_steps = 1000;
// Bytes gathered before a write.
constexpr std::size_t csv_chunk = 256 * 1024;

}  // namespace

PlotWindow::PlotWindow(std::shared_ptr<PlotSource> source, Asks asks, LogFileOpener files, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)), asks_(std::move(asks)), files_(std::move(files))
{
    setWindowTitle(window_title);
    resize(900, 560);

    fixed_scale_ = new QCheckBox(fixed_scale_text);
    auto* min_label = new QLabel(scale_min_text);
    scale_min_ = new QDoubleSpinBox;
    auto* max_label = new QLabel(scale_max_text);
    scale_max_ = new QDoubleSpinBox;
    min_label->setBuddy(scale_min_);
    max_label->setBuddy(scale_max_);
    scale_min_->setAccessibleName(scale_min_name);
    scale_max_->setAccessibleName(scale_max_name);
    for (QDoubleSpinBox* box : {scale_min_, scale_max_}) {
        box->setRange(-1e12, 1e12);
        box->setDecimals(3);
        box->setEnabled(false);
        // The value is reported once typing is done, not at each key, so a half-typed number
        // doesn't become the scale.
        box->setKeyboardTracking(false);
    }
    // Set before the signals are connected: fixed_scale_changed() uses plot_, which isn't built
    // yet.
    scale_max_->setValue(1);
    for (QDoubleSpinBox* box : {scale_min_, scale_max_})
        connect(box, &QDoubleSpinBox::valueChanged, this, &PlotWindow::fixed_scale_changed);
    connect(fixed_scale_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            // Starts from the scale in view, which the operator then adjusts.
            const QSignalBlocker quiet_min(scale_min_), quiet_max(scale_max_);
            // With signals on, the first of these calls would submit the new minimum with the old
            // maximum, such as 20 with 1. The blockers end with this block, and the pair is sent
            // once below.
            scale_min_->setValue(plot_->frame().low);
            scale_max_->setValue(plot_->frame().high);
        }
        scale_min_->setEnabled(on);
        scale_max_->setEnabled(on);
        fixed_scale_changed();
    });
    decimal_comma_ = new QCheckBox(decimal_comma_text);
    decimal_comma_->setToolTip(decimal_comma_tip);
    connect(decimal_comma_, &QCheckBox::toggled, this, &PlotWindow::decimal_comma_changed);

    export_csv_btn_ = new QPushButton(export_csv_text);
    auto* csv_menu = new QMenu(export_csv_btn_);
    connect(csv_menu->addAction(export_visible_text), &QAction::triggered, this,
            [this] { export_csv(Extent::visible); });
    connect(csv_menu->addAction(export_all_text), &QAction::triggered, this,
            [this] { export_csv(Extent::everything); });
    export_csv_btn_->setMenu(csv_menu);
    export_image_btn_ = new QPushButton(export_image_text);
    connect(export_image_btn_, &QPushButton::clicked, this, &PlotWindow::export_image);

    auto* controls = new QHBoxLayout;
    controls->addWidget(fixed_scale_);
    controls->addWidget(min_label);
    controls->addWidget(scale_min_);
    controls->addWidget(max_label);
    controls->addWidget(scale_max_);
    controls->addSpacing(12);
    controls->addWidget(decimal_comma_);
    controls->addStretch(1);
    controls->addWidget(export_csv_btn_);
    controls->addWidget(export_image_btn_);

    plot_ = new PlotWidget(*source_);
    plot_->setAccessibleName(plot_name);
    legend_ = new PlotLegend(*source_);
    // The limit follows the font, and keeps long series names from taking the plot's width.
    legend_->setMaximumWidth(fontMetrics().averageCharWidth() * 32);
    connect(legend_, &PlotLegend::shown_changed, plot_, &PlotWidget::set_shown);
    auto* middle = new QHBoxLayout;
    middle->addWidget(plot_, 1);
    middle->addWidget(legend_);

    readout_ = new QLabel(readout_hint);
    readout_->setObjectName("plot_readout");
    readout_->setAccessibleName(readout_name);
    // Series names end up in this text, and plain text shows any markup characters in them as they
    // are.
    readout_->setTextFormat(Qt::PlainText);
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    left_out_ = new QLabel;
    left_out_->setObjectName("plot_left_out");
    left_out_->setTextFormat(Qt::PlainText);
    left_out_->hide();
    status_ = new QLabel;
    status_->setObjectName("plot_status");
    status_->setTextFormat(Qt::PlainText);
    status_->hide();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(readout_, 1);
    bottom->addWidget(left_out_);

    // The widgets above were made without a parent; joining a layout set on the window gives them
    // one, and with it their deletion.
    auto* column = new QVBoxLayout(this);
    column->addLayout(controls);
    column->addLayout(middle, 1);
    column->addLayout(bottom);
    column->addWidget(status_);

    connect(plot_, &PlotWidget::readout_changed, this, [this] {
        const QString text = plot_->readout();
        readout_->setText(text.isEmpty() ? readout_hint : text);
    });
    describe_timer_.setInterval(PlotLegend::refresh_ms);
    describe_timer_.setSingleShot(true);
    connect(&describe_timer_, &QTimer::timeout, this, &PlotWindow::describe_range);
    connect(plot_, &PlotWidget::range_changed, this, [this] {
        // A running timer is left to finish. Restarting it at each change would put the
        // description off for as long as a drag or a stream of values lasts.
        if (!describe_timer_.isActive())
            describe_timer_.start();
    });

    const QList<QWidget*> reading_order = {fixed_scale_,     scale_min_,       scale_max_, decimal_comma_,
                                           export_csv_btn_, export_image_btn_, plot_,      plot_->follow_cue(),
                                           legend_};
    // Each call links one widget after the previous one, so the chain is built from front to back.
    // It comes after the layouts because setTabOrder() needs both widgets in the same window.
    for (qsizetype i = 1; i < reading_order.size(); ++i)
        setTabOrder(reading_order[i - 1], reading_order[i]);

    // The job's progress is polled rather than signalled, so the number of updates doesn't depend
    // on how often the job counts.
    progress_timer_.setInterval(50);
    connect(&progress_timer_, &QTimer::timeout, this, &PlotWindow::show_progress);
    // The callback holds a bare pointer to the window, which the destructor takes back.
    source_->set_changed([this] { source_changed(); });
    source_changed();
    // source_changed() has only armed the timer, so the first description is written here without
    // the wait.
    describe_range();
}

PlotWindow::~PlotWindow()
{
    // The source is shared and can live on after the window, so its callback goes first.
    source_->set_changed(nullptr);
    // An export that has not ended leaves nothing.
    job_.reset();
    // The QPointer reads null once the dialog is gone, and deleting null does nothing.
    delete progress_.data();
}

void PlotWindow::set_decimal_comma(bool on)
{
    // decimal_comma_changed is for the operator's own clicks; without the blocker, a value set by
    // the program would come back as one.
    const QSignalBlocker quiet(decimal_comma_);
    decimal_comma_->setChecked(on);
}

void PlotWindow::source_changed()
{
    // The plot goes first, so that the description written later reads the range with the new
    // values in it.
    plot_->source_changed();
    update_left_out();
    if (!describe_timer_.isActive())
        describe_timer_.start();
}

void PlotWindow::update_left_out()
{
    const int left_out = source_->series_left_out();
    left_out_->setVisible(left_out > 0);
    if (left_out > 0) {
        const QString text = left_out == 1 ? left_out_one : left_out_many.arg(left_out);
        if (left_out_->text() != text)
            left_out_->setText(text);
    }
}

void PlotWindow::describe_range()
{
    const PlotRange& range = plot_->range();
    // The range's end lies just past the last millisecond shown: a range from 0 to 60,000 is
    // described as ending at 59,999.
    const QString text = !range.has_extent() ? plot_no_values_text
                         : (range.following() ? range_following : range_holding)
                               .arg(plot_time(range.from(), true), plot_time(range.to() - 1, true));
    if (plot_->accessibleDescription() != text)
        plot_->setAccessibleDescription(text);
}

void PlotWindow::fixed_scale_changed()
{
    if (!fixed_scale_->isChecked()) {
        plot_->set_fixed_scale(std::nullopt);
        return;
    }
    // The plot refuses a pair that isn't in order and keeps its scale. Going from 0–1 to 20–30,
    // the new minimum alone gives 20 and 1, which changes nothing; the maximum then completes the
    // pair.
    plot_->set_fixed_scale(std::pair(scale_min_->value(), scale_max_->value()));
}

void PlotWindow::export_csv(Extent extent)
{
    if (job_)
        return;
    // Read before the file question, as values can arrive while it is open: a full export ends at
    // the last value known when it was asked for.
    const auto data = source_->extent();
    const std::optional<QString> path = asks_.save_file(csv_title, csv_filters, QStringLiteral("csv"));
    if (!path)
        return;
    LineTime from = 0, to = 0;
    if (extent == Extent::visible) {
        from = plot_->range().from();
        // Both ends given to rows() are included, as with the source's own extent below, so the
        // range's open end steps back by one.
        to = plot_->range().to() - 1;
    } else if (data) {
        from = data->first;
        to = data->second;
    }
    QStringList names;
    // Hidden series are exported too, and the names keep the order of the series, which is that of
    // the columns.
    for (int series = 0; series < source_->series_count(); ++series)
        names << source_->series_name(series);
    // Without data the reader stays empty, and the file holds just the heading.
    PlotSource::RowReader rows = data ? source_->rows(from, to) : PlotSource::RowReader();
    // The closure owns the names and the reader and touches no widget, since it runs on the job's
    // thread.
    start_export(*path, [names, rows = std::move(rows)](const PlotExportJob::Write& write,
                                                          const std::atomic<bool>& cancel,
                                                          std::atomic<double>& done) {
        std::string chunk = csv_head(names);
        const int columns = int(names.size());
        bool ok = true;
        if (rows) {
            const bool read = rows(
                [&](const PlotSource::Row& row) {
                    chunk += csv_line(row, columns);
                    if (chunk.size() >= csv_chunk) {
                        // Rows gather until the chunk reaches 262,144 bytes, and the rest goes out
                        // after the last row. A failed write leaves ok false, which stops the
                        // reader and rules out that last write.
                        ok = write(chunk);
                        chunk.clear();
                    }
                    // Relaxed order is enough, as the flag guards no other data; seeing it late
                    // costs a few more rows.
                    return ok && !cancel.load(std::memory_order_relaxed);
                },
                cancel, done);
            if (!read)
                return false;
        }
        return ok && write(chunk);
    });
}

void PlotWindow::export_image()
{
    if (job_)
        return;
    const std::optional<QString> path = asks_.save_file(image_title, image_filters, QStringLiteral("png"));
    if (!path)
        return;
    // Drawn here, as the window shows it; encoded and written on the job's thread.
    const QImage picture = plot_->picture(plot_->size().expandedTo(QSize(640, 400)));
    start_export(*path, [picture](const PlotExportJob::Write& write, const std::atomic<bool>& cancel,
                                  std::atomic<double>& done) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Encoding can't be interrupted, so a cancel made meanwhile is seen here, before anything
        // is written.
        if (!picture.save(&buffer, "PNG") || cancel.load())
            return false;
        // Encoding counts for half of the progress and writing for the rest.
        done.store(0.5);
        return write(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    });
}

void PlotWindow::start_export(const QString& path, PlotExportJob::Produce produce)
{
    status_->hide();
    job_ = std::make_unique<PlotExportJob>(path, files_, std::move(produce), [this] {
        // Queued, so the end is handled on the window's thread and outside the job's own call.
        // Even a job that ends at once is handled after this method has set up the dialog and the
        // timer.
        QMetaObject::invokeMethod(this, &PlotWindow::export_finished, Qt::QueuedConnection);
    });
    export_csv_btn_->setEnabled(false);
    export_image_btn_->setEnabled(false);
    auto* progress =
        new QProgressDialog(progress_text.arg(QFileInfo(path).fileName()), cancel_text, 0, progress_steps, this);
    progress_ = progress;
    progress->setWindowTitle(windowTitle());
    progress->setWindowModality(Qt::NonModal);
    // By default the dialog would reset and close itself at step 1000, while the file may still be
    // unfinished. export_finished() removes it instead.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(progress_delay_ms);
    // The first value starts the dialog's clock, from which the delay before it appears is
    // counted.
    progress->setValue(0);
    // This only asks the job to stop. job_ and the disabled buttons stay until export_finished()
    // has the job's end.
    connect(progress, &QProgressDialog::canceled, this, [this] {
        if (job_)
            job_->cancel();
    });
    progress_timer_.start();
}

void PlotWindow::show_progress()
{
    if (job_ && progress_)
        progress_->setValue(int(std::clamp(job_->progress(), 0.0, 1.0) * progress_steps));
}

void PlotWindow::export_finished()
{
    // Nothing is cleared until the job says it has finished; its outcome is read below.
    if (!job_ || !job_->finished())
        return;
    progress_timer_.stop();
    delete progress_.data();
    // Taken out of job_ before any message: an error box can run its own event loop, and an export
    // started from there must find job_ free and leave this one's path and error alone.
    const std::unique_ptr<PlotExportJob> job = std::move(job_);
    export_csv_btn_->setEnabled(true);
    export_image_btn_->setEnabled(true);
    switch (job->end()) {
    case PlotExportJob::End::saved:
        status_->setText(exported_text.arg(job->path()));
        status_->show();
        break;
    case PlotExportJob::End::failed:
        // Both values go in through one arg() call, so a path that contains %2 isn't filled in
        // with the error.
        asks_.show_error(error_title, export_failed_text.arg(job->path(), job->error()));
        break;
    // The operator asked for this end, so no message follows.
    case PlotExportJob::End::cancelled:
        break;
    }
}
