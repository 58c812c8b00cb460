#pragma once
// Library, no widget: rates outside the Bxxx table, set through the kernel's
// termios2. Kept apart because <asm/termbits.h> clashes with <termios.h>.

#include <cstdint>

// Sets input and output speed of the open terminal `fd` to `rate` bits per
// second. Gives 0, or the errno of the refusal.
int set_custom_baud_rate(int fd, std::uint32_t rate);
