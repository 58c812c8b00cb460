#pragma once
// The production view holding gigabytes of board-like lines (bench/corpus.h),
// appended in large chunks through its own store and rows, as a drain
// appends them over days:
//
//   norvika-bench-log large [gb] [times]   (4 by default)
//
// what the operator's steps cost there (a 4 KB append against an empty log,
// the paint after Ctrl+End and Ctrl+Home, the scroll bar dragged anywhere, a
// screenful copied), and what each operation on the whole log costs and
// yields: a resize, Ctrl+A then Ctrl+C, and assistive technology's requests
// (GetText(0, -1), GetRangeExtents over a million offsets, the box of a
// character out of view). With `times`, last, the gutter of line times is
// shown and Ctrl+Home and Ctrl+End painted again once the rows at its
// narrower width are counted: that count is a rewrap of the whole log, many
// minutes at 4 GB, so it is asked for. Needs a QApplication.

int bench_large_log(double gigabytes, bool with_times = false);
