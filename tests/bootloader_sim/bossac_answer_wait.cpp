// Preloaded (LD_PRELOAD) into the real bossac by the end-to-end tests.
//
// bossac gives the board 100 ms to answer "N#", "V#" and "Y<src>,0#". A real
// board answers within a millisecond; the simulated one answers from a thread
// of the test program, which on a loaded 2-core machine (and more so under
// ThreadSanitizer) may not run for longer than that: the run then fails for a
// reason that has nothing to do with what the tests check. Here a read
// time-out on the board's port that comes while nothing has come back since
// bossac's last command is extended until the answer arrives (at most 30 s).
// Every other time-out stays as bossac has it: the flush at the start, the
// silence that ends the version text, a board that stops answering after its
// first bytes or never answers at all.
//
// The file named by NORVIKA_BOSSAC_LATE_LOG gets a line "open" each time
// bossac opens the board's port, and one per extension:
// "<bossac's limit ms> <ms past it> <1 if the answer came, else 0>".
//
// Built without sanitizers: bossac is not instrumented.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr long longest_wait_ms = 30000;
constexpr long slice_us = 20000;

char port[4096];     // the path after "--port=" on bossac's command line
int board_fd = -1;
bool answer_owed = false;  // a command went out and nothing has come back since

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void record(const char* line)
{
    const char* log = getenv("NORVIKA_BOSSAC_LATE_LOG");
    if (log == nullptr)
        return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line, strlen(line));
    ::close(fd);
}

// The command line holds NUL-separated arguments.
__attribute__((constructor)) void find_port()
{
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static char arguments[65536];
    const ssize_t size = ::read(fd, arguments, sizeof arguments - 1);
    ::close(fd);
    const char prefix[] = "--port=";
    for (ssize_t at = 0; at < size; at += ssize_t(strlen(arguments + at)) + 1) {
        if (strncmp(arguments + at, prefix, sizeof prefix - 1) == 0) {
            snprintf(port, sizeof port, "%s", arguments + at + sizeof prefix - 1);
            return;
        }
    }
}

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    const int fd = real(path, flags, mode);
    if (fd >= 0 && port[0] != '\0' && strcmp(path, port) == 0) {
        board_fd = fd;
        answer_owed = false;
        record("open\n");
    }
    return fd;
}

extern "C" int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    if (fd == board_fd)
        board_fd = -1;
    return real(fd);
}

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t written = real(fd, data, size);
    if (fd == board_fd && written > 0)
        answer_owed = true;
    return written;
}

extern "C" ssize_t read(int fd, void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t got = real(fd, data, size);
    if (fd == board_fd && got > 0)
        answer_owed = false;
    return got;
}

extern "C" int select(int nfds, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout)
{
    static const auto real = next<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
    if (board_fd < 0 || board_fd >= nfds || readable == nullptr || timeout == nullptr || writable != nullptr
        || failed != nullptr || !FD_ISSET(board_fd, readable))
        return real(nfds, readable, writable, failed, timeout);

    const fd_set asked = *readable;
    const long limit_ms = timeout->tv_sec * 1000 + timeout->tv_usec / 1000;
    const long start = now_ms();
    int result = real(nfds, readable, nullptr, nullptr, timeout);
    if (result != 0 || !answer_owed)
        return result;

    // bossac would give up here, while the board still owes its answer.
    while (result == 0 && now_ms() - start < limit_ms + longest_wait_ms) {
        *readable = asked;
        timeval slice{0, slice_us};
        result = real(nfds, readable, nullptr, nullptr, &slice);
    }
    char line[64];
    snprintf(line, sizeof line, "%ld %ld %d\n", limit_ms, now_ms() - start - limit_ms, result > 0 ? 1 : 0);
    record(line);
    return result;
}
