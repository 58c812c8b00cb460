#include "support/test_window.h"

#include "app/log_view/log_view.h"

#include <QTest>

Platform FakePlatform::platform() const
{
    Platform platform = Platform::production();
    platform.is_windows = [windows = windows] { return windows; };
    platform.serial_ports = [ports = ports] { return ports_without_identity(ports); };
    if (!program_dir.isEmpty())
        platform.program_dir = [dir = program_dir] { return dir; };
    return platform;
}

TestWindow::TestWindow(const FakePlatform& fake)
    : root_(new QWidget), dialogs_(std::make_shared<ScriptedDialogs>())
{
    app_ = std::make_unique<SerialSenderApp>(root_, fake.platform(), dialogs_);
}

TestWindow::~TestWindow()
{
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
