#pragma once
// Writing the log to a file never needs to be quick, but the window does: the
// threads that save and record run at a lower priority than the GUI thread,
// so on a machine with as many busy threads as cores the window still gets a
// core as soon as it wakes. Called by such a thread on itself.

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

inline void lower_this_thread_priority()
{
#ifdef __linux__
    // Linux keeps a nice value per thread; a thread may lower its own.
    // Failing leaves the thread as it was, which only costs the window time.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}
