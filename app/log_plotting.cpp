/*
 * Feeds the plot data from the log model from construction on, and puts a window on it at the
 * first request. The source is built on the data and the window on the source, so they are
 * destroyed in the reverse order. The decimal separator is read from the settings at the start and
 * handed to the window when that is made; a change comes back by signal, to be saved and applied
 * to the data.
 */
#include "app/log_plotting.h"

#include "app/log_model/log_model.h"
#include "app/plot_data/plot_data.h"
#include "app/plot_view/plot_data_source.h"
#include "app/plot_view/plot_window.h"
#include "app/serial_sender_app.h"

#include <QAction>
#include <QSettings>
#include <QWidget>

namespace {

const QString show_item_text = QStringLiteral("Afficher les courbes");

QSettings program_settings()
{
    // QSettings can be neither copied nor moved; it is built directly in the caller.
    return QSettings(QStringLiteral("Norvika"), QStringLiteral("norvika-command-serie"));
}

}  // namespace

LogPlotting::LogPlotting(SerialSenderApp& app, QObject* parent)
    : QObject(parent), app_(app), show_action_(new QAction(show_item_text, this))
{
    const bool comma = program_settings().value(comma_key, false).toBool();
    // The model is dereferenced here, so `app` must already have it.
    data_ = std::make_unique<PlotData>(*app_.log_model, comma ? DecimalSeparator::comma : DecimalSeparator::point);
    source_ = std::make_shared<PlotDataSource>(*data_);
    // The Arduino IDE opens its plotter with the same keys.
    show_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    show_action_->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only through a widget that holds its action.
    app_.root->addAction(show_action_);
    connect(show_action_, &QAction::triggered, this,
            [this] { SerialSenderApp::run_handler("show_plot", [this] { show_plot(); }); });
}

LogPlotting::~LogPlotting()
{
    // The window reads the source and the data: it goes first.
    delete window_.data();
    source_.reset();
    data_.reset();
}

void LogPlotting::show_plot()
{
    if (!window_) {
        auto dialogs = app_.dialogs;
        PlotWindow::Asks asks{
            [dialogs](const QString& title, const QStringList& filters, const QString& suffix) {
                return dialogs->save_file(title, filters, suffix);
            },
            [dialogs](const QString& title, const QString& text) { dialogs->show_error(title, text); }};
        window_ = new PlotWindow(source_, std::move(asks), app_.log_files, app_.root);
        // Set before the signal is connected, so that showing the stored choice does not save it
        // again or set the separator a second time.
        window_->set_decimal_comma(data_->decimal_separator() == DecimalSeparator::comma);
        connect(window_, &PlotWindow::decimal_comma_changed, this, [this](bool on) {
            SerialSenderApp::run_handler("set_decimal_comma", [this, on] { set_decimal_comma(on); });
        });
    }
    window_->show();
    // For a window already open behind others show() changes nothing; these two calls bring it
    // forward.
    window_->raise();
    window_->activateWindow();
}

void LogPlotting::set_decimal_comma(bool on)
{
    program_settings().setValue(comma_key, on);
    data_->set_decimal_separator(on ? DecimalSeparator::comma : DecimalSeparator::point);
}
