#pragma once
// The production window with its seams replaced: a platform whose ports,
// system and own folder a test chooses, and scripted dialogs.

#include "app/serial_sender_app.h"
#include "support/scripted_dialogs.h"

#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

struct FakePlatform {
    bool windows = false;
    QStringList ports;
    QString program_dir;
    // False: each window starts as on a first start, in settings of its own
    // that go with it. True: the user's settings, as in production (the
    // tests' environment points XDG_CONFIG_HOME at a folder of the test's own).
    bool keep_settings = false;
    // When set: the ports with their identities, in place of `ports`.
    std::function<std::vector<ListedPort>()> listed;
    // When set: hot-plug notices (support/test_hotplug.h); else none come.
    std::function<std::unique_ptr<HotplugNotices>(std::function<void()> changed)> hotplug_notices;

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
