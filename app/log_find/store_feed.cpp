#include "app/log_find/store_feed.h"

#include "app/log_search/log_search.h"
#include "app/log_model/log_model.h"

namespace {

// The search thread's decompressor, kept from page to page.
void read_here(const SealedPage& page, std::string& text)
{
    static thread_local PageReader reader;
    reader.read(page, text);
}

}  // namespace

SearchPage search_page(std::shared_ptr<const SealedPage> page)
{
    SearchPage record;
    record.first_offset = page->span.first_offset;
    record.size = qint64(page->span.size);
    record.filter = page->filter();
    record.read = [page = std::move(page)](std::string& text) { read_here(*page, text); };
    return record;
}

void StoreFeed::feed(LogSearch& search)
{
    const LogStore& store = model_.store();
    if (store.utf8_size() == fed_size_)
        return;
    fed_size_ = store.utf8_size();
    LogStore::Growth growth = store.growth_since(next_page_);
    next_page_ = growth.next_page;
    // Made on the search thread: at the first call, a record for every page of the log.
    auto make_pages = [sealed = std::move(growth.pages)]() {
        std::vector<SearchPage> pages;
        pages.reserve(sealed.size());
        for (const auto& page : sealed)
            pages.push_back(search_page(page));
        return pages;
    };
    search.log_grew_lazily(std::move(make_pages), SearchTail{growth.rest_offset, std::move(growth.rest)});
}
