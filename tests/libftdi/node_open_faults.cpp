// open() and its checked form __open_2 in front of the C library's: an
// open of a node refuse() names fails as planned; every other open goes on
// to the next definition (umockdev's preload, then the C library).
#undef _FORTIFY_SOURCE
#include "node_open_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace nodeopen {
namespace {

struct Plan {
    std::string path;
    unsigned skip = 0;   // opens of the node still to let through first
    unsigned count = 0;  // opens to refuse then
    int error = 0;
};

std::mutex &planLock()
{
    static std::mutex lock;
    return lock;
}

Plan &plan()
{
    static Plan p;
    return p;
}

// The error to fail this open with, or 0 to let it through.
int refusal(const char *path)
{
    std::lock_guard<std::mutex> lock(planLock());
    Plan &p = plan();
    if (p.count == 0 || !path || p.path != path)
        return 0;
    if (p.skip > 0) {
        --p.skip;
        return 0;
    }
    --p.count;
    return p.error;
}

}  // namespace

void refuse(const std::string &path, unsigned nth, unsigned count, int error)
{
    std::lock_guard<std::mutex> lock(planLock());
    plan() = {path, nth > 0 ? nth - 1 : 0, count, error};
}

unsigned pending()
{
    std::lock_guard<std::mutex> lock(planLock());
    return plan().count;
}

}  // namespace nodeopen

extern "C" {

int __open_2(const char *path, int flags);

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (const int error = nodeopen::refusal(path)) {
        errno = error;
        return -1;
    }
    using Open = int (*)(const char *, int, ...);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}

int __open_2(const char *path, int flags)
{
    if (const int error = nodeopen::refusal(path)) {
        errno = error;
        return -1;
    }
    using Open2 = int (*)(const char *, int);
    static const auto next = reinterpret_cast<Open2>(dlsym(RTLD_NEXT, "__open_2"));
    return next(path, flags);
}

}  // extern "C"
