// Preloaded into a run to hold it at its first wait for the disk: the first
// fsync or fdatasync sleeps VANTEL_TEST_SYNC_DELAY_MS milliseconds before it
// flushes, signals handled meanwhile (the sleep goes on after each), so that
// another program can act while the run waits there. With
// VANTEL_TEST_SYNC_DELAY_ONCE_THERE set to paths (separated by ':'), the
// first wait made while each one exists is held instead, once for each: the
// commit's, once VANTEL.OLD is made; the next, once another file is there.
// With VANTEL_TEST_NO_LEASE_ON set to a file name, a lease on a file of that
// name is refused, as a host without leases refuses it (the run then looks
// at /proc instead), while leases on other files are taken as ever.
#include "tests/lease_refusal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

unsigned slept;  // a bit for each path that a wait was held for

void hold_once() {
    const char* ms = std::getenv("VANTEL_TEST_SYNC_DELAY_MS");
    const char* there = std::getenv("VANTEL_TEST_SYNC_DELAY_ONCE_THERE");
    if (ms == nullptr) return;
    bool hold = false;
    if (there == nullptr) {
        hold = slept == 0;
        slept = 1;
    } else {
        unsigned bit = 1;
        for (const char* at = there; *at != '\0' && bit != 0; bit <<= 1) {
            const char* end = std::strchr(at, ':');
            const std::string path(at, end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at));
            at = end != nullptr ? end + 1 : at + path.size();
            if ((slept & bit) != 0 || access(path.c_str(), F_OK) != 0) continue;
            slept |= bit;
            hold = true;
            break;
        }
    }
    if (!hold) return;
    const long delay = std::strtol(ms, nullptr, 10);
    struct timespec left = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    hold_once();
    return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
    hold_once();
    return next<int (*)(int)>("fdatasync")(fd);
}

}  // extern "C"

bool lease_refused(int fd) {
    const char* refused = std::getenv("VANTEL_TEST_NO_LEASE_ON");
    if (refused == nullptr) return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, refused) == 0;
}
