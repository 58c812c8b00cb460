#pragma once
// Library, no widget: the time limits of the outside programs run while
// programming, and of the waits for the board around a run. Tests shorten them.

#include <chrono>

struct FlashLimits {
    std::chrono::milliseconds which{5000};
    std::chrono::milliseconds probe{10000};
    std::chrono::milliseconds programming{30000};
    // After OK in the "Mode Bootloader" box, how long a port that appeared is looked for.
    std::chrono::milliseconds bootloader_port{3000};
    // After a run without monitoring, how long the board's return is awaited for the selection to follow it.
    std::chrono::milliseconds board_return{5000};
    // After the 1200-bps touch, how long the boot loader is looked for before the double tap is asked for.
    std::chrono::milliseconds touch_answer{3000};
};
