// Operations of SerialSenderApp: toggle_monitoring (start and stop),
// check_serial_permissions, read_serial (the reader thread's body, which posts
// to the message queue) and quit_app; start_reader and end_reader_and_close,
// which resuming on the board and pausing share with them.

#include "app/log_model/log_model.h"
#include "app/log_saving.h"
#include "app/serial_sender_app.h"
#include "app/shared_texts.h"

#include "serial_link/baud_rate.h"
#include "serial_link/monitoring_shared.h"
#include "serial_link/port_filter.h"
#include "serial_link/port_holders.h"
#include "serial_link/reader_loop.h"

#include <QFile>
#include <QPushButton>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

// How long a stop or quit waits for the reader; it ends within one pass.
constexpr auto reader_end_wait = 500ms;

const QString bad_baud_rate_text = QStringLiteral("Baudrate invalide !");
const QString open_failed_text = QStringLiteral("Impossible d'ouvrir le port %1 :\n%2");
const QString access_failed_text = QStringLiteral("Impossible d'accéder au port %1 : %2");
const QString permission_denied_text = QStringLiteral(
    "❌ **Accès refusé au port %1**\n\n"
    "Sous Linux, vous devez appartenir au groupe **dialout**.\n\n"
    "Exécutez cette commande dans un terminal :\n"
    "sudo usermod -a -G dialout $USER\n"
    "Puis redémarrez votre session.");
const QString start_text = QStringLiteral("Démarrer surveillance");
const QString stop_text = QStringLiteral("Arrêter surveillance");
const QString idle_status = QStringLiteral("Prêt");
const QString started_line = QStringLiteral("--- Surveillance démarrée sur %1 (%2 bauds) ---\n");
const QString stopped_line = QStringLiteral("--- Surveillance arrêtée ---\n");
// After the failure text of an open refused because the port is held.
const QString held_by_text = QStringLiteral(" (utilisé par %1)");
const QString held_by_unknown_text = QStringLiteral(" (utilisé par un autre programme)");
const QString holder_text = QStringLiteral("%1, pid %2");
// Root is not held off by an exclusive open: another program may have the port open beside us.
const QString shared_port_line = QStringLiteral(
    "⚠️ Le port %1 est aussi ouvert par %2 : une partie de ce qu'envoie la carte peut lui parvenir "
    "et manquer ici.\n");

// "minicom, pid 4242", several joined by "et"; empty when none is visible.
QString holders_of(const QString& port)
{
    QStringList named;
    for (const PortHolder& holder : port_holders(port.toStdString()))
        named << holder_text.arg(QString::fromStdString(holder.name)).arg(holder.pid);
    return named.join(QStringLiteral(" et "));
}

// The board's identity as the platform lists it now; none when it is not
// listed, or the list cannot be had: the board is then known by its name.
UsbIdentity identity_of(SerialSenderApp& app, const QString& port)
{
    const std::string name = port.toStdString();
    try {
        for (const ListedPort& listed : app.platform.serial_ports())
            if (listed.name == name)
                return listed.identity;
    } catch (const std::exception&) {
    }
    return {};
}

void start_monitoring(SerialSenderApp& app)
{
    const QString port = app.port_var->get();
    // A placeholder entry stands for no port.
    if (port.isEmpty() || is_port_placeholder(port)) {
        app.dialogs->show_error(error_title, no_port_text);
        return;
    }
    if (!app.check_serial_permissions(port))
        return;
    const QString baud_text = app.baudrate_var->get();
    const std::optional<std::int64_t> baud_rate =
        parse_baud_rate(std::u16string_view(reinterpret_cast<const char16_t*>(baud_text.utf16()),
                                            static_cast<std::size_t>(baud_text.size())));
    if (!baud_rate) {
        app.dialogs->show_error(error_title, bad_baud_rate_text);
        return;
    }

    try {
        if (std::shared_ptr<SerialConnection> old = app.serial_conn->get(); old && old->is_open())
            old->close();
        std::shared_ptr<SerialConnection> conn =
            SerialConnection::open(port.toStdString(), *baud_rate, monitoring_read_timeout);
        app.serial_conn->set(conn);
        app.port_watcher->cancel();
        app.monitoring_paused = false;
        app.followed_board = SerialSenderApp::FollowedBoard{{port.toStdString(), identity_of(app, port)}, *baud_rate};
        // A fresh flag for each reader: one that outlived its stop's wait sees
        // its own flag still false and ends, instead of reading beside the new one.
        app.monitoring = std::make_shared<std::atomic<bool>>(true);
        app.monitor_btn->setText(stop_text);
        app.status_var->set(monitoring_active_status);
        app.append_to_text(started_line.arg(port, QString::number(*baud_rate)));
        if (const QString holders = holders_of(port); !holders.isEmpty())
            app.append_to_text(shared_port_line.arg(port, holders));
        app.start_reader(conn);
    } catch (const PortBusyError& error) {
        const QString holders = holders_of(port);
        const QString held_by = holders.isEmpty() ? held_by_unknown_text : held_by_text.arg(holders);
        app.dialogs->show_error(error_title, open_failed_text.arg(port, QString::fromUtf8(error.what()) + held_by));
        app.monitoring->store(false);
    } catch (const SerialError& error) {
        app.dialogs->show_error(error_title, open_failed_text.arg(port, QString::fromUtf8(error.what())));
        app.monitoring->store(false);
    }
}

