#pragma once
// The log model's store (log_model.h, log_store.h) as the search reads it (search_pages.h),
// handed over as it grows: at each call, the pages settled since the last
// one and a copy of what follows them, so that a drain costs what the log
// grew by, not the whole log. The pages' records are made on the search
// thread.
//
// A page's record reads it on the search thread, decompressing it there with
// that thread's own decompressor; a page the compressor left raw is read as
// it is. Pages still waiting for the compressor have no filter yet, and a
// record of one would keep its raw text for good: they go with the tail
// until they are settled.

#include "app/log_search/search_pages.h"

#include <QtGlobal>

#include <memory>

class LogModel;
class LogSearch;
class SealedPage;

// The record of a settled page.
SearchPage search_page(std::shared_ptr<const SealedPage> page);

class StoreFeed {
public:
    explicit StoreFeed(const LogModel& model) : model_(model) {}

    // Gives `search` what the store grew by since the last call; nothing when
    // it did not grow. On the store's appending thread.
    void feed(LogSearch& search);

private:
    const LogModel& model_;
    qint64 next_page_ = 0;
    // Bytes of the log at the last call; none before the first.
    quint64 fed_size_ = ~quint64(0);
};
