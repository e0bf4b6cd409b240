#include "tests/lease_refusal.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

// (Every command's argument is read as a long: an int or a pointer is
// passed in the same register.)
int fcntl_with(const char* name, int fd, int cmd, va_list args) {
    const long arg = va_arg(args, long);
    if (cmd == F_SETLEASE && arg != F_UNLCK && lease_refused(fd)) {
        errno = EINVAL;
        return -1;
    }
    return reinterpret_cast<int (*)(int, int, ...)>(dlsym(RTLD_NEXT, name))(fd, cmd, arg);
}

}  // namespace

extern "C" {

int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const int got = fcntl_with("fcntl", fd, cmd, args);
    va_end(args);
    return got;
}

int fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const int got = fcntl_with("fcntl64", fd, cmd, args);
    va_end(args);
    return got;
}

}  // extern "C"
