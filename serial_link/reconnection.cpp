// Operations of SerialSenderApp: monitoring through unplugs and resets.
// await_board (after a read failure), pause_monitoring and resume_monitoring
// (for a job that needs the port), and the reopening of the board once the
// port watcher has found it back, under whatever name.

#include "app/serial_sender_app.h"

#include "serial_link/monitoring_shared.h"
#include "serial_link/serial_connection.h"

#include <QComboBox>

namespace {

const QString awaiting_status = QStringLiteral("🔄 En attente du retour de la carte...");
const QString resumed_line = QStringLiteral("--- Surveillance reprise sur %1 (%2 bauds) ---\n");
const QString paused_line = QStringLiteral("--- Surveillance en pause ---\n");

}  // namespace

void SerialSenderApp::await_board()
{
    // A stop or a pause that came since the read failed has ended monitoring already.
    if (!monitoring->load() || !followed_board)
        return;
    // At once: the driver frees the device's name only when the last file on
    // it is closed, and the board would otherwise come back under another.
    if (std::shared_ptr<SerialConnection> conn = serial_conn->get(); conn && conn->is_open())
        conn->close();
    status_var->set(awaiting_status);
    port_watcher->wait_for_board(followed_board->board, [this](const ListedPort& port) { return reopen_board(port); });
}

bool SerialSenderApp::pause_monitoring()
{
    if (!monitoring->load())
        return false;
    end_reader_and_close();
    monitoring_paused = true;
    append_to_text(paused_line);
    return true;
}

bool SerialSenderApp::resume_monitoring()
{
    if (!monitoring_paused || !followed_board)
        return false;
    monitoring_paused = false;
    // Monitoring is on again from here: "Arrêter surveillance" ends the wait.
    monitoring = std::make_shared<std::atomic<bool>>(true);
    status_var->set(awaiting_status);
    port_watcher->wait_for_board(followed_board->board, [this](const ListedPort& port) { return reopen_board(port); });
    return true;
}

bool SerialSenderApp::awaiting_board() const
{
    return port_watcher->waiting();
}

bool SerialSenderApp::reopen_board(const ListedPort& port)
{
    std::shared_ptr<SerialConnection> conn;
    try {
        conn = SerialConnection::open(port.name, followed_board->baud_rate, monitoring_read_timeout);
    } catch (const SerialError&) {
        // Listed before it can be opened (udev still setting its permissions):
        // the next look tries again.
        return false;
    }
    serial_conn->set(conn);
    // Found: nothing below may bring a second look and a second open.
    port_watcher->cancel();
    // The identity seen now: one that came late to the list is known from here on.
    followed_board->board = BoardRecord{port.name, port.identity};
    monitoring = std::make_shared<std::atomic<bool>>(true);
    start_reader(conn);

    const QString name = QString::fromStdString(port.name);
    update_ports_from(port_watcher->last_listed());
    port_var->set(name);
    port_menu->setCurrentIndex(port_menu->findData(name));
    append_to_text(resumed_line.arg(name, QString::number(followed_board->baud_rate)));
    status_var->set(monitoring_active_status);
    return true;
}
