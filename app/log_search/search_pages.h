#pragma once
// What a search reads of the log, handed over by the GUI thread, which owns
// the log: the sealed pages, one record each, and a copy of the open tail.
//
// The log's text is the pages' texts in order, then the tail's. A page's
// text is exactly the UTF-8 of its range of the log, line breaks included,
// cut between two characters; a sealed page never changes, so its record is
// handed over once and read from the search thread from then on. The tail is
// the text after the last sealed page; it changes with every append, so the
// search gets a copy of it each time (text that moved from the tail into a new
// sealed page comes back as that page's record, with the rest as the new
// tail). Offsets are UTF-16 units of the whole log, as Qt counts them.

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

class PageFilter;

struct SearchPage {
    // UTF-16 offset in the log of its first character.
    qint64 first_offset = 0;
    // Bytes of UTF-8.
    qint64 size = 0;
    // Null when the page has none: every search then reads it.
    std::shared_ptr<const PageFilter> filter;
    // Puts the page's text in `text`, replacing what it held (a buffer used
    // before, so that its memory is reused). Called on the search thread, at
    // any time while the record is held, so it must only touch what never
    // changes (a sealed page's compressed bytes, shared with the log).
    std::function<void(std::string& text)> read;
};

struct SearchTail {
    // UTF-16 offset of its first character: where the last sealed page ends.
    qint64 first_offset = 0;
    std::string text;
};
