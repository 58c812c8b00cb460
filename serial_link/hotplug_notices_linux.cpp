// Library, no widget: hot-plug notices from udev's monitor (Linux).

#include "serial_link/hotplug_notices.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <iostream>
#include <utility>

namespace {

class UdevNotices : public HotplugNotices {
public:
    explicit UdevNotices(std::function<void()> changed) : changed_(std::move(changed))
    {
        udev_ = udev_new();
        if (!udev_)
            return;
        // "udev": what udevd sends after its rules; the kernel's own events
        // come before the identity is known and are left to it.
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_)
            return;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0
            || udev_monitor_enable_receiving(monitor_) < 0) {
            std::cerr << "hot-plug notices: udev's monitor could not be set up" << std::endl;
            return;
        }
        // libudev makes the socket non-blocking: reading drains it.
        notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
    }

    ~UdevNotices() override
    {
        notifier_.reset();
        if (monitor_)
            udev_monitor_unref(monitor_);
        if (udev_)
            udev_unref(udev_);
    }

    bool listening() const override { return notifier_ != nullptr; }

private:
    void drain()
    {
        bool any = false;
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            any = true;
            udev_device_unref(device);
        }
        if (any)
            // Last: it may destroy this object.
            changed_();
    }

    std::function<void()> changed_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<HotplugNotices> system_hotplug_notices(std::function<void()> changed)
{
    return std::make_unique<UdevNotices>(std::move(changed));
}
