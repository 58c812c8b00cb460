#pragma once
// Hot-plug notices a test sends, as udev's monitor would: each notice
// reaches every window listening, from the event loop.

#include "serial_link/hotplug_notices.h"

#include <QObject>

#include <functional>
#include <memory>

class TestHotplug : public QObject {
    Q_OBJECT
public:
    // For Platform::hotplug_notices: notices that come when notify() is called.
    std::function<std::unique_ptr<HotplugNotices>(std::function<void()> changed)> notices();
    // Sends a notice; safe from any thread.
    void notify();

signals:
    void notice_sent();
};
