#pragma once
// Library, no widget: the time limits of the outside programs run while
// programming. Tests shorten them.

#include <chrono>

struct FlashLimits {
    std::chrono::milliseconds which{5000};
    std::chrono::milliseconds probe{10000};
    std::chrono::milliseconds programming{30000};
};
