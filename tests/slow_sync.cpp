// Preloaded into a run to hold it at its first wait for the disk: the first
// fsync or fdatasync sleeps VANTEL_TEST_SYNC_DELAY_MS milliseconds before it
// flushes, signals handled meanwhile (the sleep goes on after each), so that
// another program can act while the run waits there. With
// VANTEL_TEST_SYNC_DELAY_ONCE_THERE set to a path, the first wait made while
// that file exists (the commit's, once VANTEL.OLD is made) is held instead.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool slept = false;

void hold_once() {
    const char* ms = std::getenv("VANTEL_TEST_SYNC_DELAY_MS");
    const char* there = std::getenv("VANTEL_TEST_SYNC_DELAY_ONCE_THERE");
    if (slept || ms == nullptr || (there != nullptr && access(there, F_OK) != 0)) return;
    slept = true;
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
