// Linked into every test program of a ThreadSanitizer build only.
//
// QProcess starts children with clone(CLONE_VM | CLONE_VFORK). The clone
// interceptor of GCC 12's ThreadSanitizer runs its fork-child hook inside
// that child, which shares the parent's memory, so the parent ends up marked
// as "forked while multi-threaded": its next thread kills it, or with
// die_after_fork=0 every later race goes unreported. A CLONE_VM child only
// execs, so it goes straight to libc; other clones keep the interceptor.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    auto* parent_tid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* child_tid = va_arg(rest, pid_t*);
    va_end(rest);

    using clone_fn = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto libc_clone = reinterpret_cast<clone_fn>(
        dlvsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone", "GLIBC_2.2.5"));
    static const auto intercepted_clone = reinterpret_cast<clone_fn>(dlsym(RTLD_NEXT, "clone"));
    const clone_fn target = (flags & CLONE_VM) ? libc_clone : intercepted_clone;
    return target(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
