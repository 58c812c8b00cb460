// Operations of SerialSenderApp: monitoring through unplugs and resets.
// await_board (after a read failure), pause_monitoring and resume_monitoring
// (for a job that needs the port), and the reopening of the board once the
// port watcher has found it back, under whatever name. While it is away,
// the status line says whether it sits in its boot loader (after a touch or
// a failed run), where no application will come back from by itself.

#include "app/serial_sender_app.h"

#include "serial_link/bootloader_port.h"
#include "serial_link/monitoring_shared.h"
#include "serial_link/serial_connection.h"

#include <QComboBox>

namespace {

const QString awaiting_status = QStringLiteral("🔄 En attente du retour de la carte...");
const QString resumed_line = QStringLiteral("--- Surveillance reprise sur %1 (%2 bauds) ---\n");
const QString paused_line = QStringLiteral("--- Surveillance en pause ---\n");
const QString in_bootloader_status = QStringLiteral("⚠️ Carte en mode bootloader sur %1");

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
    // Losing the board again is news: no earlier outcome stays over it.
    held_status_.clear();
    status_var->set(awaiting_status);
    wait_for_followed_board();
}

void SerialSenderApp::wait_for_followed_board()
{
    port_watcher->wait_for_board(
        followed_board->board, [this](const ListedPort& port) { return reopen_board(port); },
        [this](const std::vector<PortSighting>& ports) {
            std::vector<ListedPort> listed;
            for (const PortSighting& sighting : ports)
                listed.push_back(sighting.port);
            const std::optional<ListedPort> bootloader = bootloader_of(followed_board->board.identity, listed);
            show_monitoring_state(bootloader ? in_bootloader_status.arg(QString::fromStdString(bootloader->name))
                                             : awaiting_status);
        });
}

void SerialSenderApp::show_monitoring_state(const QString& text)
{
    // A programming run's outcome stays in sight until something else is said.
    if (!held_status_.isEmpty() && status_var->get() == held_status_)
        return;
    held_status_.clear();
    if (status_var->get() != text)
        status_var->set(text);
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
    show_monitoring_state(awaiting_status);
    wait_for_followed_board();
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
    show_monitoring_state(monitoring_active_status);
    return true;
}
