#pragma once
// The plot of the board's values, as the window offers it: the data
// (plot_data.h) follows the log from the program's start, so that the
// window "Courbes" (plot_window.h), opened with "Afficher les courbes" in
// the log's context menu or Ctrl+Maj+L, shows every value since then. The
// window is made at its first opening and kept, hidden, when closed.
//
// The choice "Séparateur décimal : virgule" is kept between runs in the
// program's settings (QSettings, organization "Norvika", application
// "norvika-command-serie", key "courbes/separateur_virgule"); changing it
// reads the log again with the new separator.

#include "app/plot_view/plot_window.h"

#include <QObject>
#include <QPointer>

#include <memory>

class PlotData;
class PlotDataSource;
class QAction;
class SerialSenderApp;

class LogPlotting : public QObject {
    Q_OBJECT
public:
    static constexpr const char* comma_key = "courbes/separateur_virgule";

    // `app`'s window, model and seams are used from here on; `app` outlives
    // this object.
    LogPlotting(SerialSenderApp& app, QObject* parent);
    ~LogPlotting() override;

    // "Afficher les courbes", Ctrl+Maj+L anywhere in the main window.
    QAction* show_action() const { return show_action_; }
    void show_plot();

    PlotData& data() const { return *data_; }
    // Null until first shown.
    PlotWindow* window() const { return window_; }

private:
    void set_decimal_comma(bool on);

    SerialSenderApp& app_;
    QAction* show_action_;
    std::unique_ptr<PlotData> data_;
    std::shared_ptr<PlotDataSource> source_;
    QPointer<PlotWindow> window_;
};
