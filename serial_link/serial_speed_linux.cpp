// Library, no widget: set_custom_baud_rate through the kernel's termios2
// (Linux).

#include "serial_link/serial_speed_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

int set_custom_baud_rate(int fd, std::uint32_t rate)
{
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return errno;
    // BOTHER in both the output and the input field: the speeds are then
    // taken from c_ospeed / c_ispeed as plain numbers.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &settings) != 0)
        return errno;
    return 0;
}
