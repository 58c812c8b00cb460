// A programming session's way to the board's boot loader: a board already
// there is programmed as it is; an application of the board's vendor, or a
// port without identity, gets the 1200-bps touch (off the GUI thread) and
// its boot loader is looked for on the same USB path; when there is nothing
// to touch, the touch fails or nothing answers it, the "Mode Bootloader" box
// asks for the double tap, and the same look follows, then the port selected.

#include "flashing/programming_session.h"

#include "app/serial_sender_app.h"
#include "app/shared_texts.h"
#include "flashing/programming_texts.h"
#include "serial_link/bootloader_port.h"
#include "serial_link/bootloader_touch.h"

#include <QProgressBar>
#include <QPushButton>

#include <mutex>
#include <thread>

using namespace programming_texts;

namespace {

// Where the GUI thread hears that the touch's thread is done. Called by
// name, so the result goes through the mutex the sanitizers see, not
// through a functor built on the other thread.
class TouchInbox : public QObject {
    Q_OBJECT
public:
    explicit TouchInbox(QObject* parent, std::function<void()> arrived)
        : QObject(parent), arrived_(std::move(arrived))
    {
    }
public slots:
    void arrived() { arrived_(); }

private:
    std::function<void()> arrived_;
};

}  // namespace

// The touch's result: the system's message, or none when touched.
struct ProgrammingSession::Touch {
    std::mutex mutex;
    std::optional<std::string> error;
};

void ProgrammingSession::list_taken()
{
    if (!watcher_->snapshot_taken()) {
        // Without the list nothing new can be told: a list taken after the
        // double tap would already hold the boot loader. The operator's
        // double tap, and the port selected, as it is.
        app_.append_to_text(no_port_list_line.arg(port_));
        if (!app_.dialogs->ask_ok_cancel(bootloader_title, bootloader_text)) {
            cancelled();
            return;
        }
        run_tool(port_);
        return;
    }
    const std::string selected = port_.toStdString();
    selected_at_list_ = watcher_->identity_at_snapshot(selected);
    board_identity_ = board_ ? board_->identity : selected_at_list_.value_or(UsbIdentity{});
    if (selected_at_list_ && is_bootloader_identity(*selected_at_list_)) {
        bootloader_found(port_);
        return;
    }
    // Monitoring's board sits in its boot loader (a touch or a failed run left it there).
    if (board_ && watcher_->last_listed())
        if (const std::optional<ListedPort> bootloader = bootloader_of(board_->identity, *watcher_->last_listed())) {
            bootloader_found(QString::fromStdString(bootloader->name));
            return;
        }
    if (answers_touch(selected_at_list_)) {
        touch(port_);
        return;
    }
    open_bootloader_box();
}

void ProgrammingSession::touch(const QString& port)
{
    show_search(true);
    touch_ = std::make_shared<Touch>();
    auto* inbox = new TouchInbox(this, [this] {
        touch_thread_.join();
        std::optional<std::string> error;
        {
            std::lock_guard lock(touch_->mutex);
            error = touch_->error;
        }
        if (!finished_)
            guarded([&] { touch_done(error); });
    });
    touch_thread_ = std::thread([touch = touch_, inbox, port = port.toStdString()] {
        std::optional<std::string> error = touch_at_1200_bps(port);
        {
            std::lock_guard lock(touch->mutex);
            touch->error = std::move(error);
        }
        // The session joins this thread before its inbox goes.
        QMetaObject::invokeMethod(inbox, "arrived", Qt::QueuedConnection);
    });
}

void ProgrammingSession::touch_done(const std::optional<std::string>& error)
{
    if (error) {
        // The port is busy or gone: the operator's hands, then.
        show_search(false);
        soon([this] { open_bootloader_box(); });
        return;
    }
    look_for_bootloader(app_.flash_limits.touch_answer, [this] {
        // No answer (no USB in the application, or no touch in it): the double tap.
        show_search(false);
        open_bootloader_box();
    });
}

void ProgrammingSession::open_bootloader_box()
{
    if (!app_.dialogs->ask_ok_cancel(bootloader_title, bootloader_text)) {
        cancelled();
        return;
    }
    // From OK on, even if the port list cannot be had; the list is still
    // the one taken before the touch, so a boot loader that came late counts.
    show_search(true);
    look_for_bootloader(app_.flash_limits.bootloader_port, [this] { no_bootloader_after_box(); });
}

void ProgrammingSession::look_for_bootloader(std::chrono::milliseconds limit, std::function<void()> none)
{
    limit_passed_ = false;
    settling_ = false;
    const auto give_up = [this, none] {
        watcher_->cancel();
        wait_limit_.stop();
        soon(none);
    };
    wait_limit_.setInterval(limit);
    wait_limit_.disconnect();
    connect(&wait_limit_, &QTimer::timeout, this, [this, give_up] {
        limit_passed_ = true;
        // A port that appeared in time and is still getting its identity is waited for.
        if (!settling_)
            give_up();
    });
    wait_limit_.start();
    watcher_->look_since_snapshot([this, give_up](const std::vector<PortSighting>& ports) {
        const BootloaderLook look = touched_bootloader(board_identity_, ports);
        settling_ = look.result == BootloaderLook::Result::settling;
        if (look.result == BootloaderLook::Result::found) {
            wait_limit_.stop();
            soon([this, port = QString::fromStdString(look.port)] { bootloader_found(port); });
            return true;
        }
        if (limit_passed_ && !settling_) {
            give_up();
            return true;
        }
        return false;
    });
}

void ProgrammingSession::bootloader_found(const QString& port)
{
    show_search(false);
    // Should the run fail, the board stays there.
    programmed_port_is_bootloader_ = true;
    app_.append_to_text(bootloader_found_line.arg(port));
    run_tool(port);
}

// Nothing appeared: the board may be in its boot loader already, on the port selected.
void ProgrammingSession::no_bootloader_after_box()
{
    show_search(false);
    app_.append_to_text(no_new_port_line.arg(port_));
    run_tool(port_);
}

void ProgrammingSession::cancelled()
{
    show_search(false);
    app_.append_to_text(cancelled_line);
    report(QString(), cancelled_status);
    resume_monitoring();
}

void ProgrammingSession::show_search(bool shown)
{
    if (!shown) {
        if (!searching_)
            return;
        searching_ = false;
        wait_limit_.stop();
        watcher_->cancel();
        disconnect(cancel_connection_);
        app_.programming_cancel_btn_->hide();
        // Nothing is looked for while the box waits for the operator.
        app_.progress_bar->hide();
        return;
    }
    if (!searching_) {
        searching_ = true;
        cancel_connection_ = connect(app_.programming_cancel_btn_, &QPushButton::clicked, this,
                                     [this] { guarded([this] { cancelled(); }); });
    }
    app_.status_var->set(searching_status);
    QProgressBar* bar = app_.progress_bar;
    bar->setRange(0, 0);
    bar->setFormat(searching_format);
    bar->show();
    app_.programming_cancel_btn_->show();
}

#include "bootloader_entry.moc"