void stop_monitoring(SerialSenderApp& app)
{
    app.monitoring_paused = false;
    app.end_reader_and_close();
    app.monitor_btn->setText(start_text);
    app.status_var->set(idle_status);
    app.append_to_text(stopped_line);
}

}  // namespace

void SerialSenderApp::start_reader(std::shared_ptr<SerialConnection> conn)
{
    reader_failed = std::make_shared<std::atomic<bool>>(false);
    // The reader keeps to this start's connection: a late pass of it then
    // fails on the port its stop closed, never reads the next session's.
    thread = ReaderThread::start([monitoring = monitoring, conn = std::move(conn), queue = queue,
                                  failed = reader_failed] {
        read_serial(monitoring, conn, queue);
        // The loop ends with its flag still up only when a read failed.
        if (monitoring->load())
            failed->store(true);
    });
}

void SerialSenderApp::end_reader_and_close()
{
    port_watcher->cancel();
    monitoring->store(false);
    if (thread && thread->is_alive())
        thread->join_for(reader_end_wait);
    // What the reader read before it ended goes into the log, in order,
    // before the line that follows (a stop's, a pause's), which starts on a
    // line of its own.
    while (std::optional<ReadChunk> chunk = queue->take())
        append_to_text(QString::fromStdString(chunk->text), chunk->read_at_ms());
    if (const qint64 length = log_model->length(); length > 0 && log_model->text(length - 1, length) != u"\n")
        append_to_text(QStringLiteral("\n"));
    // A failing close is left to the handler's report.
    if (std::shared_ptr<SerialConnection> conn = serial_conn->get(); conn && conn->is_open())
        conn->close();
}

void SerialSenderApp::toggle_monitoring()
{
    if (monitoring->load())
        stop_monitoring(*this);
    else
        start_monitoring(*this);
}

bool SerialSenderApp::check_serial_permissions(const QString& port)
{
    if (platform.is_windows())
        return true;
    if (!port.startsWith("/dev/"))
        return true;
#ifdef Q_OS_WIN
    return true;
#else
    // No controlling terminal, and never wait for the line.
    int error = 0;
    const int fd = ::open(QFile::encodeName(port).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        error = errno;
    else if (::close(fd) != 0)
        error = errno;
    // A port held by another program is left to the open, which names who holds it.
    if (error == 0 || error == EBUSY)
        return true;
    if (error == EACCES || error == EPERM) {
        dialogs->show_error(permission_title, permission_denied_text.arg(port));
        return false;
    }
    const QString reason = QString::fromStdString(std::generic_category().message(error));
    dialogs->show_error(error_title, access_failed_text.arg(port, reason));
    return false;
#endif
}

void SerialSenderApp::read_serial(std::shared_ptr<std::atomic<bool>> monitoring,
                                  std::shared_ptr<SerialConnection> conn,
                                  std::shared_ptr<MessageQueue> queue)
{
    // The queue is the reader's only way into the window.
    run_reader_loop(std::move(monitoring), std::move(conn),
                    [queue = std::move(queue)](ReadChunk chunk) { queue->put(std::move(chunk)); });
}

void SerialSenderApp::quit_app()
{
    // Every question before anything ends: a No leaves the run and the save going.
    if (!may_end_programming_to_quit())
        return;
    if (!log_saving()->ask_to_quit())
        return;
    end_programming_to_quit();
    log_saving()->end_for_quit();
    end_reader_and_close();
    quitting_ = true;
    // The entry point deletes the window when it closes, which ends the event loop.
    root->close();
}
