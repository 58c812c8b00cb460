#pragma once
// The log's storage over a long haul, and the measurements its pages were
// chosen from: sub-commands of norvika-bench-log that need no widget.
//
//   long-haul SOURCE GB   appends GB gigabytes (2^30 bytes) of a corpus
//                         (bench/corpus.h: board, nobreak, random) or of a
//                         file's text, in 4 KB chunks, each cut into the reads
//                         a reader would make of it at a board's pace and
//                         appended with their times, through the layers the
//                         view appends through; memory per byte of text,
//                         against zstd -1 on independent 1 MiB pieces, and
//                         what an append costs
//   page-table [MB]       each corpus cut into pages of 16 KB to 4 MB and
//                         compressed at zstd levels -1 to 9: size per byte,
//                         compression and decompression speed
//   corpus NAME MB        a corpus's first MB megabytes on standard output

// Runs the sub-command named in argv[1] if it is one of the above, and
// returns its exit status; else returns -1.
int run_storage_bench(int argc, char** argv);

int page_table(double megabytes);
