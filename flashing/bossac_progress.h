#pragma once
// Library, no widget: what a line of bossac's output says of its progress.
// bossac names each phase on a line of its own ("Erase flash", "Write 253952
// bytes to flash (3968 pages)", "Verify 253952 bytes of flash") and redraws
// a bar "[====    ] 40% (1587/3968 pages)" with a carriage return; with -d
// its debug text may follow the bar on the same line, so the count is looked
// for anywhere in the line.

#include <QStringView>

#include <optional>

enum class BossacPhase {
    Erase,
    Write,
    Verify,
};

struct BossacPages {
    int done = 0;
    int total = 0;

    friend bool operator==(const BossacPages&, const BossacPages&) = default;
};

struct BossacProgress {
    // The phase this line begins, if it begins one.
    std::optional<BossacPhase> phase;
    // The pages done out of the phase's pages, if the line reports them.
    std::optional<BossacPages> pages;
};

BossacProgress read_bossac_progress(QStringView line);
