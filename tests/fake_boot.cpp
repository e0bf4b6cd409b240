// Preloaded into a run to stand for a reboot: the run's read of the
// kernel's boot id (/proc/sys/kernel/random/boot_id) gives the value of
// VANTEL_TEST_BOOT_ID instead, from a memory file, as a boot after the one
// a stopped run was made in would. Every other open is the C library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char boot_id_path[] = "/proc/sys/kernel/random/boot_id";

// A descriptor that reads the stand-in boot id and a newline, or -1 when
// `path` is not the boot id's or no stand-in is set.
int stand_in(const char* path) {
    const char* id = std::getenv("VANTEL_TEST_BOOT_ID");
    if (id == nullptr || path == nullptr || std::strcmp(path, boot_id_path) != 0) return -1;
    const int fd = memfd_create("boot_id", MFD_CLOEXEC);
    if (fd < 0) return -1;
    const std::size_t len = std::strlen(id);
    if (write(fd, id, len) != static_cast<ssize_t>(len) || write(fd, "\n", 1) != 1 || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    const int fd = stand_in(path);
    return fd >= 0 ? fd : next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    const int fd = stand_in(path);
    return fd >= 0 ? fd : next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    const int fd = stand_in(path);
    return fd >= 0 ? fd : next<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    const int fd = stand_in(path);
    return fd >= 0 ? fd : next<int (*)(int, const char*, int, ...)>("openat64")(dirfd, path, flags, mode);
}

}  // extern "C"
