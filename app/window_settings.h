#pragma once
// The settings kept between runs: the port (by the board's identity when it
// has one, else by its name), the baud rate, the firmware path, whether the
// log shows its times, and the window's size and position. Restored once, as
// the window is built, and written at each change; QSettings writes them out
// from the event loop. A kept value that no longer applies (a board not
// plugged in, a file gone, a baud rate that does not parse) is left out, with
// no box; a kept board not plugged in at start is selected when it comes.
// The window's position is not restored where the platform places windows
// itself (Wayland). With nothing kept, the window is as it is built.
//
// Other components keep keys of their own in the same settings; these are
// the ones under "port/", "fenetre/", "journal/", and "baudrate" and "fichier_bin".

#include <QObject>

#include <memory>

class QSettings;
class SerialSenderApp;

class WindowSettings : public QObject {
public:
    // Without a store, nothing is kept.
    WindowSettings(SerialSenderApp& app, std::unique_ptr<QSettings> store, QObject* parent);
    ~WindowSettings() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restore();
    void watch_changes();

    SerialSenderApp& app_;
    std::unique_ptr<QSettings> store_;
};
