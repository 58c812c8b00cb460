#pragma once
// The production window with its seams replaced: a platform whose ports,
// system and own folder a test chooses, and scripted dialogs.

#include "app/serial_sender_app.h"
#include "support/scripted_dialogs.h"

#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <memory>

struct FakePlatform {
    bool windows = false;
    QStringList ports;
    QString program_dir;

    Platform platform() const;
};

class TestWindow {
public:
    explicit TestWindow(const FakePlatform& fake = {});
    ~TestWindow();

    QWidget* root() const { return root_; }
    SerialSenderApp& app() { return *app_; }
    ScriptedDialogs& dialogs() { return *dialogs_; }

    // The whole response log.
    QString log() const;
    QString status() const;
    // The button with this text; the nth when several share it.
    QPushButton* button(const QString& text, int nth = 0) const;
    // Clicks a button as the operator would.
    void click(const QString& text, int nth = 0) const;

private:
    QWidget* root_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<SerialSenderApp> app_;
};
