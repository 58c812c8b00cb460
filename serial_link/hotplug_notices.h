#pragma once
// Library, no widget: the system's word that serial devices came or went.
// On Linux, udev's monitor (events udevd sends once its rules have run, so a
// device is announced with its identity already in udev's database); on
// Windows, the device-change message Windows broadcasts to top-level windows.
// Nothing is polled: without udevd (a container) no notice ever comes, and
// `listening()` says false when the monitor could not even be set up.
//
// GUI thread only: `changed` is called from the event loop, once for each
// batch of notices read together; it may destroy the notices object.

#include <functional>
#include <memory>

class HotplugNotices {
public:
    virtual ~HotplugNotices() = default;
    // Whether notices can come at all.
    virtual bool listening() const = 0;
};

// The system's notices, from now until the object is destroyed.
std::unique_ptr<HotplugNotices> system_hotplug_notices(std::function<void()> changed);
