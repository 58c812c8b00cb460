/*
 * Fills a shown log view from a generated corpus, then drives it with key presses, scroll bar
 * moves, resizes and accessibility calls, printing one figure per measurement. LargeLog owns the
 * view and is passed to each group of steps, so the groups share one scroll position, selection
 * and width, and their order matters. Most steps time an action together with the event loop pass
 * after it, and PaintCounter tells whether that pass painted. Idle row counting is either waited
 * out before a measurement or deliberately left running during it.
 */
#include "bench/large_log.h"

#include "app/log_view/log_view.h"
#include "bench/bench_support.h"
#include "bench/corpus.h"
#include "bench/view_steps.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t chunk_size = 4096;
constexpr std::size_t fill_chunk = 1024 * 1024;
constexpr double gigabyte = 1024.0 * 1024 * 1024;
const std::string prefix = "log_large_";

double resident_bytes()
{
    // The second field of statm is the resident size in pages, hence the multiplication by the
    // page size. If the file can't be opened or parsed the result is 0, not an error.
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// The corpus's next `count` chunks of about 4 KB, each ending after a whole character.
std::vector<QString> next_chunks(Corpus& corpus, int count)
{
    std::string text;
    // The 8 spare bytes keep the look at text[at + n] inside the requested length: at + n reaches
    // at most chunk_size * count, when no chunk was shortened.
    corpus.generate(text, chunk_size * std::size_t(count) + 8);
    std::vector<QString> chunks;
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        std::size_t n = chunk_size;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until the
        // next chunk would start on a first byte. If a three-byte character starts at byte 4095,
        // text[4096] is a continuation and n drops to 4095; the whole character then opens the
        // next chunk.
        while ((static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
            --n;
        chunks.push_back(QString::fromUtf8(text.data() + at, qsizetype(n)));
        at += n;
    }
    return chunks;
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty. With
// an even count this is the upper of the two middle values: of ten samples, the sixth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts the paints of the view's viewport, so that a figure said to hold a
// paint is known to.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the viewport; true would swallow it and the view would not
        // paint.
        return false;
    }
};

// Costs come in microseconds and are printed in milliseconds: wall-clock time under the plain
// name, CPU time under the same name with _cpu.
void print_cost(const std::string& name, const Cost& cost)
{
    print(prefix + name, cost.wall_us / 1000, "ms");
    print(prefix + name + "_cpu", cost.cpu_us / 1000, "ms");
}

// Owns the shown view and keeps the counters its callbacks write to. The notice handler captures
// this, so the object has to stay at one address; its QObject member already rules out copying and
// moving.
class LargeLog {
public:
    explicit LargeLog(std::unique_ptr<ShownLog> shown)
        : shown_(std::move(shown)),
          view_(shown_->view.get()),
          text_(QAccessible::queryAccessibleInterface(view_)->textInterface())
    {
        view_->viewport()->installEventFilter(&painted_);
        QObject::connect(view_, &LogView::notice, view_, [this](const QString&) { ++notices_; });
    }

    ShownLog& shown() { return *shown_; }
    LogView& view() { return *view_; }
    QAccessibleTextInterface& text() { return *text_; }
    int notices() const { return notices_; }

    // The step, then the event loop until the widget has painted.
    template <typename Step>
    Cost painted(const std::string& name, Step&& step)
    {
        // The count is compared before and after, since earlier steps have painted too. A step
        // that causes no paint is reported on stderr, but its cost is still returned and printed.
        const int before = painted_.paints;
        const Cost cost = timed([&] {
            step();
            QApplication::processEvents();
        });
        if (painted_.paints == before)
            std::fprintf(stderr, "large log: %s did not paint\n", name.c_str());
        return cost;
    }

    Cost key(const std::string& name, int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        return painted(name, [&] {
            // Sent straight to the view, so the handler has run by the time sendEvent returns and
            // no keyboard focus is needed. No release event follows.
            QKeyEvent press(QEvent::KeyPress, key, modifiers);
            QApplication::sendEvent(view_, &press);
        });
    }

    Cost drag_to(double fraction)
    {
        QScrollBar* bar = view_->verticalScrollBar();
        // The fraction is taken of the bar's current maximum and truncated: 0.5 of 1001 gives 500.
        // The maximum is read inside the timed step, so it reflects rows counted so far.
        return painted("drag", [&] { bar->setValue(int(fraction * bar->maximum())); });
    }

    // Selects the rows in view and copies them; returns the characters copied.
    qsizetype copy_screenful(Cost* cost)
    {
        // Drawn in by the text margin and one pixel more on each side, so that both corners fall
        // within the text area and not in its border.
        const QRect area = view_->viewport()->rect().adjusted(LogView::text_margin + 1, LogView::text_margin + 1,
                                                              -LogView::text_margin - 1, -LogView::text_margin - 1);
        *cost = timed([&] {
            const qint64 from = view_->offset_at(area.topLeft());
            const qint64 to = view_->offset_at(area.bottomRight());
            // The larger offset plus one keeps the range at least one long, even if both corners
            // give the same offset or the second comes first. Offsets 100 and 180 select from 100
            // to 181.
            view_->set_selection(from, std::max(from, to) + 1);
            view_->copy();
            QApplication::processEvents();
        });
        // The clipboard is read back after the timing ends, so fetching the text is not part of
        // the copy's cost.
        return QApplication::clipboard()->text().size();
    }

private:
    // Declared first because view_ and text_ are initialised from it, and so destroyed last, after
    // painted_. The two raw pointers below own nothing.
    std::unique_ptr<ShownLog> shown_;
    LogView* view_;
    QAccessibleTextInterface* text_;
    PaintCounter painted_;
    int notices_ = 0;
};

// The operator's steps: Ctrl+Home, Ctrl+End, the scroll bar dragged to places
// all over the log, a screenful copied at each.
void steps_anywhere(LargeLog& log, const std::string& when)
{
    print_cost("paint_after_ctrl_home" + when, log.key("ctrl+home", Qt::Key_Home));
    print_cost("paint_after_ctrl_end" + when, log.key("ctrl+end", Qt::Key_End));
    std::vector<double> drags, copies;
    qsizetype copied = 0;
    // The places jump back and forth so that successive drags land far apart. The copied length
    // printed is the largest of the ten stops, not a sum.
    for (double fraction : {0.5, 0.1, 0.9, 0.03, 0.37, 0.71, 0.0, 0.999, 0.25, 0.6}) {
        drags.push_back(log.drag_to(fraction).wall_us / 1000);
        Cost copy{};
        copied = std::max(copied, log.copy_screenful(&copy));
        copies.push_back(copy.wall_us / 1000);
    }
    print(prefix + "scroll_drag_paint_median" + when, median(drags), "ms");
    print(prefix + "scroll_drag_paint_worst" + when, *std::max_element(drags.begin(), drags.end()), "ms");
    print(prefix + "copy_screenful_median" + when, median(copies), "ms");
    print(prefix + "copy_screenful_worst" + when, *std::max_element(copies.begin(), copies.end()), "ms");
    print(prefix + "copy_screenful_characters" + when, double(copied), "chars");
}

// Rows out of view counted, as the view counts them while idle.
Cost count_rows(LogView& view)
{
    return timed([&] {
        // Events are processed once before the first check, so work that an earlier call only
        // queued gets a chance to start before the loop can end.
        do
            QApplication::processEvents();
        while (view.counting_rows());
    });
}

// Ctrl+Home and Ctrl+End with the gutter of line times shown, once the rows
// at its narrower width are counted; then hidden again.
void times_shown(LargeLog& log)
{
    LogView& view = log.view();
    view.set_times_shown(true);
    print(prefix + "times_shown_counting", count_rows(view).wall_us / 1e6, "s");
    print_cost("paint_after_ctrl_home_times_shown", log.key("ctrl+home", Qt::Key_Home));
    print_cost("paint_after_ctrl_end_times_shown", log.key("ctrl+end", Qt::Key_End));
    view.set_times_shown(false);
    // Hiding the gutter changes the width of the rows again; waiting here keeps that counting out
    // of the measurements that follow.
    count_rows(view);
}

// What assistive technology's requests on the whole log cost and yield.
void accessibility(LargeLog& log)
{
    QAccessibleTextInterface& text = log.text();
    // The interface counts in int while the view's length is wider, so the two figures printed
    // next can differ on a log longer than an int holds.
    const int count = text.characterCount();
    print(prefix + "length", double(log.view().length()), "units");
    print(prefix + "a11y_character_count", count, "units");

    QString all;
    print_cost("a11y_get_text_all", timed([&] { all = text.text(0, count); }));
    print(prefix + "a11y_get_text_all_characters", double(all.size()), "chars");

    // Qt's bridge answers GetRangeExtents with one characterRect per offset.
    const auto range_extents = [&](int start) {
        // Starts as a null rectangle, which leaves a union unchanged, so the result is the box
        // around the rectangles returned.
        QRect extents;
        const Cost cost = timed([&] {
            for (int offset = start; offset < start + 1'000'000; ++offset)
                extents |= text.characterRect(offset);
        });
        return std::make_pair(cost, extents);
    };
    // Goes to the end first so that the range starting at the middle is out of view; Ctrl+Home
    // below then brings the start of the second range into view.
    log.key("ctrl+end", Qt::Key_End);
    print_cost("a11y_range_extents_1m_out_of_view", range_extents(count / 2).first);
    log.key("ctrl+home", Qt::Key_Home);
    const auto [at_top, extents] = range_extents(0);
    print_cost("a11y_range_extents_1m_from_top_in_view", at_top);
    print(prefix + "a11y_range_extents_1m_from_top_height", extents.height(), "px");

    std::vector<double> singles;
    for (int batch = 0; batch < 21; ++batch) {
        singles.push_back(timed([&] {
                              // Steps of 7919 scatter the calls, and the shift of 1'000'000 starts
                              // them beyond the top rows now in view. Batch 1 begins at 10'000 *
                              // 7919 + 1'000'000 = 80'190'000, then wraps at the character count,
                              // which must not be zero. Dividing by 10'000 gives the time of one
                              // call.
                              for (int i = 0; i < 10'000; ++i)
                                  text.characterRect(int((qint64(batch * 10'000 + i) * 7919 + 1'000'000) % count));
                          }).wall_us
                          / 10'000);
    }
    print(prefix + "a11y_character_rect_out_of_view", median(singles), "us");

    // Offsets past what an int holds are clamped, never negative.
    log.key("ctrl+end", Qt::Key_End);
    // Four checks add to `negative`, so it ends between 0 and 4. The offsets start at -1, so a
    // first call that left them unset would count as negative too.
    int start = -1, end = -1, negative = 0;
    negative += text.cursorPosition() < 0;
    text.textAtOffset(count - 1, QAccessible::LineBoundary, &start, &end);
    negative += start < 0 || end < 0;
    text.textAfterOffset(count - 1, QAccessible::WordBoundary, &start, &end);
    negative += start < 0 || end < 0;
    log.key("ctrl+a", Qt::Key_A);
    text.selection(0, &start, &end);
    negative += start < 0 || end < 0;
    print(prefix + "a11y_cursor_position", text.cursorPosition(), "units");
    print(prefix + "a11y_negative_offsets", negative, "count");
}

// What a change of width costs at once, and the idle counting it starts.
void resizes(LargeLog& log)
{
    LogView& view = log.view();
    const QSize size = view.size();
    print_cost("resize_wider", log.painted("resize", [&] { view.resize(size.width() + 40, size.height()); }));
    print(prefix + "resize_wider_estimated_blocks", double(view.log_layout().index().estimated_count()), "blocks");
    print_cost("resize_back", log.painted("resize", [&] { view.resize(size); }));

    // Narrow enough that every line wraps: every group is estimated and counted again while idle.
    print_cost("resize_narrow", log.painted("resize", [&] { view.resize(size.width() * 6 / 10, size.height()); }));
    const qint64 estimated = view.log_layout().index().estimated_count();
    print(prefix + "resize_narrow_estimated_blocks", double(estimated), "blocks");
    // The loop runs for three seconds with no input from here, which leaves the time to idle work.
    // The meter is made just before it and read after it.
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    const StallMeter stalls;
    const double cpu_start = thread_cpu_us();
    loop.exec();
    const double cpu_s = (thread_cpu_us() - cpu_start) / 1e6;
    // Blocks that stopped being estimates during the wait. With 50,000 before, 20,000 after and
    // 1.5 s of CPU time, the rate is 20,000 blocks/s. The floor of 1e-3 s prevents a division by
    // zero if almost no CPU time was used.
    const qint64 counted = estimated - view.log_layout().index().estimated_count();
    print(prefix + "idle_counting_longest_stall", stalls.worst_ms(), "ms");
    print(prefix + "idle_counting_longest_busy", stalls.worst_busy_ms(), "ms");
    print(prefix + "idle_counting_rate", double(counted) / std::max(cpu_s, 1e-3), "blocks/s");
    steps_anywhere(log, "_while_counting");
    print_cost("resize_back_from_narrow", log.painted("resize", [&] { view.resize(size); }));
    print(prefix + "resize_back_from_narrow_estimated_blocks", double(view.log_layout().index().estimated_count()),
          "blocks");
}

} // namespace

int bench_large_log(double gigabytes)
{
    std::unique_ptr<Corpus> corpus = Corpus::make("board");
    // The log that stays small: the same appends go to it and to the large
    // one in turn, so that both see the machine in the same state.
    const std::unique_ptr<ShownLog> small = shown_view();
    // Read from the same corpus object as the fill, so the large log's text goes on from where
    // these 50 chunks stop.
    for (const QString& chunk : next_chunks(*corpus, 50))
        timed_append(*small, chunk);

    LargeLog log(shown_view());
    LogView& view = log.view();
    // Taken once both views exist and the small log has its first text, so that the growth
    // measured later is mostly the large log's.
    const double resident_before = resident_bytes();
    const auto total = std::uint64_t(gigabytes * gigabyte);
    std::string text;
    const Cost fill = timed([&] {
        // The step adds the size of the piece just appended, as `text` is cleared only at the top
        // of the next pass. The fill stops at the first piece that reaches the total, so it can
        // run slightly over. Generating the text is part of the fill time.
        for (std::uint64_t appended = 0; appended < total; appended += text.size()) {
            text.clear();
            corpus->generate(text, fill_chunk);
            log.shown().model->append(QString::fromUtf8(text.data(), qsizetype(text.size())));
        }
        view.scroll_to_end();
    });
    print(prefix + "text", double(view.store().utf8_size()) / gigabyte, "GB");
    print(prefix + "fill", fill.wall_us / 1e6, "s");
    const Cost counting = timed([&] {
        do
            QApplication::processEvents();
        while (view.counting_rows());
    });
    print(prefix + "fill_counting", counting.wall_us / 1e6, "s");
    // Compression left to another thread must finish before resident memory is read, or pages
    // still waiting for it would inflate the figure.
    view.store().wait_for_compressor();
    print(prefix + "resident_per_text_byte", (resident_bytes() - resident_before) / double(view.store().utf8_size()),
          "B/B");

    std::vector<double> empty, at_end;
    for (const QString& chunk : next_chunks(*corpus, 250)) {
        empty.push_back(timed_append(*small, chunk).cpu_us);
        at_end.push_back(timed_append(log.shown(), chunk).cpu_us);
    }
    // The first appends warm the fonts and caches up.
    empty.erase(empty.begin(), empty.begin() + 50);
    at_end.erase(at_end.begin(), at_end.begin() + 50);
    print(prefix + "append_4k_into_empty_median", median(empty), "us");
    print(prefix + "append_4k_at_end_median", median(at_end), "us");
    print(prefix + "append_4k_at_end_worst", *std::max_element(at_end.begin(), at_end.end()), "us");
    print(prefix + "append_4k_at_end_vs_empty", median(at_end) / median(empty), "x");

    steps_anywhere(log, "");
    times_shown(log);

    log.key("ctrl+end", Qt::Key_End);
    print_cost("select_all", log.key("ctrl+a", Qt::Key_A));
    // Remembered so that the figure holds the notices raised by this copy alone, not those from
    // earlier steps.
    const int notices = log.notices();
    print_cost("copy_all", timed([&] {
                   QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
                   QApplication::sendEvent(&view, &press);
                   QApplication::processEvents();
               }));
    print(prefix + "copy_all_characters", double(QApplication::clipboard()->text().size()), "chars");
    print(prefix + "copy_all_notices", log.notices() - notices, "count");
    // Lets go of the copied text before accessibility() asks for the log's text as another large
    // string.
    QApplication::clipboard()->clear();

    accessibility(log);
    // Comes last because its final resize can leave rows estimated and counting unfinished, which
    // would disturb any step after it.
    resizes(log);
    return 0;
}
