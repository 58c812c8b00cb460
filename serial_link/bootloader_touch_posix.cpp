// Library, no widget: touch_at_1200_bps over termios.

#include "serial_link/bootloader_touch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

std::optional<std::string> touch_at_1200_bps(const std::string& port)
{
    // Non-blocking: a line that waits for carrier must not hold the open.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string(std::strerror(errno));
    termios line{};
    if (tcgetattr(fd, &line) != 0 || cfsetspeed(&line, B1200) != 0) {
        const int error = errno;
        ::close(fd);
        return std::string(std::strerror(error));
    }
    // The close is what the board waits for: it must drop DTR.
    line.c_cflag |= HUPCL;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        const int error = errno;
        ::close(fd);
        return std::string(std::strerror(error));
    }
    // Also told at once, for a board that does not wait for the close.
    int dtr = TIOCM_DTR;
    (void)ioctl(fd, TIOCMBIC, &dtr);
    ::close(fd);
    return std::nullopt;
}
