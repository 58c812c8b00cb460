/*
 * Turns each notify() into a call of the callback held by every live listener.
 */
#include "support/test_hotplug.h"

namespace {

class Listener : public HotplugNotices {
public:
    Listener(TestHotplug& source, std::function<void()> changed) : context_(new QObject)
    {
        // Queued, so the callback runs from the event loop and not inside notify(); destroying the
        // context object ends the connection.
        QObject::connect(&source, &TestHotplug::notice_sent, context_.get(), std::move(changed),
                         Qt::QueuedConnection);
    }
    bool listening() const override { return true; }

private:
    std::unique_ptr<QObject> context_;
};

}  // namespace

std::function<std::unique_ptr<HotplugNotices>(std::function<void()>)> TestHotplug::notices()
{
    return [this](std::function<void()> changed) -> std::unique_ptr<HotplugNotices> {
        return std::make_unique<Listener>(*this, std::move(changed));
    };
}

void TestHotplug::notify()
{
    emit notice_sent();
}
