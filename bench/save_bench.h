#pragma once
// Saving the log to a file, and recording what follows:
//
//   norvika-bench-log save [gb]     (1 by default; the goal is stated for 4)
//       the storage (LogStore, 64 KiB pages, zstd level 1) filled with GB
//       gigabytes (2^30 bytes) of the `board` corpus; the same number of bytes
//       written from memory to a file in the same folder (QFile, then fsync),
//       against a save of the log there (SaveJob: pages decompressed and
//       written through QSaveFile, which syncs and renames); the GUI thread's
//       longest stall meanwhile, with a progress poll as the window has; how
//       long a cancel takes to be honoured, the temporary file removed
//   norvika-bench-log record [mb_per_s]   (0.4 by default)
//       the production window's drain (process_queue) of board text at that
//       rate, ten reader chunks per drain, with and without a recording
//       under way: the drain's cost on the GUI thread, median and 99th
//       percentile, and what recording adds
//
// The files go to a temporary folder in the current directory. Needs a QApplication.

int bench_save(double gigabytes);
int bench_record(double mb_per_s);
