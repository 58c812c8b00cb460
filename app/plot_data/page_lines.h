#pragma once
// The whole lines of a run of consecutive pages of the log, read off the GUI
// thread from what a page keeps: its text, its blocks' times and whether
// each block's line is the board's. Each line finds the time and flag of its
// last block: a line is a block, but for one longer than a block, which is
// cut again as the page was (page_blocks.h). A line cut across pages is
// joined; one that started before the run (its first page does not start a
// line) is skipped, and one still open at the run's end is left.

#include "app/log_store/line_times.h"
#include "app/log_store/page_blocks.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PageLines {
public:
    explicit PageLines(bool starts_line) : skipping_(!starts_line) {}

    // Whether the next page read starts with a line of its own.
    bool at_line_start() const { return !skipping_ && !in_line_; }

    // Reads page `number`: calls take(line, time, board, first_page,
    // last_page) for each line it ends. Returns false as soon as take does.
    template <typename Take>
    bool read(std::int64_t number, std::string_view text, const std::vector<LineTime>& times,
              const std::vector<bool>& board, const Take& take)
    {
        // Lines are found by their '\n'; a line longer than a block is cut
        // again to count its blocks, as the page was cut.
        std::size_t at = 0;
        std::size_t block = 0;
        while (at < text.size()) {
            const std::size_t newline = text.find('\n', at);
            if (newline == std::string_view::npos) {
                // Open at the page's end: goes on in the next page.
                if (!skipping_)
                    begin_or_go_on(number, text.substr(at));
                return true;
            }
            const std::size_t size = newline - at;
            block += size <= std::size_t(PageBlocks::block_limit)
                         ? 1
                         : std::size_t(PageBlocks::of_text(text.substr(at, size + 1)).count());
            const std::string_view bytes = text.substr(at, size);
            at = newline + 1;
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            // The time and flag of a line are those of its last block.
            const std::size_t last = block - 1;
            const LineTime time = last < times.size() ? times[last] : 0;
            const bool from_board = last < board.size() && board[last] && last < times.size();
            bool go_on = true;
            if (!in_line_) {
                go_on = take(bytes, time, from_board, number, number);
            } else {
                line_.append(bytes);
                go_on = take(std::string_view(line_), time, from_board, first_page_, number);
                line_.clear();
                in_line_ = false;
            }
            if (!go_on)
                return false;
        }
        return true;
    }

private:
    void begin_or_go_on(std::int64_t number, std::string_view bytes)
    {
        if (!in_line_) {
            in_line_ = true;
            first_page_ = number;
        }
        line_.append(bytes);
    }

    std::string line_;
    bool skipping_;
    bool in_line_ = false;
    std::int64_t first_page_ = 0;
};
