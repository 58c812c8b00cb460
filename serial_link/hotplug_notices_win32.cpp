// Library, no widget: hot-plug notices from WM_DEVICECHANGE (Windows), which
// Windows broadcasts to every top-level window when a device comes or goes.

#include "serial_link/hotplug_notices.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QTimer>

#include <windows.h>
#include <dbt.h>

#include <utility>

namespace {

class DeviceChangeNotices : public HotplugNotices, public QAbstractNativeEventFilter {
public:
    explicit DeviceChangeNotices(std::function<void()> changed) : changed_(std::move(changed))
    {
        // One call for a burst: a plug brings several messages in a row.
        batch_.setSingleShot(true);
        batch_.setInterval(0);
        QObject::connect(&batch_, &QTimer::timeout, &batch_, [this] { changed_(); });
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~DeviceChangeNotices() override
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    bool listening() const override { return true; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DEVICECHANGE
            && (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE
                || msg->wParam == DBT_DEVNODES_CHANGED))
            batch_.start();
        return false;
    }

private:
    std::function<void()> changed_;
    QTimer batch_;
};

}  // namespace

std::unique_ptr<HotplugNotices> system_hotplug_notices(std::function<void()> changed)
{
    return std::make_unique<DeviceChangeNotices>(std::move(changed));
}
