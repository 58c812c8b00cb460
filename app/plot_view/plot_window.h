#pragma once
// The window "Courbes": the plot (plot_widget.h) with its legend
// (plot_legend.h), the value scale fitted or fixed by the operator, the
// choice "Séparateur décimal : virgule", the readout under the curves, the
// count of series left out, and the exports.
//
// "Exporter en CSV…" (the visible range, or everything) and "Exporter
// l'image…" (PNG) ask for a file, then write it on a thread of their own
// (plot_export_job.h) with a progress dialog whose "Annuler" stops it; the
// file appears only once complete, and a failure is told in an "Erreur" box
// with the platform's message. One export at a time.
//
// Every control has a name for assistive technology and is reached with
// Tab; the keys of the plot are listed in plot_widget.h.

#include "app/log_save/log_file.h"
#include "app/plot_view/plot_export_job.h"
#include "app/plot_view/plot_source.h"

#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PlotLegend;
class PlotWidget;
class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

class PlotWindow : public QWidget {
    Q_OBJECT
public:
    // What the window asks of the program around it: a path to write to
    // (as Dialogs::save_file) and an error box.
    struct Asks {
        std::function<std::optional<QString>(const QString& title, const QStringList& filters,
                                             const QString& default_suffix)>
            save_file;
        std::function<void(const QString& title, const QString& text)> show_error;
    };
    enum class Extent { visible, everything };

    // `source` outlives the window.
    PlotWindow(std::shared_ptr<PlotSource> source, Asks asks, LogFileOpener files, QWidget* parent = nullptr);
    ~PlotWindow() override;

    PlotWidget* plot() const { return plot_; }
    PlotSource& plot_source() const { return *source_; }
    PlotLegend* legend() const { return legend_; }
    QCheckBox* decimal_comma_box() const { return decimal_comma_; }
    QLabel* readout_label() const { return readout_; }
    QLabel* left_out_label() const { return left_out_; }
    QLabel* status_label() const { return status_; }

    void set_decimal_comma(bool on);
    void export_csv(Extent extent);
    void export_image();
    // The export under way, for tests; null when none.
    PlotExportJob* export_job() const { return job_.get(); }
    QProgressDialog* progress() const { return progress_; }

signals:
    // The operator changed "Séparateur décimal : virgule".
    void decimal_comma_changed(bool on);

private:
    void source_changed();
    void fixed_scale_changed();
    void start_export(const QString& path, PlotExportJob::Produce produce);
    void export_finished();
    void show_progress();
    void update_left_out();
    void describe_range();

    std::shared_ptr<PlotSource> source_;
    Asks asks_;
    LogFileOpener files_;
    PlotWidget* plot_;
    PlotLegend* legend_;
    QCheckBox* fixed_scale_;
    QDoubleSpinBox* scale_min_;
    QDoubleSpinBox* scale_max_;
    QCheckBox* decimal_comma_;
    QPushButton* export_csv_btn_;
    QPushButton* export_image_btn_;
    QLabel* readout_;
    QLabel* left_out_;
    QLabel* status_;

    std::unique_ptr<PlotExportJob> job_;
    QPointer<QProgressDialog> progress_;
    QTimer progress_timer_;
    // The plot's accessible description follows its range at most once a second.
    QTimer describe_timer_;
};
