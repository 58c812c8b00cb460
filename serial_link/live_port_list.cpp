// Library, no widget: LivePortList, the port list listed again at each notice.

#include "serial_link/live_port_list.h"

#include <QObject>

#include <exception>
#include <iostream>
#include <utility>

namespace {

// Where the GUI thread hears that the listing thread left its result; told by
// name, so the hand-over goes through a mutex the sanitizers see.
class LiveListInbox : public QObject {
    Q_OBJECT
public:
    explicit LiveListInbox(std::function<void()> arrived) : arrived_(std::move(arrived)) {}
public slots:
    void arrived() { arrived_(); }

private:
    std::function<void()> arrived_;
};

}  // namespace

LivePortList::LivePortList(Source source, const Notices& notices, Listed listed)
    : source_(std::move(source)),
      listed_(std::move(listed)),
      inbox_(std::make_unique<LiveListInbox>([this] { arrived(); }))
{
    if (notices)
        notices_ = notices([this] { notice(); });
}

LivePortList::~LivePortList()
{
    notices_.reset();
    if (lister_.joinable())
        lister_.join();
}

bool LivePortList::listening() const
{
    return notices_ && notices_->listening();
}

void LivePortList::notice()
{
    if (listing_) {
        again_ = true;
        return;
    }
    list();
}

void LivePortList::list()
{
    Enumerate enumerate = source_();
    listing_ = true;
    ++listings_;
    if (lister_.joinable())
        lister_.join();
    lister_ = std::thread([this, inbox = inbox_.get(), enumerate = std::move(enumerate)] {
        auto listing = std::make_unique<Listing>();
        try {
            listing->ports = enumerate();
        } catch (const std::exception& error) {
            listing->error = error.what();
        } catch (...) {
            listing->error = "unknown error";
        }
        {
            std::lock_guard lock(delivered_mutex_);
            delivered_ = std::move(listing);
        }
        // Dropped with the inbox if the list goes first; the destructor waits for this thread.
        QMetaObject::invokeMethod(inbox, "arrived", Qt::QueuedConnection);
    });
}

void LivePortList::arrived()
{
    std::unique_ptr<Listing> listing;
    {
        std::lock_guard lock(delivered_mutex_);
        listing = std::move(delivered_);
    }
    if (!listing)
        return;
    lister_.join();
    listing_ = false;
    // Notices that came meanwhile: this list may predate them, so one more follows it.
    const bool more = std::exchange(again_, false);
    if (listing->error)
        std::cerr << "port list: " << *listing->error << std::endl;
    else
        listed_(listing->ports);
    if (more && !listing_)
        list();
}

#include "live_port_list.moc"
