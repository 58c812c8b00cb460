/*
 * Builds the application's window on a platform with replaced parts and lets a test read and drive
 * it. The fake's choices are laid over the production platform, the window is made from the result
 * with scripted dialogs, and the log, the status and the button clicks then go through the live
 * objects.
 */
#include "support/test_window.h"

#include "app/log_view/log_view.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Settings that no other window reads: a file of their own, in a folder
// removed when the test program ends.
std::unique_ptr<QSettings> settings_of_their_own()
{
    static QTemporaryDir folder;
    static int count = 0;
    // The count gives each call a new name, window-1.conf and then window-2.conf, in the one
    // shared folder.
    return std::make_unique<QSettings>(folder.filePath(QString("window-%1.conf").arg(++count)),
                                       QSettings::IniFormat);
}

}  // namespace

Platform FakePlatform::platform() const
{
    Platform platform = Platform::production();
    platform.is_windows = [windows = windows] { return windows; };
    platform.serial_ports = [ports = ports] { return ports_without_identity(ports); };
    if (!program_dir.isEmpty())
        platform.program_dir = [dir = program_dir] { return dir; };
    // Comes after the plain names, so the ports with identities win when both are set.
    if (listed)
        platform.serial_ports = listed;
    // The machine's own hot-plug notices would list the fake ports at moments no test chose.
    platform.hotplug_notices = hotplug_notices;
    if (!keep_settings)
        platform.settings = settings_of_their_own;
    return platform;
}

TestWindow::TestWindow(const FakePlatform& fake)
    : root_(new QWidget), dialogs_(std::make_shared<ScriptedDialogs>())
{
    app_ = std::make_unique<SerialSenderApp>(root_, fake.platform(), dialogs_);
}

TestWindow::~TestWindow()
{
    // The application was built on the root widget, so it goes while that widget still exists.
    app_.reset();
    delete root_;
}

QString TestWindow::log() const
{
    return app_->text_area->text();
}

QString TestWindow::status() const
{
    return app_->status_var->get();
}

QPushButton* TestWindow::button(const QString& text, int nth) const
{
    int seen = 0;
    for (QPushButton* candidate : root_->findChildren<QPushButton*>()) {
        // The count moves on matching texts only, so nth 0 is the first match.
        if (candidate->text() == text && seen++ == nth)
            return candidate;
    }
    return nullptr;
}

void TestWindow::click(const QString& text, int nth) const
{
    QPushButton* target = button(text, nth);
    if (!target)
        qFatal("no button %s", qPrintable(text));
    target->click();
}
